// Dictation sessions and activation as the application core sees them: the native runtime with
// its permission states and desktop status, the dictation host and the shortcut's activation
// record, the snapshot helpers of a dictation's draft and recovery text, the audio device list,
// and the entry points of the global shortcut and the overlay window.
//
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/dictation/desktop_runtime.hpp"
#include "zuv/app/dictation/native_permissions.hpp"
#include "zuv/app/dictation/overlay_geometry.hpp"
#include "zuv/app/dictation/shortcut_recording.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/settings.hpp"
#include "zuv/speech/streaming_audio.hpp"

namespace zuv::shell {
class Shell;
enum class ShortcutState;
}  // namespace zuv::shell

namespace zuv::app {

struct AppStateInner;

struct AppState;

// The core settings of the "/settings" object: language "hi" for "hi" or "hi-IN", "hi-en" for
// "hinglish" or "hi-en", else "en" (exact comparison); the booleans "wakePhraseEnabled",
// "analytics", "encryptedSync" (false unless a boolean) and "appBehaviour" (true unless a
// boolean).
ZuvSettings core_settings(const nlohmann::json& settings);

using zuv::DesktopRuntime;
using zuv::DictationActivity;
using zuv::desktop_status_name;
using zuv::kStatusAccessibilityMissing;
using zuv::kStatusAwaitingInsertion;
using zuv::kStatusIdle;
using zuv::kStatusLanguageUnsupported;
using zuv::kStatusMicrophoneMissing;
using zuv::kStatusNoSpeechModel;
using zuv::kStatusNotStarted;
using zuv::kStatusProcessing;
using zuv::kStatusRecording;

// The selected input device of a settings object: "inputDeviceId" trimmed of white space;
// nothing when it is missing, not a string or blank. Every reader of the selection uses this,
// so a blank value means the default device everywhere.
std::optional<std::string> selected_input_device_id(const nlohmann::json& settings);

struct NativeRuntime {
  DesktopRuntime desktop;
  std::optional<std::string> input_device_id;  // trimmed; absent when blank or missing
  PermissionStatus microphone = PermissionStatus::Unknown;
  PermissionStatus accessibility = PermissionStatus::Unknown;

  // From the snapshot's settings object: input device, the two permission states asked of the
  // system now, the core settings, the model-ready value of ZUV_MODEL_READY; started.
  static NativeRuntime create(const nlohmann::json& settings, const NativePermissions& permissions);
  // The core settings and the input device of a new settings object.
  void refresh_settings(const nlohmann::json& settings);
  // Stores a permission state in both places the runtime keeps it.
  void set_microphone(PermissionStatus status);
  void set_accessibility(PermissionStatus status);

  // The dictation start's activation: the permission states read now, then
  // DesktopRuntime::activate. A refusal is its error's display text ("state error: …").
  std::expected<void, std::string> activate(const NativePermissions& permissions);
  // The same when the wake listener's microphone is already open: an Unknown microphone answer
  // keeps the stored microphone state.
  std::expected<void, std::string> activate_with_open_microphone(
      const NativePermissions& permissions);
  // DesktopRuntime::begin_processing; a refusal is its error's display text.
  std::expected<void, std::string> begin_processing();
};

// Writes the level, clamped to 0…1, as "level" of every "/audioDevices" entry that is an object
// whose "selected" is true. A missing or non-array "/audioDevices" is left alone.
void set_selected_audio_level(nlohmann::json& snapshot, float level);
// The capture's level report: while `control` is still the current, uncancelled dictation, the
// level is written and the snapshot emitted (after unlocking); a stale or cancelled report
// changes and emits nothing. A poisoned state only emits (which then does nothing).
void apply_audio_level(AppState& state, shell::Shell& shell,
                       const std::shared_ptr<DictationControl>& control, float level);

// The entries of "/audioDevices" and their one enumeration live with the microphone input.
using zuv::NativeAudioDevice;
using zuv::enumerate_input_devices;

// True while the dictation host holds a current dictation (or its slot cannot be read) or the
// desktop status is listening (recording) or processing. The caller holds the state lock.
bool dictation_is_active(AppStateInner& state);

// Where a dictation's text goes: the focused application (Normal), the in-app draft, or the
// onboarding test.
struct DictationDestination {
  enum class Kind : std::uint8_t { Normal = 0, InApp = 1, Test = 2 };
  Kind kind = Kind::Normal;

  // Test when "/dictationTestActive" is true, or when "/onboarding/complete" is not true and
  // "/onboarding/step" is "try_zuv"; otherwise Normal.
  static DictationDestination from_snapshot(const nlohmann::json& snapshot);
  friend bool operator==(const DictationDestination&, const DictationDestination&) = default;
};

// "/currentDraftId" and "/currentDraftLanguageId" set to null.
void clear_current_draft(nlohmann::json& snapshot);
// Every recovery member set to null, in a fixed order. Callers also clear the runtime's
// pending-recovery flag (DesktopRuntime::recoverable_failure).
void clear_recovery(nlohmann::json& snapshot);

// The overlay anchor a dictation start stores: the frame of the window the words go to, in
// points from the top left of the desktop.
using OverlayPlacement = overlay_geometry::Rect;

// Applies a snapshot's status to the shell's overlay window (overlay_window.hpp): parses the
// snapshot's sequence and status here and posts the window work to the main thread. Called with
// the state lock released. Never fails.
void sync_overlay(shell::Shell& shell, const nlohmann::json& frontend_snapshot,
                  const std::optional<OverlayPlacement>& placement, std::uint64_t overlay_generation);

// Every press and release of the registered global shortcut, on the main thread (shortcut.cpp).
// It does no blocking work: it reads and writes the shortcut recording under the state lock,
// then starts "zuv-shortcut-start" for a press that starts a dictation, or a short thread that
// stops the running one (a stop waits for an insertion in progress).
//   press while a dictation runs: stop it;
//   press while idle: a new activation with the next ticket, and its start;
//   press while a start is in flight: that start is made to fail silently;
//   a second press without a release in between: nothing;
//   release at least 500 ms after the press that started a dictation: stop it (hold to talk);
//   an earlier release: nothing (a tap; the next press stops).
void handle_shortcut_event(shell::Shell& shell, shell::ShortcutState state);

}  // namespace zuv::app
