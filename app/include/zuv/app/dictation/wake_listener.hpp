// The wake listener: while the wake phrase is switched on and nothing blocks it, the thread
// "zuv-wake-listener" keeps the microphone open and scores 20 ms frames for "Hey, Zuv"; a
// detection starts a dictation that records on from the same open microphone. Here: what
// blocks the listener (wake_listener_blocker), one listening run (wake_runtime::run), the
// listener thread with its rest, retries and failure message, and the services the thread
// uses (the audio host, the detector, the dictation start), which the set-up hook hands to the
// shell as managed state and tests replace with fakes.
//
// reconcile_wake and wake_listener_status, declared with the host in wake.hpp, live here too.
//
// Lock order as for the host: the AppState lock first, then the host's mutex. The listener's
// rest and retry steps lock the host alone and release it before they lock the state; the
// snapshot is emitted only with the state lock released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/error.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/wake.hpp"
#include "zuv/speech/wake_listen.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppStateInner;

inline constexpr std::string_view kWakeListenerThreadName = "zuv-wake-listener";

// "/wakeError" texts.
inline constexpr std::string_view kWakeListenerStartFailedMessage =
    "Zuv could not start wake phrase detection. Use your keyboard shortcut.";
// The hole takes the sentence of error_message (dictation_errors.hpp) without its full stop.
inline constexpr std::string_view kWakePausedPattern =
    "Wake phrase paused: {}. Use your shortcut, or toggle wake phrase to retry.";

// Microphone failures are retried this often per listener, after these delays.
inline constexpr std::uint32_t kWakeMicrophoneRetries = 2;
inline constexpr std::chrono::milliseconds kWakeFirstRetryDelay{500};
inline constexpr std::chrono::milliseconds kWakeSecondRetryDelay{2000};

// The engine of every listening run.
inline constexpr WakePhraseConfig kWakeEngineConfig{.refractory_ms = 600, .longest_frame_ms = 40, .threshold = 700};

// Why the listener may not run, numbered as the interface's reasons are.
enum class WakeListenerBlocker : std::uint8_t {
  SignedOut = 0,
  ModelUnavailable = 1,
  MicrophonePermission = 2,
  AccessibilityPermission = 3,
  RecoveryPending = 4,
  DictationActive = 5,
  UnsupportedLanguage = 6,
  RuntimeUnavailable = 7,
  Starting = 8,
};

// "signed_out", "model_unavailable", "microphone_permission", "accessibility_permission",
// "recovery_pending", "dictation_active", "unsupported_language", "runtime_unavailable",
// "starting".
std::string_view wake_listener_blocker_reason(WakeListenerBlocker blocker);

// The first that applies (the caller holds the state lock; the derived fields are current):
// signed out ("/account/authenticated" not true, or no session held); no wake model
// (capability "wakePhraseAvailable" not true); then by the desktop status: starting,
// unsupported language, microphone permission, accessibility permission, no speech model, a
// recoverable failure whose recovery text is not durably kept in History, a dictation
// (listening or processing); ready, or a recoverable failure whose text is kept: no local
// dictation (capability "localDictationAvailable" not true) gives model unavailable. Else none.
std::optional<WakeListenerBlocker> wake_listener_blocker(const AppStateInner& state);

// The "/wakeError" text for a listener that failed with `error`.
std::string wake_paused_message(const ZuvError& error);

// Loads the keyword detector of one listening run from the wake-model directory.
using WakeDetectorLoader = std::function<Result<std::unique_ptr<KeywordDetector>>(const std::filesystem::path&)>;
// Starts the dictation of a detection on the listener's thread, with a copy of the listener's
// ticket and the open microphone. The dictation itself runs on its own thread.
using WakeActivation = std::function<void(shell::Shell&, WakeTicket, WakeCapture)>;

// What the listener uses of the world. One value is handed to the shell as managed state; a
// shell without one cannot start the listener (reconciliation reports the thread start as
// failed). The thread itself is started through the application state's `threads.spawn`, as
// every named thread of a dictation is.
struct WakeListenerServices {
  std::shared_ptr<platform::AudioInput> audio;
  WakeDetectorLoader load_detector;
  WakeActivation activate;
  std::function<std::uint64_t()> now_ms;

  // The program's: the sherpa-onnx detector, the wake clock, and the dictation start with the
  // wake hand-off (activate_from_system_with_ticket, source "wake_phrase").
  static WakeListenerServices production(std::shared_ptr<platform::AudioInput> audio);
};

namespace wake_runtime {

// The sherpa-onnx detector of `dir` at kZuvWakeSensitivity.
Result<std::unique_ptr<KeywordDetector>> load_detector(const std::filesystem::path& dir);

// One listening run: loads the detector, builds and arms the engine with kWakeEngineConfig and
// listens (capture::listen_for_wake). A detection gives the WakeCapture, a cancellation
// nothing; every failure of loading, building or listening is the result.
Result<std::optional<WakeCapture>> run(const std::filesystem::path& model_dir,
                                       const std::optional<std::string>& device_id,
                                       const std::atomic<bool>& cancel, capture::WakeListeningContext& context,
                                       const WakeDetectorLoader& load = load_detector);

}  // namespace wake_runtime

}  // namespace zuv::app
