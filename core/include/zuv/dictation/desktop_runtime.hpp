// The desktop's status machine: whether a dictation may start now and what the desktop is
// doing. The native runtime keeps its inputs current (settings, permissions, model readiness,
// the recoverable-failure mark); the dictation start and the recognition move its activity
// between idle, listening and processing. Changed only under the application state's lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "zuv/base/error.hpp"
#include "zuv/speech/settings.hpp"

namespace zuv {

// The operating system's answer about a permission, in this order.
enum class PermissionStatus : std::uint8_t {
  Unknown = 0,
  Allowed = 1,
  Denied = 2,
  Restricted = 3,
  NotRequired = 4
};

// What the desktop runtime is doing.
enum class DictationActivity : std::uint8_t { Idle, Recording, Processing };

// Desktop status codes of DesktopRuntime::status.
inline constexpr std::uint8_t kStatusNotStarted = 0;
inline constexpr std::uint8_t kStatusLanguageUnsupported = 1;
inline constexpr std::uint8_t kStatusMicrophoneMissing = 2;
inline constexpr std::uint8_t kStatusAccessibilityMissing = 3;
inline constexpr std::uint8_t kStatusNoSpeechModel = 4;
inline constexpr std::uint8_t kStatusAwaitingInsertion = 5;
inline constexpr std::uint8_t kStatusIdle = 6;
inline constexpr std::uint8_t kStatusRecording = 7;
inline constexpr std::uint8_t kStatusProcessing = 8;

struct DesktopRuntime {
  ZuvSettings settings;
  bool started = false;
  bool model_ready = false;
  bool recoverable_failure =
      false;  // the pending-recovery flag: a finished dictation awaits insertion
  DictationActivity activity = DictationActivity::Idle;
  PermissionStatus microphone = PermissionStatus::Unknown;
  PermissionStatus accessibility = PermissionStatus::Unknown;
  // Only macOS gates text insertion on an accessibility permission.
  bool accessibility_required = false;

  // 0 not started; 1 language not supported; 7 recording, 8 processing; 2 microphone not
  // granted (Allowed and NotRequired count as granted); 3 accessibility required and not
  // granted; with a ready speech model 5 when a finished dictation awaits insertion, else 6;
  // otherwise 4.
  std::uint8_t status() const;
  void replace_settings(ZuvSettings next) { settings = std::move(next); }
  // From ready (status 6) the activity becomes listening; otherwise State "desktop cannot
  // activate while status is {}" naming the status.
  Result<void> activate();
  // From listening the activity becomes processing; otherwise State "desktop can begin
  // processing only from listening state" and nothing changes.
  Result<void> begin_processing();
};

// The names of the status codes in messages: "starting", "unsupported_language",
// "needs_microphone_permission", "needs_accessibility_permission", "needs_model",
// "recoverable_failure", "ready", "listening", "processing".
std::string_view desktop_status_name(std::uint8_t status);

}  // namespace zuv
