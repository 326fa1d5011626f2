#include "zuv/app/dictation/dictation_completion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation_errors.hpp"
#include "zuv/app/dictation/history_entries.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::AppFixture;
using Outcome = DictationOutcome;
using Kind = DictationDestination::Kind;

constexpr std::string_view kSaveUnavailable =
    "Zuv cannot safely save changes because protected local storage is unavailable.";

// A dictation as the start leaves it: an account signed in, the slot holding the dictation's
// control, a completion ticket on the dictation generation.
class CompletionTest : public AppFixture {
 protected:
  CompletionTest() {
    sign_in();
    put("/account/authenticated", true);
    put("/activeDictationLanguageId", "en");
    {
      // As at start-up: the analytics identity is this installation's, so a save keeps the epoch.
      auto inner = lock();
      inner->observability.ensure_analytics_identity(*inner->secure.telemetry_installation_id);
    }
    lock()->observability.set_event_tap([this](const AnalyticsEvent& event) {
      std::lock_guard hold(events_mutex_);
      analytics_.push_back(event);
    });
  }

  struct Started {
    std::shared_ptr<DictationControl> control;
    LearningTicket ticket;
  };

  Started start() {
    auto inner = lock();
    auto control = inner->dictation.begin();
    EXPECT_TRUE(control.has_value());
    inner->native.desktop.activity = DictationActivity::Recording;
    inner->preparing = true;
    return {*control, inner->session_scope.ticket_if_enabled("acct-1", true)};
  }

  void complete(const Started& started, DictationResult outcome, Kind kind = Kind::Normal,
                std::optional<std::string> test_id = std::nullopt, std::optional<std::uint64_t> epoch = std::nullopt) {
    complete_dictation(*state_, shell_, started.control, DictationDestination{kind}, started.ticket,
                       std::move(test_id), epoch.value_or(consent_epoch()), std::move(outcome));
  }

  std::uint64_t consent_epoch() { return lock()->observability.consent_epoch(); }
  void set_epoch(std::uint64_t epoch) { lock()->observability.consent_epoch_counter().store(epoch); }

  std::size_t snapshots_emitted() {
    std::size_t n = 0;
    for (const auto& event : shell_.events()) n += event.event == kSnapshotEvent;
    return n;
  }
  std::vector<AnalyticsEvent> analytics() {
    std::lock_guard hold(events_mutex_);
    return analytics_;
  }

  std::mutex events_mutex_;
  std::vector<AnalyticsEvent> analytics_;
};

nlohmann::json member(const nlohmann::json& snapshot, const char* key) {
  return snapshot.contains(key) ? snapshot[key] : nlohmann::json("<absent>");
}

nlohmann::json recovery_members(const nlohmann::json& snapshot) {
  nlohmann::json out = nlohmann::json::object();
  for (const char* key : {"recoveryText", "recoveryApplication", "recoveryKind", "recoveryMessage",
                          "recoveryTranscriptId", "recoveryDelivery", "recoveryRouteDiagnostic"}) {
    out[key] = snapshot.contains(key) ? snapshot[key] : nlohmann::json(nullptr);
  }
  return out;
}

RouteDiagnostic failed_capture() {
  RouteDiagnostic diagnostic;
  diagnostic.capture.route = EditorRoute::web;
  diagnostic.capture.failure = RouteFailure::from_status(RouteFailureReason::deadline, -25204, 3);
  diagnostic.capture.attempts = 2;
  diagnostic.exhausted_budget = true;
  return diagnostic;
}

