// Starting a dictation, from the window ("dictation.start"), the global shortcut (on
// "zuv-shortcut-start") or a wake detection (on "zuv-wake-listener"). All three end in
// handle_dictation_start_with_handoff, which checks every precondition in a fixed order,
// captures the insertion target, takes the microphone away from the wake listener, registers
// the dictation in the DictationHost, prepares the snapshot and starts "zuv-dictation". It
// returns as soon as that thread runs; it never waits for speech.
//
// The state lock is taken three times and never held across the accessibility capture or the
// wait for the wake listener, so everything read before those waits is checked again after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/app/dictation/dictation_worker.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/base/command.hpp"
#include "zuv/speech/capture.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;
struct AppStateInner;

enum class ActivationSource : std::uint8_t { Ui = 0, Shortcut = 1, WakePhrase = 2 };

// "ui", "shortcut", "wake_phrase".
std::string_view activation_source_name(ActivationSource source);

// The open microphone a wake detection hands to the dictation it starts, with the detection's
// ticket.
struct WakeHandoff {
  WakeTicket ticket;
  WakeCapture capture;
};

inline constexpr std::string_view kInvalidActivationSourceCode = "invalid_activation_source";
inline constexpr std::string_view kInvalidActivationSourceMessage = "Zuv does not recognise that activation source.";
inline constexpr std::string_view kWakeListenerBusyCode = "wake_listener_busy";
inline constexpr std::string_view kWakeListenerBusyMessage =
    "Zuv is still releasing the microphone. Try dictation again.";
inline constexpr std::string_view kStaleShortcutActivationCode = "stale_shortcut_activation";
inline constexpr std::string_view kStaleShortcutActivationMessage = "That shortcut recording was cancelled.";
inline constexpr std::string_view kDestinationChangedCode = "dictation_destination_changed";
inline constexpr std::string_view kDestinationChangedMessage =
    "The dictation destination changed. Start again from the current screen.";
inline constexpr std::string_view kInvalidDestinationCode = "invalid_dictation_destination";
inline constexpr std::string_view kInvalidDestinationMessage = "Zuv does not recognise that dictation destination.";
inline constexpr std::string_view kDictationTestClosedCode = "dictation_test_closed";
inline constexpr std::string_view kDictationTestClosedMessage = "The test has closed. Open Test dictation to try again.";
inline constexpr std::string_view kStaleWakeDetectionCode = "stale_wake_detection";
inline constexpr std::string_view kWakeDetectionNotCurrentMessage = "Wake detection is no longer current.";
inline constexpr std::string_view kWakeSettingsChangedMessage = "Wake settings changed before activation.";
inline constexpr std::string_view kRecoveryPendingCode = "recovery_pending";
inline constexpr std::string_view kRecoveryPendingMessage =
    "Your previous words are only kept here. Choose Copy and continue before starting another recording, or "
    "discard them if you no longer need them.";
inline constexpr std::string_view kStartRecoveryTextPendingCode = "recovery_text_pending";
inline constexpr std::string_view kStartRecoveryTextPendingMessage =
    "Copy or dismiss your saved text before starting a new test.";
inline constexpr std::string_view kStartModelUnavailableCode = "model_unavailable";
inline constexpr std::string_view kStartModelUnavailableMessage =
    "Install the selected speech model before starting dictation.";
inline constexpr std::string_view kRuntimeStorageUnavailableCode = "runtime_storage_unavailable";
inline constexpr std::string_view kRuntimeStorageUnknownMessage = "Zuv cannot access its protected runtime storage.";
inline constexpr std::string_view kRuntimeStorageCreateMessage =
    "Zuv cannot create protected storage for this account.";
inline constexpr std::string_view kDictationAlreadyActiveCode = "dictation_already_active";
inline constexpr std::string_view kDictationNotReadyCode = "dictation_not_ready";
inline constexpr std::string_view kDictationStartFailedCode = "dictation_start_failed";
inline constexpr std::string_view kDictationStartFailedMessage = "Zuv could not start its dictation worker: {}";
// The analytics failure code of a dictation whose thread could not be started.
inline constexpr std::string_view kWorkerStartFailedCode = "worker_start_failed";

// The thread that runs one dictation and its completion.
inline constexpr std::string_view kDictationThreadName = "zuv-dictation";

// "accounts" under the data directory, with the account identifier's UTF-8 bytes in URL-safe
// Base64 without padding as the directory name. Creates nothing, cannot fail.
std::filesystem::path account_runtime_dir(const std::filesystem::path& app_data_dir, std::string_view account_id);

// Everything "zuv-dictation" needs, built by the start.
struct DictationJob {
  shell::Shell* shell = nullptr;
  std::shared_ptr<AppState> state;
  DictationHost host;
  std::shared_ptr<DictationControl> control;
  DictationDestination destination;
  // The completion commits through it; it lapses when the dictation generation moves on or the
  // account changes.
  LearningTicket completion_ticket = LearningTicket::disabled();
  std::optional<std::string> test_id;
  std::uint64_t consent_epoch = 0;
  DictationRequest request;
};

// The production body of "zuv-dictation": the worker, then the completion.
void run_dictation_job(DictationJob& job);

// The entry of the shortcut and the wake phrase (also usable for "ui"): starts a dictation and
// shows a failure in "/dictationError", except the expected races (not_authenticated,
// dictation_already_active, stale_wake_detection, stale_shortcut_activation), which stay silent.
// A failed start with a shortcut ticket makes the shortcut recording idle again when it still
// holds that ticket. Always reconciles the wake listener at the end. Takes the state lock
// itself: call it with the lock released.
void activate_from_system_with_ticket(shell::Shell& shell, ActivationSource source,
                                      std::optional<WakeHandoff> handoff, std::optional<std::uint64_t> ticket);

// The start itself. Fails, in this order, with: invalid_activation_source, state_unavailable,
// not_authenticated, wake_listener_busy, stale_shortcut_activation, dictation_destination_changed,
// the destination checks (invalid_dictation_destination, dictation_test_closed,
// dictation_test_changed), stale_wake_detection, recovery_pending, recovery_text_pending,
// model_unavailable, runtime_storage_unavailable, dictation_already_active, dictation_not_ready
// and dictation_start_failed. A failure before the registration changes nothing; a failure
// after it empties the slot again. The wake pause it takes lives until it returns.
CommandResult<void> handle_dictation_start_with_handoff(const ZuvCommandRequest& request, AppState& state,
                                                        shell::Shell& shell, std::optional<WakeHandoff> handoff);

// "dictation.start": the start without a hand-off; a failure reconciles the wake listener before
// it is returned.
CommandResult<void> handle_dictation_start(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);

// The destination a request may ask for: a non-boolean "test" is invalid_dictation_destination;
// "test" true while the destination is not the test is dictation_test_closed; then, when the
// payload names a "testId", or the test is open and the request is a test or window start, the
// test identifier must be the open test's (dictation_test_changed).
CommandResult<void> ensure_requested_dictation_destination(const nlohmann::json& payload,
                                                           const nlohmann::json& snapshot);

// A test run may not start while "/recoveryText" holds a text (even an empty one):
// recovery_text_pending.
CommandResult<void> ensure_onboarding_test_can_start(const nlohmann::json& snapshot);

}  // namespace zuv::app
