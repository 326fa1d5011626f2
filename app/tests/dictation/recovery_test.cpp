#include "zuv/app/dictation/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/dictation/history_entries.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv::app {
namespace {

using fixtures::AppFixture;
using fixtures::command;
using platform::FakeAccessibility;

TEST(RecoveryTextTest, EveryTextGetsANewIdentifierAndTheDictationLanguage) {
  nlohmann::json snapshot = {{"activeDictationLanguageId", "hi-en"}};
  set_recovery_text(snapshot, "words");
  const nlohmann::json first = snapshot["recoveryId"];
  EXPECT_EQ(snapshot["recoveryText"], "words");
  EXPECT_EQ(snapshot["recoveryLanguageId"], "hi-en");
  snapshot.erase("activeDictationLanguageId");
  set_recovery_text(snapshot, "words");
  EXPECT_NE(snapshot["recoveryId"], first);
  EXPECT_TRUE(snapshot["recoveryLanguageId"].is_null());
}

TEST(RecoveryTextTest, OnlyAnEligibleRecoveryIsKeptInHistory) {
  nlohmann::json snapshot = {{"transcripts", nlohmann::json::array()}, {"recoveryTranscriptId", "stale"}};
  save_eligible_recovery(snapshot, "words", "Mail", 3, false);
  EXPECT_TRUE(snapshot["recoveryTranscriptId"].is_null());
  EXPECT_TRUE(snapshot["transcripts"].empty());
  save_eligible_recovery(snapshot, "words", "Mail", 3, true);
  ASSERT_EQ(snapshot["transcripts"].size(), 1u);
  EXPECT_EQ(snapshot["recoveryTranscriptId"], snapshot["transcripts"][0]["id"]);
  EXPECT_EQ(snapshot["transcripts"][0]["deliveryStatus"], "not_confirmed");
  EXPECT_EQ(snapshot["transcripts"][0]["durationSeconds"], 3);
}

TEST(RouteDiagnosticValueTest, AnObservationWithoutAFailureHasNoReasonNoDepthNoError) {
  RouteDiagnostic diagnostic;
  diagnostic.warmup_status = RouteWarmupStatus::failed;
  diagnostic.warmup_ax_error = -25212;
  diagnostic.capture.failure = RouteFailure::decided(RouteFailureReason::safety_secure, 2);
  diagnostic.capture.attempts = 3;
  EXPECT_EQ(route_diagnostic_value(diagnostic), nlohmann::json::parse(R"({
      "initial": {"route": "unknown", "reason": null, "depth": 0, "axError": null, "attempts": 1},
      "capture": {"route": "unknown", "reason": "safety_secure", "depth": 2, "axError": null, "attempts": 3},
      "current": null,
      "warmup": {"status": "failed", "axError": -25212},
      "exhaustedBudget": false})"));
}

// A recovery kept in History, as the completion leaves it, for a signed-in account.
nlohmann::json durable_snapshot() {
  nlohmann::json snapshot = {{"account", {{"authenticated", true}}},
                             {"transcripts", nlohmann::json::array()},
                             {"recoveryTranscriptId", nullptr}};
  save_eligible_recovery(snapshot, "kept words", "Mail", 2, true);
  set_recovery_text(snapshot, "kept words");
  return snapshot;
}

TEST(DurableRecoveryTest, DurableOnlyWhenShownAndSavedAlikeForASession) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json& snapshot, nlohmann::json& saved, bool& session)> change;
    bool durable;
  };
  const std::vector<Case> cases = {
      {"saved as shown", [](auto&, auto&, bool&) {}, true},
      {"an empty text", [](auto& s, auto&, bool&) { s["recoveryText"] = ""; }, false},
      {"no History entry named", [](auto& s, auto&, bool&) { s["recoveryTranscriptId"] = nullptr; }, false},
      {"signed out", [](auto& s, auto&, bool&) { s["account"]["authenticated"] = false; }, false},
      {"no session", [](auto&, auto&, bool& session) { session = false; }, false},
      {"the entry was edited and not saved", [](auto& s, auto&, bool&) { s["transcripts"][0]["text"] = "edited"; },
       false},
      {"the shown entry differs from the saved one",
       [](auto& s, auto&, bool&) { s["transcripts"][0]["application"] = "Notes"; }, false},
      {"the entry was never saved", [](auto&, auto& saved, bool&) { saved = nlohmann::json::array(); }, false},
      {"the entry was deleted", [](auto& s, auto&, bool&) { s["transcripts"] = nlohmann::json::array(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json snapshot = durable_snapshot();
    nlohmann::json saved = snapshot["transcripts"];
    bool session = true;
    c.change(snapshot, saved, session);
    EXPECT_EQ(durable_recovery_is_saved(snapshot, saved, session), c.durable);
  }
  EXPECT_FALSE(durable_recovery_is_saved(durable_snapshot(), std::nullopt, true));
}

class RetryInsertionTest : public AppFixture {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    set_route_pause([fake = fake_](std::chrono::nanoseconds d) { fake->advance(d); });
    window_ = fake_->add_element(fake_->add_application(42, "Notes"), "AXWindow");
    field_ = fake_->add_text_field(window_, "Dear ", {5, 0});
    fake_->focus(field_);
    sign_in();
    put("/account/authenticated", true);
    {
      // As at start-up: the analytics identity is this installation's, so a save keeps the epoch.
      auto inner = lock();
      inner->observability.ensure_analytics_identity(*inner->secure.telemetry_installation_id);
    }
    set_epoch(1);
    lock()->observability.set_event_tap([this](const AnalyticsEvent& event) { analytics_.push_back(event); });
  }
  void TearDown() override {
    set_route_pause({});
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  void set_epoch(std::uint64_t epoch) { lock()->observability.consent_epoch_counter().store(epoch); }

  // An unconfirmed insertion kept in History and saved.
  void keep_recovery(std::string text = "hello team") {
    auto inner = lock();
    save_eligible_recovery(inner->snapshot, text, "Mail", 2, true);
    set_recovery_text(inner->snapshot, text);
    set_value(inner->snapshot, "/recoveryKind", "insertion");
    set_value(inner->snapshot, "/recoveryApplication", "Mail");
    set_value(inner->snapshot, "/recoveryDelivery", "not_attempted");
    set_value(inner->snapshot, "/recoveryRouteDiagnostic", route_diagnostic_value(RouteDiagnostic{}));
    inner->native.desktop.recoverable_failure = true;
    inner->secure.transcripts = inner->snapshot["transcripts"];
  }

  CommandResult<std::optional<CommandEffect>> retry() {
    return execute_command_inner(*state_, shell_, command("recovery.retry_insertion"));
  }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId window_ = 0, field_ = 0;
  std::vector<AnalyticsEvent> analytics_;
};

TEST_F(RetryInsertionTest, RefusalsComeInTheirOrderAndChangeNothing) {
  struct Case {
    const char* name;
    nlohmann::json members;  // written over a kept insertion recovery
    std::string_view code;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"in-app words, also while a test runs",
       {{"recoveryKind", "in_app_storage"}, {"dictationTestActive", true}},
       kInAppStorageNoInsertionCode, kInAppStorageNoInsertionMessage},
      {"a reviewed clean-up, also while a test runs",
       {{"recoveryKind", "cleanup_preview"}, {"dictationTestActive", true}},
       kCleanupPreviewNoInsertionCode, kCleanupPreviewNoInsertionMessage},
      {"an insertion recovery while a test runs", {{"dictationTestActive", true}}, kOnboardingTestNoInsertionCode,
       kOnboardingTestNoInsertionMessage},
      {"a rendering failure, also without text",
       {{"recoveryKind", "rendering"}, {"recoveryText", nullptr}}, kRenderingRequiresReviewCode,
       kRenderingRequiresReviewMessage},
      {"no text", {{"recoveryText", nullptr}}, kRecoveryTextMissingCode, kRecoveryTextMissingMessage},
      {"text of another type", {{"recoveryText", 12}}, kRecoveryTextMissingCode, kRecoveryTextMissingMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("/dictationTestActive", false);
    keep_recovery();
    for (const auto& [key, value] : c.members.items()) put("/" + key, value);
    const nlohmann::json before = snapshot();
    const auto answer = retry();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), CommandFailure(c.code, c.message));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(fake_->text(field_), "Dear ");
  }
  EXPECT_TRUE(analytics_.empty());
}