TEST_F(CompletionTest, EachOutcomeWritesItsFieldsItsCodeAndItsAnalytics) {
  static constexpr std::string_view kEarlier = "an earlier error";
  struct Case {
    std::string name;
    Kind destination;
    std::function<DictationResult()> outcome;
    std::function<void(const nlohmann::json&)> check;
    nlohmann::json error;  // "/dictationError"; kEarlier when left alone
    bool recoverable;
    AnalyticsEvent event;
  };
  const auto failed = [](std::string_view code) {
    return AnalyticsEvent{kAnalyticsDictationFailed, std::string(code)};
  };
  const auto history_size = [](std::size_t n) {
    return [n](const nlohmann::json& s) { EXPECT_EQ(s["transcripts"].size(), n); };
  };
  const std::vector<Case> cases = {
      {"recognition error", Kind::Normal, [] { return DictationResult(std::unexpected(ZuvError::asr("decode failed"))); },
       history_size(0), kSpeechRecognitionFailedMessage, false, failed(kSpeechRecognitionFailedCode)},
      {"no speech", Kind::Normal,
       [] { return DictationResult(std::unexpected(ZuvError::state("no speech detected in the onboarding test"))); },
       history_size(0), std::string(kNoSpeechDetectedMessage), false, failed(kNoSpeechDetectedCode)},
      {"microphone with a capital letter", Kind::Normal,
       [] { return DictationResult(std::unexpected(ZuvError::platform("Microphone busy"))); }, history_size(0),
       std::string(kDictationFailedMessage), false, failed(kDictationFailedCode)},
      {"model", Kind::Normal,
       [] { return DictationResult(std::unexpected(ZuvError::invalid_input("speech model missing"))); },
       history_size(0), std::string(kModelUnavailableMessage), false, failed(kModelUnavailableCode)},
      {"in-app draft", Kind::InApp, [] { return DictationResult(Outcome{Outcome::InAppResult{"draft words", 3}}); },
       [](const nlohmann::json& s) {
         ASSERT_EQ(s["transcripts"].size(), 1u);
         EXPECT_EQ(s["transcripts"][0]["application"], "Zuv");
         EXPECT_EQ(s["transcripts"][0]["durationSeconds"], 3);
         EXPECT_EQ(s["currentDraftId"], s["transcripts"][0]["id"]);
         EXPECT_EQ(s["currentDraftLanguageId"], "en");
       },
       nullptr, false, AnalyticsEvent{kAnalyticsInAppDictationFinished, std::nullopt}},
      {"onboarding test", Kind::Test, [] { return DictationResult(Outcome{Outcome::TestResult{"test words"}}); },
       [](const nlohmann::json& s) {
         EXPECT_EQ(s["onboardingTestTranscript"], "test words");
         EXPECT_EQ(s["transcripts"].size(), 0u);
       },
       nullptr, false, AnalyticsEvent{kAnalyticsOnboardingTestFinished, std::nullopt}},
      {"delivered", Kind::Normal,
       [] { return DictationResult(Outcome{Outcome::Delivered{"sent words", "Mail", 5}}); },
       [](const nlohmann::json& s) {
         ASSERT_EQ(s["transcripts"].size(), 1u);
         EXPECT_EQ(s["transcripts"][0]["text"], "sent words");
         EXPECT_EQ(s["transcripts"][0]["application"], "Mail");
         EXPECT_EQ(s["transcripts"][0]["durationSeconds"], 5);
         EXPECT_FALSE(s["transcripts"][0].contains("deliveryStatus"));
         EXPECT_EQ(member(s, "recoveryText"), "<absent>");
       },
       nullptr, false, AnalyticsEvent{kAnalyticsDictationCompleted, std::nullopt}},
      {"unconfirmed insertion kept in History", Kind::Normal,
       [] {
         return DictationResult(Outcome{Outcome::Recovery{"kept words", "Slack", "Copy them.", failed_capture(), 2,
                                                          false, true, false}});
       },
       [](const nlohmann::json& s) {
         ASSERT_EQ(s["transcripts"].size(), 1u);
         EXPECT_EQ(s["transcripts"][0]["deliveryStatus"], "not_confirmed");
         EXPECT_EQ(s["transcripts"][0]["durationSeconds"], 2);
         EXPECT_EQ(recovery_members(s),
                   (nlohmann::json{{"recoveryText", "kept words"},
                                   {"recoveryApplication", "Slack"},
                                   {"recoveryKind", "insertion"},
                                   {"recoveryMessage", "Copy them."},
                                   {"recoveryTranscriptId", s["transcripts"][0]["id"]},
                                   {"recoveryDelivery", "not_confirmed"},
                                   {"recoveryRouteDiagnostic", route_diagnostic_json(failed_capture())}}));
         EXPECT_EQ(s["recoveryLanguageId"], "en");
         EXPECT_EQ(s["recoveryId"].get<std::string>().size(), 36u);
       },
       kEarlier, true, failed(kTextInsertionFailedCode)},
      {"insertion not attempted, not eligible", Kind::Normal,
       [] {
         return DictationResult(
             Outcome{Outcome::Recovery{"kept words", "Term", "No field.", std::nullopt, 2, false, false, true}});
       },
       [](const nlohmann::json& s) {
         EXPECT_EQ(s["transcripts"].size(), 0u);
         EXPECT_TRUE(s["recoveryTranscriptId"].is_null());
         EXPECT_EQ(s["recoveryDelivery"], "not_attempted");
         EXPECT_TRUE(s["recoveryRouteDiagnostic"].is_null());
       },
       kEarlier, true, failed(kTextInsertionFailedCode)},
      {"rendering failed", Kind::Normal,
       [] {
         return DictationResult(
             Outcome{Outcome::Recovery{"नमस्ते", "Notes", "Review it.", failed_capture(), 1, true, true, false}});
       },
       [](const nlohmann::json& s) {
         EXPECT_EQ(s["transcripts"].size(), 0u);  // never History, even where the target allows it
         EXPECT_EQ(s["recoveryKind"], "rendering");
         EXPECT_TRUE(s["recoveryDelivery"].is_null());
         EXPECT_EQ(s["recoveryText"], "नमस्ते");
       },
       kEarlier, true, failed(kRomanRenderingFailedCode)},
      {"cancelled", Kind::Normal, [] { return DictationResult(Outcome{Outcome::Cancelled{}}); }, history_size(0),
       kEarlier, false, AnalyticsEvent{kAnalyticsDictationCancelled, std::nullopt}},
  };
  struct Epochs {
    const char* name;
    std::uint64_t captured;
    std::uint64_t current;
    bool recorded;
  };
  const std::vector<Epochs> epochs = {{"odd and current", 1, 1, true},
                                      {"even", 2, 2, false},
                                      {"moved since the start", 1, 3, false}};
  for (const auto& c : cases) {
    for (const auto& e : epochs) {
      SCOPED_TRACE(c.name + " / " + e.name);
      {
        auto inner = lock();
        inner->snapshot = initial_snapshot(false, false);
        inner->native.desktop.recoverable_failure = false;
      }
      put("/account/authenticated", true);
      put("/activeDictationLanguageId", "en");
      put("/partialTranscript", "partial");
      put("/dictationError", kEarlier);
      if (c.destination == Kind::Test) {
        put("/dictationTestActive", true);
        put("/dictationTestId", "test-1");
        put("/onboarding/complete", true);
      }
      set_epoch(e.current);
      analytics_.clear();
      const std::size_t emitted = snapshots_emitted();

      const auto started = start();
      complete(started, c.outcome(), c.destination,
               c.destination == Kind::Test ? std::optional<std::string>("test-1") : std::nullopt, e.captured);

      const nlohmann::json s = snapshot();
      c.check(s);
      EXPECT_TRUE(s["partialTranscript"].is_null());
      EXPECT_EQ(member(s, "dictationError"), c.error);
      EXPECT_EQ(lock()->native.desktop.recoverable_failure, c.recoverable);
      EXPECT_EQ(analytics(), e.recorded ? std::vector<AnalyticsEvent>{c.event} : std::vector<AnalyticsEvent>{});
      EXPECT_EQ(snapshots_emitted(), emitted + 1);
      EXPECT_FALSE(lock()->dictation.is_active());
      EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Idle);
      EXPECT_FALSE(lock()->preparing);
      // What is shown is what was saved.
      EXPECT_EQ(lock()->secure.transcripts, s["transcripts"]);
    }
  }
}

