#include "zuv/app/dictation/dictation.hpp"

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/dictation/insertion.hpp"
#include "zuv/app/dictation/overlay_window.hpp"
#include "zuv/base/env.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

bool bool_or(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

std::optional<std::string> selected_input_device_id(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::nullopt;
  const auto found = settings.find("inputDeviceId");
  if (found == settings.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ZuvSettings core_settings(const nlohmann::json& settings) {
  ZuvSettings out;
  std::string language;
  if (settings.is_object()) {
    const auto found = settings.find("languageId");
    if (found != settings.end() && found->is_string()) language = found->get<std::string>();
  }
  if (language == "hi" || language == "hi-IN") {
    out.language_id = "hi";
  } else if (language == "hinglish" || language == "hi-en") {
    out.language_id = "hi-en";
  } else {
    out.language_id = "en";
  }
  out.wake_phrase_enabled = bool_or(settings, "wakePhraseEnabled", false);
  out.analytics_enabled = bool_or(settings, "analytics", false);
  out.encrypted_sync_enabled = bool_or(settings, "encryptedSync", false);
  out.app_adaptation_enabled = bool_or(settings, "appBehaviour", true);
  return out;
}

NativeRuntime NativeRuntime::create(const nlohmann::json& settings,
                                   const NativePermissions& permissions) {
  NativeRuntime runtime;
  runtime.input_device_id = selected_input_device_id(settings);
  runtime.set_microphone(macos_microphone_status(permissions));
  runtime.set_accessibility(accessibility_status(permissions));
  runtime.desktop.settings = core_settings(settings);
  runtime.desktop.model_ready = env_flag("ZUV_MODEL_READY");
  runtime.desktop.accessibility_required = permissions.platform == "macos";
  runtime.desktop.started = true;
  return runtime;
}

void NativeRuntime::refresh_settings(const nlohmann::json& settings) {
  desktop.replace_settings(core_settings(settings));
  input_device_id = selected_input_device_id(settings);
}

std::expected<void, std::string> NativeRuntime::activate(const NativePermissions& permissions) {
  set_microphone(macos_microphone_status(permissions));
  set_accessibility(accessibility_status(permissions));
  auto activated = desktop.activate();
  if (!activated) return std::unexpected(activated.error().display());
  return {};
}

std::expected<void, std::string> NativeRuntime::activate_with_open_microphone(
    const NativePermissions& permissions) {
  // The wake listener already holds the microphone open: an undecided answer now says nothing.
  const PermissionStatus microphone_now = macos_microphone_status(permissions);
  if (microphone_now != PermissionStatus::Unknown) set_microphone(microphone_now);
  set_accessibility(accessibility_status(permissions));
  auto activated = desktop.activate();
  if (!activated) return std::unexpected(activated.error().display());
  return {};
}

std::expected<void, std::string> NativeRuntime::begin_processing() {
  auto begun = desktop.begin_processing();
  if (!begun) return std::unexpected(begun.error().display());
  return {};
}

void set_selected_audio_level(nlohmann::json& snapshot, float level) {
  auto devices = snapshot.find("audioDevices");
  if (devices == snapshot.end() || !devices->is_array()) return;
  // NaN is not a level at all; count it as silence rather than writing it out.
  const float clamped = level >= 1.0F ? 1.0F : (level > 0.0F ? level : 0.0F);
  for (auto& device : *devices) {
    if (!device.is_object()) continue;
    const auto selected = device.find("selected");
    if (selected != device.end() && selected->is_boolean() && selected->get<bool>()) {
      device["level"] = clamped;
    }
  }
}

void apply_audio_level(AppState& state, shell::Shell& shell,
                       const std::shared_ptr<DictationControl>& control, float level) {
  {
    auto guard = state.lock();
    if (!guard.poisoned()) {
      if (!control || !guard->dictation.is_current(control) || control->cancelled.load()) return;
      set_selected_audio_level(guard->snapshot, level);
    }
  }
  emit_snapshot(shell);
}

void NativeRuntime::set_microphone(PermissionStatus status) {
  microphone = status;
  desktop.microphone = status;
}

void NativeRuntime::set_accessibility(PermissionStatus status) {
  accessibility = status;
  desktop.accessibility = status;
}

bool dictation_is_active(AppStateInner& state) {
  const DictationActivity activity = state.native.desktop.activity;
  return state.dictation.is_active() || activity == DictationActivity::Recording ||
         activity == DictationActivity::Processing;
}

DictationDestination DictationDestination::from_snapshot(const nlohmann::json& snapshot) {
  const nlohmann::json* test_active = resolve_pointer(snapshot, "/dictationTestActive");
  const nlohmann::json* complete = resolve_pointer(snapshot, "/onboarding/complete");
  const nlohmann::json* step = resolve_pointer(snapshot, "/onboarding/step");
  const bool testing = test_active != nullptr && test_active->is_boolean() && test_active->get<bool>();
  const bool setup_incomplete = !(complete != nullptr && complete->is_boolean() && complete->get<bool>());
  const bool at_try = step != nullptr && step->is_string() && step->get_ref<const std::string&>() == "try_zuv";
  return {testing || (setup_incomplete && at_try) ? Kind::Test : Kind::Normal};
}

void clear_current_draft(nlohmann::json& snapshot) {
  set_value(snapshot, "/currentDraftId", nullptr);
  set_value(snapshot, "/currentDraftLanguageId", nullptr);
}

void clear_recovery(nlohmann::json& snapshot) {
  for (const char* pointer : {"/recoveryText", "/recoveryApplication", "/recoveryKind", "/recoveryMessage",
                              "/recoveryId", "/recoveryLanguageId", "/recoveryTranscriptId", "/recoveryDelivery",
                              "/recoveryRouteDiagnostic"}) {
    set_value(snapshot, pointer, nullptr);
  }
}

void sync_overlay(shell::Shell& shell, const nlohmann::json& frontend_snapshot,
                  const std::optional<OverlayPlacement>& placement, std::uint64_t overlay_generation) {
  overlay_window::overlay_of(shell)->sync(shell, frontend_snapshot, placement, overlay_generation);
}

}  // namespace zuv::app
