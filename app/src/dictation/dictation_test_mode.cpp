#include "zuv/app/dictation/dictation_test_mode.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

bool is_true_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool status_shows_dictation(const nlohmann::json& snapshot) {
  const nlohmann::json* status = resolve_pointer(snapshot, "/status");
  if (status == nullptr || !status->is_string()) return false;
  const std::string& text = status->get_ref<const std::string&>();
  return text == "processing" || text == "preparing" || text == "listening";
}

}  // namespace

CommandResult<void> ensure_current_dictation_test_id(const nlohmann::json& snapshot, const nlohmann::json* value) {
  const nlohmann::json* current = resolve_pointer(snapshot, "/dictationTestId");
  if (is_true_at(snapshot, "/dictationTestActive") && current != nullptr && current->is_string() &&
      value != nullptr && value->is_string() &&
      value->get_ref<const std::string&>() == current->get_ref<const std::string&>()) {
    return {};
  }
  return std::unexpected(CommandFailure(kDictationTestChangedCode, kDictationTestChangedMessage));
}

CommandResult<void> handle_dictation_test_mode(const ZuvCommandRequest& request, AppState& state, bool open) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  nlohmann::json& snapshot = inner.snapshot;

  // Read first so the slot mutex is taken inside the state lock, whatever the outcome.
  const bool busy = dictation_is_active(inner);
  if (!inner.secure.session || !is_true_at(snapshot, "/account/authenticated")) {
    return std::unexpected(CommandFailure(kNotAuthenticatedCode, kNotAuthenticatedMessage));
  }
  if (!is_true_at(snapshot, "/onboarding/complete")) {
    return std::unexpected(CommandFailure(kTestModeOnboardingIncompleteCode, kTestModeOnboardingIncompleteMessage));
  }
  if (busy || status_shows_dictation(snapshot)) {
    return std::unexpected(CommandFailure(kTestModeDictationActiveCode, kTestModeDictationActiveMessage));
  }
  if (!open) {
    const nlohmann::json* test_id = nullptr;
    if (request.payload.is_object()) {
      const auto found = request.payload.find("testId");
      if (found != request.payload.end()) test_id = &*found;
    }
    if (auto current = ensure_current_dictation_test_id(snapshot, test_id); !current) return current;
  }

  const nlohmann::json* active = resolve_pointer(snapshot, "/dictationTestActive");
  const bool differs = active != nullptr && active->is_boolean() ? active->get<bool>() != open : open;
  if (differs) {
    set_value(snapshot, "/dictationTestActive", open);
    set_value(snapshot, "/dictationTestId", open ? nlohmann::json(new_uuid_v4()) : nlohmann::json(nullptr));
    for (const char* pointer : {"/dictationTestRunId", "/onboardingTestTranscript", "/partialTranscript",
                                "/dictationError", "/focusedApplication"}) {
      set_value(snapshot, pointer, nullptr);
    }
    set_selected_audio_level(snapshot, 0.0F);
  }
  refresh_derived_state(inner);
  return {};
}

}  // namespace zuv::app