TEST_F(RetryInsertionTest, ASuccessfulRetryMarksTheEntryInsertedAndClearsTheRecovery) {
  keep_recovery();
  put("/recoveryApplication", "Mail (old)");
  const auto answer = retry();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(fake_->text(field_), "Dear hello team");
  const nlohmann::json s = snapshot();
  ASSERT_EQ(s["transcripts"].size(), 1u);
  EXPECT_EQ(s["transcripts"][0]["deliveryStatus"], "inserted");
  EXPECT_EQ(s["transcripts"][0]["application"], "Mail (old)");
  EXPECT_EQ(s["transcripts"][0]["text"], "hello team");
  for (const char* key : {"recoveryText", "recoveryKind", "recoveryId", "recoveryTranscriptId", "recoveryDelivery"}) {
    EXPECT_TRUE(s[key].is_null()) << key;
  }
  EXPECT_FALSE(lock()->native.desktop.recoverable_failure);
  EXPECT_EQ(lock()->secure.transcripts, s["transcripts"]);  // saved
  EXPECT_EQ(analytics_, (std::vector<AnalyticsEvent>{{kAnalyticsDictationCompleted, std::nullopt}}));
}

TEST_F(RetryInsertionTest, AHistoryEntryIsAddedOnlyWhenTheRecoveryHadNone) {
  struct Case {
    const char* name;
    nlohmann::json transcript_id;
    nlohmann::json application;
    std::size_t entries;
  };
  for (const Case& c : {Case{"none kept", nullptr, nullptr, 2}, Case{"its entry was deleted", "transcript-gone", "Mail", 1}}) {
    SCOPED_TRACE(c.name);
    put("/transcripts", nlohmann::json::array({{{"id", "transcript-other"}, {"text", "other"}}}));
    keep_recovery("again");
    put("/transcripts", nlohmann::json::array({{{"id", "transcript-other"}, {"text", "other"}}}));
    put("/recoveryTranscriptId", c.transcript_id);
    put("/recoveryApplication", c.application);
    ASSERT_TRUE(retry().has_value());
    const nlohmann::json s = snapshot();
    ASSERT_EQ(s["transcripts"].size(), c.entries);
    if (c.entries == 2) {
      EXPECT_EQ(s["transcripts"][0]["text"], "again");
      EXPECT_EQ(s["transcripts"][0]["application"], "Current application");
      EXPECT_FALSE(s["transcripts"][0].contains("durationSeconds"));
      EXPECT_FALSE(s["transcripts"][0].contains("deliveryStatus"));
    }
    EXPECT_EQ(s["transcripts"].back()["text"], "other");
  }
}

