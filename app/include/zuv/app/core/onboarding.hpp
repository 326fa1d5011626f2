// The first-run setup: its step vocabulary, the order of the steps on each platform, the rules
// that let a step be left, and the operations that move between steps. The current step is
// `/onboarding/step` of the snapshot document ("welcome" when missing) and `/onboarding/complete`
// says whether setup has finished. Also the update-download progress shown in the snapshot.
//
// Except for update_app_progress nothing here locks: callers hold the application state lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

// The steps that survive a restart (the protected state keeps `/onboarding/step` only when it
// is one of them).
inline constexpr std::array<std::string_view, 11> kSetupSteps{
    "microphone",   "accessibility",      "language",             "shortcut",
    "wake_phrase",  "try_zuv",            "recovery_kit",         "mfa_reenroll",
    "mfa_recovery_codes", "mfa_recovery_pending", "mfa_confirmation_pending"};

// The step assumed when `/onboarding/step` is not a text.
inline constexpr std::string_view kWelcomeStep = "welcome";

// The order of the steps that `advance_onboarding` walks, by `/onboarding/platform`: only
// "macos" asks for the accessibility permission.
inline constexpr std::array<std::string_view, 7> kMacosSteps{
    "microphone", "accessibility", "language", "shortcut", "wake_phrase", "try_zuv", "recovery_kit"};
inline constexpr std::array<std::string_view, 6> kOtherPlatformSteps{
    "microphone", "language", "shortcut", "wake_phrase", "try_zuv", "recovery_kit"};

// Failures of leaving a step.
inline constexpr std::string_view kModelUnavailableCode = "model_unavailable";
inline constexpr std::string_view kModelUnavailableMessage =
    "Wait for your selected languages to finish preparing before continuing.";
inline constexpr std::string_view kDictationActiveCode = "dictation_active";
inline constexpr std::string_view kDictationActiveMessage = "Finish or cancel your test before continuing.";
inline constexpr std::string_view kRecoveryTextPendingCode = "recovery_text_pending";
inline constexpr std::string_view kRecoveryTextPendingMessage =
    "Copy or dismiss your saved text before starting a new test.";
inline constexpr std::string_view kOnboardingTestRequiredCode = "onboarding_test_required";
inline constexpr std::string_view kOnboardingTestRequiredMessage =
    "Complete a test and review your words before continuing.";
inline constexpr std::string_view kOnboardingStepRequiredCode = "onboarding_step_required";
inline constexpr std::string_view kOnboardingStepRequiredMessage =
    "Complete the current setup step before finishing setup.";

// The process stops with this when update_app_progress finds no application state.
inline constexpr std::string_view kAppStateNotManagedMessage = "application state is not managed";

// True exactly for the eleven steps of kSetupSteps (case-sensitive).
bool is_setup_step(std::string_view step);

// The step order for a `/onboarding/platform` value: kMacosSteps for "macos", otherwise (any
// other value, or none) kOtherPlatformSteps.
std::span<const std::string_view> onboarding_steps(std::optional<std::string_view> platform);

// Sets `/onboarding/step` to `step`, `/onboarding/complete` to false and `/onboarding/notice` to
// null, in this order (through set_value: nothing is written without an `/onboarding` object).
void set_onboarding_step(nlohmann::json& snapshot, std::string_view step);

// Moves to the step after the current one in the platform's order. Nothing changes at the last
// step or at a step outside the order ("welcome", the sign-in and second-factor steps).
void advance_onboarding(nlohmann::json& snapshot);

// Leaves the current step on the interface's request. `requested` is the step the interface
// believes it is leaving: when it is given and differs from `/onboarding/step` the request is
// stale and succeeds without change, as does any request once setup is complete. Fails, changing
// nothing, with "model_unavailable" at "language" until every selected language is ready, and
// while a test dictation is the destination with "dictation_active" (`/status` preparing,
// listening or processing), "recovery_text_pending" (a text `/recoveryText`) or
// "onboarding_test_required" (no non-blank `/onboardingTestTranscript`).
CommandResult<void> advance_requested_onboarding_step(nlohmann::json& snapshot,
                                                      std::optional<std::string_view> requested);

// Succeeds when `/onboarding/step` is "recovery_kit", otherwise fails with
// "onboarding_step_required". Checked before setup is finished or the Recovery Kit deferred.
CommandResult<void> ensure_recovery_kit_step(const nlohmann::json& snapshot);

// Shows a downloading application update: takes the managed state's lock itself (call it with
// the lock released), sets `/update/state` to "downloading" and, when `progress_known`,
// `/update/progress` to `progress` (through set_value: nothing is written without an `/update`
// object), then emits the snapshot; with a poisoned lock it changes nothing but still calls
// emit_snapshot. Ends the process when no application state is managed (a programming error).
void update_app_progress(zuv::shell::Shell& app, bool progress_known, std::uint8_t progress);

}  // namespace zuv::app