TEST_F(CompletionTest, ACancelledDictationRecordsOnlyTheCancelledEnd) {
  set_epoch(1);
  const auto started = start();
  ASSERT_TRUE(started.control->cancel());
  complete(started, Outcome{Outcome::Delivered{"words after all", "Mail", 4}});
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array());
  EXPECT_EQ(analytics(), (std::vector<AnalyticsEvent>{{kAnalyticsDictationCancelled, std::nullopt}}));

  // An error of a cancelled dictation is no failure either.
  analytics_.clear();
  put("/dictationError", nullptr);
  const auto again = start();
  ASSERT_TRUE(again.control->cancel());
  complete(again, std::unexpected(ZuvError::asr("aborted")));
  EXPECT_TRUE(at("/dictationError").is_null());
  EXPECT_EQ(analytics(), (std::vector<AnalyticsEvent>{{kAnalyticsDictationCancelled, std::nullopt}}));
}

TEST_F(CompletionTest, ACleanupResultStandsOnlyWhileItsLeaseDoes) {
  cloud_cleanup_flow::Epoch epoch;
  struct Case {
    const char* name;
    bool revoke;
    Kind destination;
    std::string expected;
  };
  for (const Case& c : {Case{"active lease, draft", false, Kind::InApp, "Cleaned words."},
                        Case{"ended lease, draft", true, Kind::InApp, "cleaned words uh"},
                        Case{"ended lease, test", true, Kind::Test, "cleaned words uh"}}) {
    SCOPED_TRACE(c.name);
    auto lease = epoch.issue();
    if (c.revoke) epoch.revoke();
    const auto wrapped = std::make_shared<const Outcome>(
        c.destination == Kind::Test ? Outcome{Outcome::TestResult{"Cleaned words."}}
                                    : Outcome{Outcome::InAppResult{"Cleaned words.", 2}});
    if (c.destination == Kind::Test) {
      put("/dictationTestActive", true);
      put("/dictationTestId", "t");
      put("/onboarding/complete", true);
    }
    const auto started = start();
    complete(started, Outcome{Outcome::CloudCleaned{"cleaned words uh", lease, wrapped}}, c.destination,
             c.destination == Kind::Test ? std::optional<std::string>("t") : std::nullopt);
    if (c.destination == Kind::Test) {
      EXPECT_EQ(at("/onboardingTestTranscript"), c.expected);
    } else {
      EXPECT_EQ(at("/transcripts/0/text"), c.expected);
    }
  }
}

