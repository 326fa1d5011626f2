#include "zuv/app/core/onboarding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

using nlohmann::json;

// A first-run document on `platform` at `step`: English selected and installed, Hindi enabled
// but without a model, no test dictation yet.
json document(std::string_view platform, std::string_view step) {
  json doc = json::parse(R"({
    "onboarding": {"complete": false, "notice": null, "recoveryKitDeferred": false},
    "dictationTestActive": false,
    "onboardingTestTranscript": null,
    "status": "ready",
    "settings": {"languageId": "en-IN", "languageIds": ["en-IN"]},
    "languages": [
      {"id": "en-IN", "enabled": true, "modelState": "installed"},
      {"id": "hi-IN", "enabled": true, "modelState": "not_installed"}
    ]
  })");
  doc["onboarding"]["platform"] = platform;
  doc["onboarding"]["step"] = step;
  return doc;
}

std::string step_of(const json& doc) { return doc["onboarding"]["step"].get<std::string>(); }

// ----- the step vocabulary -------------------------------------------------------------------------

TEST(IsSetupStep, AcceptsExactlyThePersistedSteps) {
  for (const auto step : {"microphone", "accessibility", "language", "shortcut", "wake_phrase", "try_zuv",
                          "recovery_kit", "mfa_reenroll", "mfa_recovery_codes", "mfa_recovery_pending",
                          "mfa_confirmation_pending"}) {
    EXPECT_TRUE(is_setup_step(step)) << step;
  }
  for (const auto step : {"Microphone", "mfa_recovery_success", "welcome", "sign_in", "create_account",
                          "reset_password", "mfa", "", "language "}) {
    EXPECT_FALSE(is_setup_step(step)) << step;
  }
}

// ----- the step order ---------------------------------------------------------------------------------

// The steps visited by advancing from "microphone" until nothing changes.
std::vector<std::string> walk(json doc) {
  std::vector<std::string> visited{step_of(doc)};
  for (int i = 0; i < 20; ++i) {
    advance_onboarding(doc);
    if (step_of(doc) == visited.back()) break;
    visited.push_back(step_of(doc));
  }
  return visited;
}

TEST(AdvanceOnboarding, MacosAsksForAccessibility) {
  EXPECT_EQ(walk(document("macos", "microphone")),
            (std::vector<std::string>{"microphone", "accessibility", "language", "shortcut", "wake_phrase",
                                      "try_zuv", "recovery_kit"}));
}

TEST(AdvanceOnboarding, LinuxAndEveryOtherPlatformSkipAccessibility) {
  const std::vector<std::string> expected{"microphone", "language",  "shortcut",
                                          "wake_phrase", "try_zuv", "recovery_kit"};
  EXPECT_EQ(walk(document("linux", "microphone")), expected);
  EXPECT_EQ(walk(document("MacOS", "microphone")), expected);

  json missing = document("linux", "microphone");
  missing["onboarding"].erase("platform");
  EXPECT_EQ(walk(missing), expected);

  json not_text = document("linux", "microphone");
  not_text["onboarding"]["platform"] = true;
  EXPECT_EQ(walk(not_text), expected);
}

TEST(AdvanceOnboarding, MovingOnResetsCompleteAndNotice) {
  json doc = document("linux", "shortcut");
  doc["onboarding"]["complete"] = true;
  doc["onboarding"]["notice"] = "Check your e-mail.";
  advance_onboarding(doc);
  EXPECT_EQ(doc["onboarding"],
            json::parse(R"({"complete": false, "notice": null, "platform": "linux", "recoveryKitDeferred": false,
                            "step": "wake_phrase"})"));
}

TEST(AdvanceOnboarding, LastStepAndStepsOutsideTheOrderChangeNothing) {
  for (const auto step : {"recovery_kit", "welcome", "sign_in", "mfa", "mfa_reenroll", "accessibility"}) {
    json doc = document("linux", step);
    doc["onboarding"]["notice"] = "kept";
    const json before = doc;
    advance_onboarding(doc);
    EXPECT_EQ(doc, before) << step;
  }
  // A missing or non-text step counts as "welcome".
  json missing = document("macos", "x");
  missing["onboarding"].erase("step");
  const json before_missing = missing;
  advance_onboarding(missing);
  EXPECT_EQ(missing, before_missing);

  json number = document("macos", "x");
  number["onboarding"]["step"] = 1;
  const json before_number = number;
  advance_onboarding(number);
  EXPECT_EQ(number, before_number);
}

// ----- set_onboarding_step ---------------------------------------------------------------------------

TEST(SetOnboardingStep, ClearsNoticeAndCompletion) {
  json doc = document("linux", "welcome");
  doc["onboarding"]["complete"] = true;
  doc["onboarding"]["notice"] = {{"kind", "email_sent"}};
  set_onboarding_step(doc, "sign_in");
  EXPECT_EQ(doc["onboarding"]["step"], "sign_in");
  EXPECT_EQ(doc["onboarding"]["complete"], false);
  EXPECT_TRUE(doc["onboarding"]["notice"].is_null());
}

