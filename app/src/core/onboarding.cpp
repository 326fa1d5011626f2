#include "zuv/app/core/onboarding.hpp"

#include <algorithm>
#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/base/error.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

std::optional<std::string_view> text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const auto* value = resolve_pointer(snapshot, pointer);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::string_view current_step(const nlohmann::json& snapshot) {
  return text_at(snapshot, "/onboarding/step").value_or(kWelcomeStep);
}

bool test_in_progress(const nlohmann::json& snapshot) {
  const auto status = text_at(snapshot, "/status");
  return status == "preparing" || status == "listening" || status == "processing";
}

}  // namespace

bool is_setup_step(std::string_view step) {
  return std::ranges::find(kSetupSteps, step) != kSetupSteps.end();
}

std::span<const std::string_view> onboarding_steps(std::optional<std::string_view> platform) {
  if (platform == "macos") return kMacosSteps;
  return kOtherPlatformSteps;
}

void set_onboarding_step(nlohmann::json& snapshot, std::string_view step) {
  set_value(snapshot, "/onboarding/step", std::string(step));
  set_value(snapshot, "/onboarding/complete", false);
  set_value(snapshot, "/onboarding/notice", nullptr);
}

void advance_onboarding(nlohmann::json& snapshot) {
  const auto steps = onboarding_steps(text_at(snapshot, "/onboarding/platform"));
  const auto it = std::ranges::find(steps, current_step(snapshot));
  if (it == steps.end() || std::next(it) == steps.end()) return;
  set_onboarding_step(snapshot, *std::next(it));
}

CommandResult<void> advance_requested_onboarding_step(nlohmann::json& snapshot,
                                                      std::optional<std::string_view> requested) {
  const auto* complete = resolve_pointer(snapshot, "/onboarding/complete");
  if (complete != nullptr && complete->is_boolean() && complete->get<bool>()) return {};
  if (requested && text_at(snapshot, "/onboarding/step") != *requested) return {};
  if (current_step(snapshot) == "language" && !language_catalog::all_selected_ready(snapshot)) {
    return command_failure(kModelUnavailableCode, kModelUnavailableMessage);
  }
  if (DictationDestination::from_snapshot(snapshot).kind == DictationDestination::Kind::Test) {
    if (test_in_progress(snapshot)) return command_failure(kDictationActiveCode, kDictationActiveMessage);
    if (text_at(snapshot, "/recoveryText")) {
      return command_failure(kRecoveryTextPendingCode, kRecoveryTextPendingMessage);
    }
    const auto transcript = text_at(snapshot, "/onboardingTestTranscript");
    if (!transcript || trim_white_space(*transcript).empty()) {
      return command_failure(kOnboardingTestRequiredCode, kOnboardingTestRequiredMessage);
    }
  }
  advance_onboarding(snapshot);
  return {};
}

CommandResult<void> ensure_recovery_kit_step(const nlohmann::json& snapshot) {
  if (text_at(snapshot, "/onboarding/step") == "recovery_kit") return {};
  return command_failure(kOnboardingStepRequiredCode, kOnboardingStepRequiredMessage);
}

void update_app_progress(zuv::shell::Shell& app, bool progress_known, std::uint8_t progress) {
  const auto state = app.state<AppState>();
  if (!state) fatal(kAppStateNotManagedMessage);
  {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      set_value(guard->snapshot, "/update/state", "downloading");
      if (progress_known) set_value(guard->snapshot, "/update/progress", progress);
    }
  }
  emit_snapshot(app);
}

}  // namespace zuv::app