TEST_F(RetryInsertionTest, AFailedInsertionKeepsTheWords) {
  struct Case {
    const char* name;
    std::function<void()> focus;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a password field", [this] {
         const auto password = fake_->add_text_field(window_, "", {0, 0});
         fake_->set_string(password, "AXSubrole", "AXSecureTextField");
         fake_->focus(password);
       },
       "hello team", std::string(editor_messages::kSecureField)},
      // Empty text passes the retry's own check; the injector refuses it, not as a platform error.
      {"empty text", [] {}, "", std::string(kTextInsertionUnconfirmedMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics_.clear();
    keep_recovery(c.text);
    c.focus();
    const auto answer = retry();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), CommandFailure(kTextInsertionFailedCode, c.message));
    const nlohmann::json s = snapshot();
    EXPECT_EQ(s["recoveryText"], c.text);
    EXPECT_EQ(s["recoveryDelivery"], "not_confirmed");
    EXPECT_TRUE(s["recoveryRouteDiagnostic"].is_null());
    EXPECT_EQ(s["transcripts"][0]["deliveryStatus"], "not_confirmed");
    EXPECT_TRUE(lock()->native.desktop.recoverable_failure);
    EXPECT_EQ(analytics_,
              (std::vector<AnalyticsEvent>{{kAnalyticsDictationFailed, std::string(kTextInsertionFailedCode)}}));
  }
  EXPECT_EQ(fake_->text(field_), "Dear ");
}

TEST_F(RetryInsertionTest, AFailedSaveFailsTheActionButKeepsTheInsertedState) {
  keep_recovery();
  break_saves();
  const auto answer = retry();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_EQ(fake_->text(field_), "Dear hello team");
  EXPECT_TRUE(at("/recoveryText").is_null());
  EXPECT_EQ(at("/transcripts/0/deliveryStatus"), "inserted");
  EXPECT_TRUE(analytics_.empty());
}

TEST_F(RetryInsertionTest, APoisonedStateIsUnavailable) {
  keep_recovery();
  poison();
  const auto answer = retry();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), fixtures::kStateUnavailable);
}

TEST_F(RetryInsertionTest, RetiringADurableRecoveryClearsItAndItsMark) {
  keep_recovery();
  {
    auto inner = lock();
    inner->snapshot["transcripts"][0]["text"] = "edited, not saved";
    retire_durable_recovery(*inner);
    EXPECT_EQ(inner->snapshot["recoveryText"], "hello team");
    EXPECT_TRUE(inner->native.desktop.recoverable_failure);
    inner->snapshot["transcripts"][0]["text"] = "hello team";
    retire_durable_recovery(*inner);
    EXPECT_TRUE(inner->snapshot["recoveryText"].is_null());
    EXPECT_TRUE(inner->snapshot["recoveryTranscriptId"].is_null());
    EXPECT_FALSE(inner->native.desktop.recoverable_failure);
    EXPECT_EQ(inner->snapshot["transcripts"].size(), 1u);  // the words stay in History
  }
}

}  // namespace
}  // namespace zuv::app