TEST(SetOnboardingStep, CreatesMissingMembersButNoOnboardingObject) {
  json doc = {{"onboarding", json::object()}};
  set_onboarding_step(doc, "language");
  EXPECT_EQ(doc, json::parse(R"({"onboarding": {"complete": false, "notice": null, "step": "language"}})"));

  json without = {{"status", "ready"}};
  set_onboarding_step(without, "language");
  EXPECT_EQ(without, json({{"status", "ready"}}));
}

// ----- advance_requested_onboarding_step --------------------------------------------------------------

struct RequestCase {
  std::string name;
  std::string step;
  std::optional<std::string> requested;
  json patch;               // JSON merge patch applied to document("linux", step)
  std::string failure;      // expected failure code; empty for success
  std::string step_after;   // expected step after a success
};

// Parameterised test names already say which case this is; print only that name.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

std::vector<RequestCase> request_cases() {
  const json hindi_selected = {{"settings", {{"languageIds", {"en-IN", "hi-IN"}}}}};
  return {
      {"advances_without_named_step", "microphone", std::nullopt, json::object(), "", "language"},
      {"advances_when_named_step_is_current", "microphone", "microphone", json::object(), "", "language"},
      {"stale_request_changes_nothing", "wake_phrase", "shortcut", json::object(), "", "wake_phrase"},
      {"stale_even_where_it_would_fail", "language", "microphone", hindi_selected, "", "language"},
      {"complete_setup_changes_nothing", "try_zuv", "try_zuv", {{"onboarding", {{"complete", true}}}}, "",
       "try_zuv"},
      {"language_ready_advances", "language", "language", json::object(), "", "shortcut"},
      {"language_not_ready", "language", "language", hindi_selected, "model_unavailable", ""},
      {"language_selected_twice", "language", std::nullopt, {{"settings", {{"languageIds", {"en-IN", "en-IN"}}}}},
       "model_unavailable", ""},
      {"language_without_selection", "language", std::nullopt,
       {{"settings", {{"languageIds", nullptr}, {"languageId", nullptr}}}}, "model_unavailable", ""},
      {"language_falls_back_to_language_id", "language", std::nullopt,
       {{"settings", {{"languageIds", nullptr}, {"languageId", "en-IN"}}}}, "", "shortcut"},
      {"test_with_transcript_advances", "try_zuv", "try_zuv", {{"onboardingTestTranscript", "hello there"}}, "",
       "recovery_kit"},
      {"test_blank_transcript", "try_zuv", "try_zuv", {{"onboardingTestTranscript", "   "}},
       "onboarding_test_required", ""},
      {"test_unicode_blank_transcript", "try_zuv", "try_zuv", {{"onboardingTestTranscript", "\u3000\n\t"}},
       "onboarding_test_required", ""},
      {"test_missing_transcript", "try_zuv", "try_zuv", {{"onboardingTestTranscript", nullptr}},
       "onboarding_test_required", ""},
      {"test_transcript_not_text", "try_zuv", "try_zuv", {{"onboardingTestTranscript", 42}},
       "onboarding_test_required", ""},
      {"test_preparing", "try_zuv", "try_zuv", {{"status", "preparing"}, {"onboardingTestTranscript", "hi"}},
       "dictation_active", ""},
      {"test_listening_beats_recovery_text", "try_zuv", "try_zuv",
       {{"status", "listening"}, {"recoveryText", "saved"}}, "dictation_active", ""},
      {"test_processing", "try_zuv", "try_zuv", {{"status", "processing"}}, "dictation_active", ""},
      {"test_recovery_text_beats_missing_transcript", "try_zuv", "try_zuv", {{"recoveryText", ""}},
       "recovery_text_pending", ""},
      {"test_recovery_text_null_is_no_text", "try_zuv", "try_zuv",
       {{"recoveryText", nullptr}, {"onboardingTestTranscript", "ok"}}, "", "recovery_kit"},
      {"test_active_outside_try_zuv", "shortcut", "shortcut", {{"dictationTestActive", true}},
       "onboarding_test_required", ""},
      {"test_active_must_be_boolean_true", "shortcut", "shortcut", {{"dictationTestActive", "true"}}, "",
       "wake_phrase"},
  };
}

class AdvanceRequested : public testing::TestWithParam<RequestCase> {};