TEST_F(CompletionTest, ATestThatIsNoLongerTheOneOnScreenEndsCancelled) {
  struct Case {
    const char* name;
    nlohmann::json active;
    nlohmann::json current_id;
    std::optional<std::string> started_for;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the same test", true, "t-1", "t-1", true},
      {"closed meanwhile", false, nullptr, "t-1", false},
      {"restarted with another test", true, "t-2", "t-1", false},
      {"the try-out step, no test identifier", false, nullptr, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("/onboardingTestTranscript", nullptr);
    put("/dictationTestActive", c.active);
    put("/dictationTestId", c.current_id);
    put("/onboarding/complete", c.active);
    put("/onboarding/step", "try_zuv");
    const auto started = start();
    complete(started, Outcome{Outcome::TestResult{"hello"}}, Kind::Test, c.started_for);
    EXPECT_EQ(at("/onboardingTestTranscript"), c.kept ? nlohmann::json("hello") : nlohmann::json(nullptr));
  }
}

TEST_F(CompletionTest, AFailedSaveMovesTheDraftWordsToRecoveryAndStillEmits) {
  const nlohmann::json earlier = nlohmann::json::array({{{"id", "transcript-old"}, {"text", "before"}}});
  put("/transcripts", earlier);
  lock()->secure.transcripts = earlier;
  break_saves();
  const std::size_t emitted = snapshots_emitted();

  const auto started = start();
  complete(started, Outcome{Outcome::InAppResult{"draft words", 3}}, Kind::InApp);

  const nlohmann::json s = snapshot();
  EXPECT_EQ(s["transcripts"], earlier);
  EXPECT_EQ(lock()->secure.transcripts, earlier);
  EXPECT_TRUE(s["currentDraftId"].is_null());
  EXPECT_TRUE(s["currentDraftLanguageId"].is_null());
  EXPECT_EQ(recovery_members(s), (nlohmann::json{{"recoveryText", "draft words"},
                                                 {"recoveryApplication", "Zuv"},
                                                 {"recoveryKind", "in_app_storage"},
                                                 {"recoveryMessage", kHistorySaveFailedMessage},
                                                 {"recoveryTranscriptId", nullptr},
                                                 {"recoveryDelivery", nullptr},
                                                 {"recoveryRouteDiagnostic", nullptr}}));
  EXPECT_EQ(s["startupError"], kSaveUnavailable);
  EXPECT_TRUE(lock()->native.desktop.recoverable_failure);
  EXPECT_EQ(snapshots_emitted(), emitted + 1);
  // The words cannot be inserted from here: they must be copied.
  EXPECT_EQ(handle_retry_insertion(*state_).error().code, kInAppStorageNoInsertionCode);
}

TEST_F(CompletionTest, AFailedSaveOfAKeptRecoveryTakesItsEntryOutOfHistory) {
  break_saves();
  const auto started = start();
  complete(started, Outcome{Outcome::Recovery{"kept", "Slack", "Copy them.", std::nullopt, 2, false, true, false}});
  const nlohmann::json s = snapshot();
  EXPECT_EQ(s["transcripts"], nlohmann::json::array());
  EXPECT_EQ(s["recoveryText"], "kept");
  EXPECT_EQ(s["recoveryKind"], "insertion");
  EXPECT_TRUE(s["recoveryTranscriptId"].is_null());
  EXPECT_EQ(s["recoveryMessage"], kHistorySaveFailedMessage);
  EXPECT_EQ(s["startupError"], kSaveUnavailable);

  // With nothing in History to take back, only the save's failure is shown.
  put("/startupError", nullptr);
  put("/recoveryMessage", "Copy them.");
  put("/recoveryTranscriptId", nullptr);
  put("/currentDraftId", nullptr);
  const auto second = start();
  complete(second, std::unexpected(ZuvError::asr("decode failed")));
  EXPECT_EQ(at("/recoveryMessage"), "Copy them.");
  EXPECT_EQ(at("/startupError"), kSaveUnavailable);
}

TEST_F(CompletionTest, AStaleCompletionOnlyReleasesTheSlot) {
  set_epoch(1);
  const auto started = start();
  {
    auto inner = lock();
    // Sign-out, account deletion or a sign-in end the generation and reset the transient state.
    reset_transient_dictation(*inner);
    refresh_derived_state(*inner);
  }
  const nlohmann::json before = snapshot();
  const std::size_t emitted = snapshots_emitted();
  complete(started, Outcome{Outcome::Delivered{"late words", "Mail", 1}});
  EXPECT_FALSE(lock()->dictation.is_active());
  EXPECT_EQ(snapshot(), before);
  // The reset, not the completion, left listening.
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Idle);
  EXPECT_FALSE(lock()->preparing);
  EXPECT_EQ(snapshots_emitted(), emitted);
  EXPECT_TRUE(analytics().empty());
  EXPECT_FALSE(lock()->secure.transcripts.has_value());

  // Another account signed in meanwhile: the same.
  const auto other = start();
  lock()->secure.session = fixtures::session("acct-2");
  complete(other, Outcome{Outcome::Delivered{"late words", "Mail", 1}});
  EXPECT_FALSE(lock()->dictation.is_active());
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array());
}

