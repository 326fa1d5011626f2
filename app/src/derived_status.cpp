#include "zuv/app/derived_status.hpp"

#include <optional>

#include "zuv/snapshot_edit.hpp"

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
  if (auto error = text_at(snapshot, "/dictationError")) return {std::string(kStatusNeedsAttention), std::move(*error)};
  if (auto error = text_at(snapshot, "/wakeError"); error && is_true_at(snapshot, "/settings/wakePhraseEnabled")) {
    return {std::string(kStatusReady), std::move(*error)};
  }
  if (!capability(snapshot, "localDictationAvailable")) {
    return status(kStatusNeedsAttention, kDetailDictationUnavailable);
  }
  const auto* online = resolve_pointer(snapshot, "/online");
  if (online != nullptr && online->is_boolean() && !online->get<bool>()) return status(kStatusOffline, kDetailOffline);
  if (wake_listener_state == "listening") return status(kStatusWaitingForWakePhrase, kDetailSayWakePhrase);
  if (wake_listener_state == "starting") return status(kStatusReady, kDetailWakeStarting);
  return status(kStatusReady, kDetailUseShortcut);
}

}  // namespace

DerivedStatus choose_status(const nlohmann::json& snapshot, std::uint8_t runtime_status, bool preparing,
                            std::string_view wake_listener_state) {
  switch (runtime_status) {
    case 1: return status(kStatusNeedsAttention, kDetailLanguageUnsupported);
    case 2: return status(kStatusNeedsAttention, kDetailMicrophoneRequired);
    case 3: return status(kStatusNeedsAttention, kDetailAccessibilityRequired);
    case 4: return status(kStatusNeedsAttention, kDetailInstallModel);
    case 5: return status(kStatusNeedsAttention, kDetailInsertionPending);
    case 6: return idle_status(snapshot, wake_listener_state);
    case 7: return preparing ? status(kStatusPreparing, kDetailPreparing) : status(kStatusListening, kDetailSpeakNow);
    case 8: return status(kStatusProcessing, kDetailWriting);
    default: return status(kStatusNeedsAttention, kDetailStarting);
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

}  // namespace zuv::app
