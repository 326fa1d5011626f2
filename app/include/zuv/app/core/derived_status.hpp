// The derived parts of the snapshot document: the clean-up panels, the application catalogue,
// the permission states, the language list, the speech-model set-up state, the local-dictation
// capability and, last, the one-line status shown to the user (`/status` with `/statusDetail`).
//
// Everything that changes the application state calls `refresh_derived_state` with the state
// locked and before the snapshot is emitted; it always rebuilds every derived part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv::app {

struct AppStateInner;

// `/status` values.
inline constexpr std::string_view kStatusTextNeedsAttention = "needs_attention";
inline constexpr std::string_view kStatusTextReady = "ready";
inline constexpr std::string_view kStatusTextWaitingForWakePhrase = "waiting_for_wake_phrase";
inline constexpr std::string_view kStatusTextOffline = "offline";
inline constexpr std::string_view kStatusTextPreparing = "preparing";
inline constexpr std::string_view kStatusTextListening = "listening";
inline constexpr std::string_view kStatusTextProcessing = "processing";

// `/statusDetail` sentences.
inline constexpr std::string_view kDetailLanguageUnsupported = "The selected language is not supported";
inline constexpr std::string_view kDetailMicrophoneRequired = "Microphone access is required";
inline constexpr std::string_view kDetailAccessibilityRequired = "Accessibility access is required";
inline constexpr std::string_view kDetailInstallModel = "Install a speech model to dictate";
inline constexpr std::string_view kDetailInsertionPending = "A completed dictation still needs to be inserted";
inline constexpr std::string_view kDetailPreparing =
    "Loading your local speech model. Wait for Listening before speaking.";
inline constexpr std::string_view kDetailSpeakNow = "Speak now";
inline constexpr std::string_view kDetailWriting = "Writing your text";
inline constexpr std::string_view kDetailStarting = "Zuv is still starting";
inline constexpr std::string_view kDetailDictationUnavailable = "Dictation is currently unavailable";
inline constexpr std::string_view kDetailOffline = "Available features keep working offline";
inline constexpr std::string_view kDetailSayWakePhrase = "Say \"Hey, Zuv\" to start";
inline constexpr std::string_view kDetailWakeStarting = "Starting wake phrase detection. Your shortcut is available.";
inline constexpr std::string_view kDetailUseShortcut = "Use your shortcut to start";

struct DerivedStatus {
  std::string status;
  std::string detail;
  friend bool operator==(const DerivedStatus&, const DerivedStatus&) = default;
};

// The status for the desktop runtime's status code (0 not started, 1 language not supported,
// 2 microphone permission missing, 3 accessibility permission missing, 4 no usable speech
// model, 5 a finished dictation awaits insertion, 6 idle, 7 recording, 8 processing; any other
// value counts as not started). `preparing` is the application state's preparing flag (read
// while recording) and `wake_listener_state` the wake listener's state text (read while idle).
// While idle the snapshot decides, in this order: a text `/dictationError` (needs attention,
// with that text); a text `/wakeError` while `/settings/wakePhraseEnabled` is true (ready, with
// that text); `/capabilities/localDictationAvailable` not true; `/online` false (absent or not
// a boolean counts as online); then the wake listener "listening" or "starting"; else ready.
DerivedStatus choose_status(const nlohmann::json& snapshot, std::uint8_t runtime_status, bool preparing,
                            std::string_view wake_listener_state);

// Rewrites `/modelSetup`: {"state": "ready"} when every selected language is ready; otherwise,
// unless a speech-model preparation is in progress or the state is already "failed",
// {"state": "paused"} when `/settings/modelSetupPaused` is true, a copy of
// `/settings/modelSetupFailure` when that is an object whose "state" is "failed", else
// {"state": "idle"}. In the remaining cases `/modelSetup` stays as it is.
void refresh_model_setup(nlohmann::json& snapshot, bool all_selected_ready, bool preparation_in_progress);

// Brings every derived part of the snapshot up to date and refreshes the native runtime's
// permission states, its settings and its speech-model-ready flag. The caller holds the state
// lock; this asks the operating system for the microphone authorisation and the accessibility
// trust while it is held. Cannot fail.
void refresh_derived_state(AppStateInner& state);

}  // namespace zuv::app
