#include "zuv/app/core/derived_status.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "zuv/app/dictation/app_adaptation.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/services/cleanup.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dictation/insertion.hpp"
#include "zuv/app/models/models.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::optional<std::string> text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const auto* value = resolve_pointer(snapshot, pointer);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const auto* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

DerivedStatus status(std::string_view status, std::string_view detail) {
  return {std::string(status), std::string(detail)};
}

DerivedStatus idle_status(const nlohmann::json& snapshot, std::string_view wake_listener_state) {
  if (auto error = text_at(snapshot, "/dictationError")) {
    return {std::string(kStatusTextNeedsAttention), std::move(*error)};
  }
  if (auto error = text_at(snapshot, "/wakeError"); error && is_true_at(snapshot, "/settings/wakePhraseEnabled")) {
    return {std::string(kStatusTextReady), std::move(*error)};
  }
  if (!capability(snapshot, "localDictationAvailable")) {
    return status(kStatusTextNeedsAttention, kDetailDictationUnavailable);
  }
  // Only an explicit false is offline: a missing or odd value must not hide a working shortcut.
  const auto* online = resolve_pointer(snapshot, "/online");
  if (online != nullptr && online->is_boolean() && !online->get<bool>()) {
    return status(kStatusTextOffline, kDetailOffline);
  }
  if (wake_listener_state == "listening") return status(kStatusTextWaitingForWakePhrase, kDetailSayWakePhrase);
  if (wake_listener_state == "starting") return status(kStatusTextReady, kDetailWakeStarting);
  return status(kStatusTextReady, kDetailUseShortcut);
}

bool is_regular_file_now(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  std::error_code ignored;
  return std::filesystem::is_regular_file(*path, ignored);
}

}  // namespace

DerivedStatus choose_status(const nlohmann::json& snapshot, std::uint8_t runtime_status, bool preparing,
                            std::string_view wake_listener_state) {
  switch (runtime_status) {
    case 1: return status(kStatusTextNeedsAttention, kDetailLanguageUnsupported);
    case 2: return status(kStatusTextNeedsAttention, kDetailMicrophoneRequired);
    case 3: return status(kStatusTextNeedsAttention, kDetailAccessibilityRequired);
    case 4: return status(kStatusTextNeedsAttention, kDetailInstallModel);
    case 5: return status(kStatusTextNeedsAttention, kDetailInsertionPending);
    case 6: return idle_status(snapshot, wake_listener_state);
    case 7:
      return preparing ? status(kStatusTextPreparing, kDetailPreparing) : status(kStatusTextListening, kDetailSpeakNow);
    case 8: return status(kStatusTextProcessing, kDetailWriting);
    default: return status(kStatusTextNeedsAttention, kDetailStarting);
  }
}

void refresh_model_setup(nlohmann::json& snapshot, bool all_selected_ready, bool preparation_in_progress) {
  if (all_selected_ready) {
    set_value(snapshot, "/modelSetup", {{"state", "ready"}});
    return;
  }
  if (preparation_in_progress || text_at(snapshot, "/modelSetup/state") == "failed") return;
  if (is_true_at(snapshot, "/settings/modelSetupPaused")) {
    set_value(snapshot, "/modelSetup", {{"state", "paused"}});
    return;
  }
  const auto* failure = resolve_pointer(snapshot, "/settings/modelSetupFailure");
  if (failure != nullptr && failure->is_object() && text_at(*failure, "/state") == "failed") {
    set_value(snapshot, "/modelSetup", *failure);
    return;
  }
  set_value(snapshot, "/modelSetup", {{"state", "idle"}});
}

void refresh_derived_state(AppStateInner& state) {
  nlohmann::json& snapshot = state.snapshot;
  cleanup_commands::refresh(state);
  cloud_cleanup::refresh_snapshot(state);
  app_adaptation::ensure_catalog(snapshot);

  // A permission can be granted or revoked outside Zuv at any time, so ask again every time.
  state.native.set_microphone(macos_microphone_status(state.permissions));
  state.native.set_accessibility(accessibility_status(state.permissions));
  sync_permission_snapshot(state);

  std::optional<ModelManifest> installed;
  if (state.secure.beta_installed_model && !state.withhold_beta_model) {
    installed = state.secure.beta_installed_model->to_manifest();
  }
  set_value(snapshot, "/languages",
            language_catalog::languages(is_regular_file_now(state.speech_model_path), installed,
                                        state.roman_model_dir.has_value(), state.model_download));

  refresh_model_setup(snapshot, language_catalog::all_selected_ready(snapshot), state.model_progress != nullptr);

  const auto language_id = text_at(snapshot, "/settings/languageId");
  const bool local_dictation = language_id && language_catalog::language_ready(snapshot, *language_id);
  set_value(snapshot, "/capabilities/localDictationAvailable", local_dictation);
  state.native.desktop.model_ready = local_dictation;

  if (const auto* settings = resolve_pointer(snapshot, "/settings")) state.native.refresh_settings(*settings);

  const auto wake = wake_listener_status(state);
  auto chosen = choose_status(snapshot, state.native.desktop.status(), state.preparing, wake.state);
  set_value(snapshot, "/status", std::move(chosen.status));
  set_value(snapshot, "/statusDetail", std::move(chosen.detail));
}

}  // namespace zuv::app