TEST_F(CompletionTest, ACompletionOfAnOlderDictationLeavesTheNewerOneAlone) {
  const auto older = start();
  lock()->dictation.finish(older.control);
  const auto newer = start();
  const std::size_t emitted = snapshots_emitted();
  complete(older, Outcome{Outcome::Delivered{"old words", "Mail", 1}});
  EXPECT_TRUE(lock()->dictation.is_current(newer.control));
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Recording);
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array());
  EXPECT_EQ(snapshots_emitted(), emitted);
}

TEST_F(CompletionTest, ThePoisonedStateOnlyLetsGo) {
  const auto started = start();
  poison();
  complete(started, Outcome{Outcome::Delivered{"words", "Mail", 1}});
  EXPECT_EQ(snapshots_emitted(), 0u);  // emit_snapshot does nothing with a poisoned lock
}

TEST_F(CompletionTest, ResetEndsEveryTicketAndClearsTheTransientMembers) {
  {
    auto inner = lock();
    inner->snapshot["recoveryText"] = "words";
    inner->snapshot["currentDraftId"] = "transcript-1";
    inner->snapshot["dictationTestActive"] = true;
    inner->snapshot["dictationError"] = "x";
    inner->snapshot["audioDevices"] = nlohmann::json::array({{{"id", "a"}, {"selected", true}, {"level", 0.7}}});
    inner->native.desktop.recoverable_failure = true;
    inner->overlay_placement = OverlayPlacement{1, 2, 3, 4};
  }
  const auto started = start();
  const LearningTicket learning = lock()->learning_scope.ticket_if_enabled("acct-1", true);
  ASSERT_TRUE(dictation_completion_is_current(*lock(), started.ticket));
  {
    auto inner = lock();
    reset_transient_dictation(*inner);
    EXPECT_FALSE(dictation_completion_is_current(*inner, started.ticket));
    EXPECT_FALSE(learning.is_active());
    // Tickets taken afterwards are current again.
    EXPECT_TRUE(dictation_completion_is_current(*inner, inner->session_scope.ticket_if_enabled("acct-1", true)));
    const nlohmann::json& s = inner->snapshot;
    for (const char* key : {"recoveryText", "currentDraftId", "dictationError", "partialTranscript"}) {
      EXPECT_TRUE(s[key].is_null()) << key;
    }
    EXPECT_EQ(s["dictationTestActive"], false);
    EXPECT_EQ(s["audioDevices"][0]["level"], 0.0);
    EXPECT_FALSE(inner->native.desktop.recoverable_failure);
    EXPECT_EQ(inner->native.desktop.activity, DictationActivity::Idle);
    EXPECT_FALSE(inner->preparing);
    EXPECT_FALSE(inner->overlay_placement.has_value());
  }
}

