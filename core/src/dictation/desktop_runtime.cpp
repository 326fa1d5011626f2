#include "zuv/dictation/desktop_runtime.hpp"

namespace zuv {
namespace {

bool granted(PermissionStatus status) {
  return status == PermissionStatus::Allowed || status == PermissionStatus::NotRequired;
}

}  // namespace

std::uint8_t DesktopRuntime::status() const {
  if (!started) return kStatusNotStarted;
  if (!settings.is_mvp_supported()) return kStatusLanguageUnsupported;
  if (activity == DictationActivity::Recording) return kStatusRecording;
  if (activity == DictationActivity::Processing) return kStatusProcessing;
  if (!granted(microphone)) return kStatusMicrophoneMissing;
  if (accessibility_required && !granted(accessibility)) return kStatusAccessibilityMissing;
  if (model_ready) return recoverable_failure ? kStatusAwaitingInsertion : kStatusIdle;
  return kStatusNoSpeechModel;
}

std::string_view desktop_status_name(std::uint8_t status) {
  switch (status) {
    case kStatusLanguageUnsupported: return "unsupported_language";
    case kStatusMicrophoneMissing: return "needs_microphone_permission";
    case kStatusAccessibilityMissing: return "needs_accessibility_permission";
    case kStatusNoSpeechModel: return "needs_model";
    case kStatusAwaitingInsertion: return "recoverable_failure";
    case kStatusIdle: return "ready";
    case kStatusRecording: return "listening";
    case kStatusProcessing: return "processing";
    default: return "starting";
  }
}

Result<void> DesktopRuntime::activate() {
  const std::uint8_t now = status();
  if (now != kStatusIdle) {
    return fail(ZuvError::state(
        fill_message("desktop cannot activate while status is {}", desktop_status_name(now))));
  }
  activity = DictationActivity::Recording;
  return {};
}

Result<void> DesktopRuntime::begin_processing() {
  if (activity != DictationActivity::Recording) {
    return fail(ZuvError::state("desktop can begin processing only from listening state"));
  }
  activity = DictationActivity::Processing;
  return {};
}

}  // namespace zuv