TEST_P(AdvanceRequested, MovesOnOnlyWhenTheStepMayBeLeft) {
  const auto& c = GetParam();
  json doc = document("linux", c.step);
  doc.merge_patch(c.patch);
  json expected = doc;
  const auto result = advance_requested_onboarding_step(
      doc, c.requested ? std::optional<std::string_view>(*c.requested) : std::nullopt);
  if (c.failure.empty()) {
    ASSERT_TRUE(result) << result.error().code;
    if (c.step_after != c.step) set_onboarding_step(expected, c.step_after);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.failure);
  }
  EXPECT_EQ(doc, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AdvanceRequested, testing::ValuesIn(request_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AdvanceRequestedMessages, EachFailureCarriesItsSentence) {
  json language = document("linux", "language");
  language["settings"]["languageIds"] = {"hi-IN"};
  EXPECT_EQ(advance_requested_onboarding_step(language, std::nullopt).error(),
            CommandFailure("model_unavailable",
                           "Wait for your selected languages to finish preparing before continuing."));

  json active = document("macos", "try_zuv");
  active["status"] = "listening";
  EXPECT_EQ(advance_requested_onboarding_step(active, std::nullopt).error(),
            CommandFailure("dictation_active", "Finish or cancel your test before continuing."));

  json recovery = document("macos", "try_zuv");
  recovery["recoveryText"] = "words";
  EXPECT_EQ(advance_requested_onboarding_step(recovery, std::nullopt).error(),
            CommandFailure("recovery_text_pending", "Copy or dismiss your saved text before starting a new test."));

  json untested = document("macos", "try_zuv");
  EXPECT_EQ(advance_requested_onboarding_step(untested, std::nullopt).error(),
            CommandFailure("onboarding_test_required", "Complete a test and review your words before continuing."));
}

TEST(AdvanceRequestedPlatform, MacosMicrophoneGoesToAccessibility) {
  json doc = document("macos", "microphone");
  ASSERT_TRUE(advance_requested_onboarding_step(doc, "microphone"));
  EXPECT_EQ(step_of(doc), "accessibility");
}

// ----- ensure_recovery_kit_step ---------------------------------------------------------------------

TEST(EnsureRecoveryKitStep, OnlyAtTheRecoveryKitStep) {
  EXPECT_TRUE(ensure_recovery_kit_step(document("linux", "recovery_kit")));
  for (const auto step : {"try_zuv", "welcome", "Recovery_kit"}) {
    const auto result = ensure_recovery_kit_step(document("linux", step));
    ASSERT_FALSE(result) << step;
    EXPECT_EQ(result.error(), CommandFailure("onboarding_step_required",
                                             "Complete the current setup step before finishing setup."));
  }
  json missing = document("linux", "recovery_kit");
  missing["onboarding"].erase("step");
  EXPECT_FALSE(ensure_recovery_kit_step(missing));
}

// ----- update_app_progress ------------------------------------------------------------------------

// A headless shell managing a started state whose snapshot shows an update.
class UpdateAppProgress : public testing::Test {
 protected:
  UpdateAppProgress() : shell_(shell::build_context()) {
    AppStateInner inner;
    inner.snapshot = initial_snapshot(false, false);
    inner.snapshot["update"] = {{"state", "available"}, {"version", "0.1.22"}};
    state_ = std::make_shared<AppState>(std::move(inner));
    shell_.manage(state_);
  }

  json stored() { return state_->lock()->snapshot; }

  std::vector<json> emitted() const {
    std::vector<json> out;
    for (const auto& event : shell_.events()) {
      EXPECT_EQ(event.event, kSnapshotEvent);
      out.push_back(json::parse(event.payload));
    }
    return out;
  }

  shell::HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(UpdateAppProgress, KnownProgressIsStoredAndEmitted) {
  update_app_progress(shell_, true, 42);
  const json expected = {{"state", "downloading"}, {"version", "0.1.22"}, {"progress", 42}};
  EXPECT_EQ(stored()["update"], expected);
  const auto events = emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["update"], expected);
  EXPECT_TRUE(events[0].contains("snapshotSequence"));

  update_app_progress(shell_, true, 100);
  const auto later = emitted();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1]["update"]["progress"], 100);
  EXPECT_GT(std::stoull(later[1]["snapshotSequence"].get<std::string>()),
            std::stoull(later[0]["snapshotSequence"].get<std::string>()));
}

TEST_F(UpdateAppProgress, UnknownProgressKeepsTheLastValue) {
  update_app_progress(shell_, true, 30);
  update_app_progress(shell_, false, 99);
  EXPECT_EQ(stored()["update"], json({{"state", "downloading"}, {"version", "0.1.22"}, {"progress", 30}}));
  const auto events = emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["update"]["progress"], 30);
}

TEST_F(UpdateAppProgress, WithoutAnUpdateMemberNothingIsCreatedButTheSnapshotIsEmitted) {
  state_->lock()->snapshot.erase("update");
  update_app_progress(shell_, true, 5);
  EXPECT_FALSE(stored().contains("update"));
  const auto events = emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].contains("update"));
}

TEST_F(UpdateAppProgress, PoisonedLockChangesNothing) {
  const json before = stored();
  try {
    auto guard = state_->lock();
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_->is_poisoned());
  update_app_progress(shell_, true, 50);
  EXPECT_EQ(stored(), before);
  // The snapshot is still handed to emit_snapshot, which sends nothing from a poisoned state.
  EXPECT_TRUE(emitted().empty());
}

TEST(UpdateAppProgressDeathTest, StopsWhenNoStateIsManaged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::HeadlessShell shell(shell::build_context());
        update_app_progress(shell, true, 1);
      },
      testing::ExitedWithCode(101), "application state is not managed");
}

}  // namespace
}  // namespace zuv::app