TEST_F(CompletionTest, TheTicketNeedsTheSameSignedInAccount) {
  const auto started = start();
  struct Case {
    const char* name;
    std::function<void()> change;
    bool current;
  };
  const std::vector<Case> cases = {
      {"signed in", [] {}, true},
      {"not authenticated in the snapshot", [this] { put("/account/authenticated", false); }, false},
      {"no session", [this] { lock()->secure.session.reset(); }, false},
      {"another account", [this] { lock()->secure.session = fixtures::session("acct-2"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in();
    put("/account/authenticated", true);
    c.change();
    EXPECT_EQ(dictation_completion_is_current(*lock(), started.ticket), c.current);
  }
}

// The sync seam: records which session each run was for.
class RecordingSync final : public PersonalisationSync {
 public:
  CommandResult<void> sync_personalisation_for_session(AppState&, const SecretString& token) override {
    std::lock_guard hold(mutex_);
    tokens_.emplace_back(token.view());
    changed_.notify_all();
    return std::unexpected(CommandFailure("sync_failed", "offline"));
  }
  void record_scoped_sync_failure(AppStateInner&, const SecretString&, const CommandFailure& failure) override {
    std::lock_guard hold(mutex_);
    failures_.push_back(failure.code);
    changed_.notify_all();
  }
  CommandResult<void> flush(AppState&, const SecretString&) override { return {}; }
  void record_privacy(nlohmann::json&, const CommandFailure&) override {}
  CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest&, AppState&) override { return {}; }

  // Waits until `n` failures were recorded (each run records one here).
  std::vector<std::string> runs_after(std::size_t n) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, 10s, [&] { return failures_.size() >= n; });
    return tokens_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> tokens_;
  std::vector<std::string> failures_;
};

TEST_F(CompletionTest, ADeliveredDictationStartsOneSyncForItsSessionEvenWhenTheSaveFailed) {
  auto sync = std::make_shared<RecordingSync>();
  ASSERT_TRUE(shell_.manage<PersonalisationSync>(sync));

  const std::size_t emitted = snapshots_emitted();
  complete(start(), Outcome{Outcome::InAppResult{"draft", 1}}, Kind::InApp);
  complete(start(), Outcome{Outcome::Recovery{"kept", "Mail", "m", std::nullopt, 1, false, true, false}});
  break_saves();
  complete(start(), Outcome{Outcome::Delivered{"sent", "Mail", 1}});
  EXPECT_EQ(sync->runs_after(1), std::vector<std::string>{token()});
  // The sync task emits once more when it is done; the shell must outlive it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (snapshots_emitted() < emitted + 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(snapshots_emitted(), emitted + 4);
}

}  // namespace
}  // namespace zuv::app
