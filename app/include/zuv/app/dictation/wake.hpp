// The wake-phrase listener's shared state (WakeHost): whether a listener may start, the ticket
// that proves a listener current, stopping it, pausing it while a dictation takes the
// microphone, the one claim of a detection, and the rest after each dictation; also the wake
// engine's wall clock (wake_runtime::now_ms), reconciliation with the settings and the
// listener's status for the interface. The listener thread itself is in wake_listener.hpp.
//
// Lock order: the AppState lock first, then the host's mutex; the host's mutex is never held
// while the AppState lock is taken, and never taken inside the dictation host's slot mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zuv/base/concurrency.hpp"
#include "zuv/speech/wake_native.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppStateInner;

// The listener's phase: idle (no current listener), starting (current, not yet listening), or
// listening.
enum class WakePhase : std::uint8_t { Idle = 0, Starting = 1, Listening = 2 };

// How long the listener rests after a dictation before it may open the microphone again.
inline constexpr std::chrono::milliseconds kWakeRestAfterDictation{1200};

// A listener's proof of being current. Tickets are told apart by the identity of their shared
// cancel flag, never by its value.
struct WakeTicket {
  std::optional<std::string> device_id;  // none: the system's default input
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t generation = 0;
};

namespace wake_control {

struct Listener {
  std::optional<std::string> device_id;
  std::shared_ptr<std::atomic<bool>> cancel;  // also held by the listener's ticket
  std::uint64_t generation = 0;
};

struct State {
  std::optional<Listener> active;
  // Monotonic instants before which a new listener may not open the microphone (the rest after
  // a dictation) or a failed listener may not try again.
  std::optional<std::chrono::steady_clock::time_point> resume_not_before;
  std::optional<std::chrono::steady_clock::time_point> retry_not_before;
  // Moves on at every start, stop, cancellation and claimed detection: a listener or ticket of
  // an older generation is stale.
  std::uint64_t generation = 0;
  std::uint64_t pause_count = 0;  // live WakePause guards
  std::uint32_t retry_count = 0;  // 0..2, retries used by the current listener
  bool listening = false;         // the current listener opened the microphone and scores frames
  bool ready = false;             // readiness as last seen
};

struct Shared {
  Poisonable<State> state;
  std::condition_variable changed;
};

}  // namespace wake_control

class WakeHost;

// While it lives, no listener starts. Releasing it lowers the pause count by one, never below
// 0. A guard from a poisoned host is inert.
class WakePause {
 public:
  WakePause() = default;
  WakePause(WakePause&& other) noexcept : shared_(std::move(other.shared_)) {}
  WakePause& operator=(WakePause&& other) noexcept;
  WakePause(const WakePause&) = delete;
  WakePause& operator=(const WakePause&) = delete;
  ~WakePause() { release(); }

  void release() noexcept;

 private:
  friend class WakeHost;
  explicit WakePause(std::shared_ptr<wake_control::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<wake_control::Shared> shared_;
};

// The one shared state of the wake listener. Copies share it (the listener thread, the
// reconciliation, the dictation start and completion each hold one). Every operation takes the
// mutex for its whole duration; on a poisoned mutex each does nothing and answers false, none
// or Idle.
class WakeHost {
 public:
  WakeHost() : shared_(std::make_shared<wake_control::Shared>()) {}

  // A ticket for a new listener on `device_id`. None while paused. With a listener recorded for
  // another device (the default input and a named device differ) that listener is cancelled,
  // the generation moves on and waiters wake, but no ticket is issued: a later reconciliation
  // starts the new one once the old has finished. The same device: none, nothing changes.
  std::optional<WakeTicket> begin(std::optional<std::string> device_id) const;
  // Asks the current listener to stop: clears listening, moves the generation on, sets the
  // recorded listener's cancel flag, wakes waiters. The record stays until `finish`.
  void stop() const;
  // The listener thread of `ticket` is ending: removes its record (the same shared cancel flag)
  // and wakes waiters; any other ticket changes nothing.
  void finish(const WakeTicket& ticket) const;
  // stop, then waits until no listener is recorded: true when none is, false after `timeout`.
  bool stop_and_wait(std::chrono::milliseconds timeout) const;
  // Raises the pause count and stops the current listener.
  WakePause pause() const;
  // True when the ticket is still current (same generation, cancel flag clear); the generation
  // then moves on, so a ticket is claimed at most once.
  bool claim_detection(const WakeTicket& ticket) const;
  // True when the ticket is current and is the recorded listener's; sets listening.
  bool mark_listening(const WakeTicket& ticket) const;
  WakePhase phase() const;
  // Starts the rest of kWakeRestAfterDictation (monotonic).
  void dictation_finished() const;
  // Stores the readiness; true only when it changes from not ready to ready.
  bool readiness_restored(bool ready) const;

  // The generation, for observers of stops; 0 when poisoned.
  std::uint64_t generation() const;
  // A copy of the state; none when poisoned.
  std::optional<wake_control::State> inspect() const;
  // The mutex and condition variable, for the listener's rest and retry steps.
  const std::shared_ptr<wake_control::Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<wake_control::Shared> shared_;
};

namespace wake_runtime {
// Wall-clock milliseconds since the Unix epoch: 0 for a time before (or at) the epoch,
// saturating at the largest unsigned 64-bit value. Unlike unix_time_ms it may answer 0.
std::uint64_t now_ms();
std::uint64_t ms_at(std::chrono::system_clock::time_point now);

// Whether `dir` holds a usable wake model, against the manifest compiled into the program. Never
// fails: every failing step answers false.
bool model_is_ready(const std::filesystem::path& dir);
// The same check against `expected_manifest`, in order: the application's integrity check (each
// listed model file's size and SHA-256 digest, the keywords line), the model paths' validation,
// then loading the spotter through `api` at the usual sensitivity; the detector is released at
// once. Reads every model file completely: run it once per process start.
bool model_is_ready(const std::filesystem::path& dir, std::string_view expected_manifest,
                    const SherpaKeywordApi& api = SherpaKeywordApi::library());
}  // namespace wake_runtime

// Brings the wake listener in line with the settings and the blockers: clears "/wakeError"
// when readiness returns; with the wake phrase on, nothing blocking, no failure shown and a
// wake model resolved, asks the host for a listener on the selected input device and starts
// its thread (see wake_listener.hpp); otherwise stops the listener. Locks the managed AppState
// itself (so it must be called with that lock released) and emits the snapshot after unlocking
// when a listener starts; does nothing when the state is not managed or the lock is poisoned.
// Runs after every command, activation and completed dictation, each of which has already
// brought the derived fields up to date, so it recomputes them only when the listener's status
// changes.
void reconcile_wake(shell::Shell& shell);

// The wake-model directory: with an explicit directory, that directory when it holds a usable
// model, else none (no fall-back); without one, "resources/wake-model/current" under the
// resource directory when it holds a usable model. `model_is_ready` decides what is usable.
std::optional<std::filesystem::path> resolve_model_root(
    const std::optional<std::filesystem::path>& explicit_dir,
    const std::optional<std::filesystem::path>& resource_dir,
    bool (*model_is_ready)(const std::filesystem::path&));

struct WakeListenerStatus {
  std::string state;                  // "off", "paused", "error", "starting" or "listening"
  std::optional<std::string> reason;  // why it is paused or failed

  friend bool operator==(const WakeListenerStatus&, const WakeListenerStatus&) = default;
};

// The listener's status (the caller holds the state lock), the first that applies: "off"
// unless "/settings/wakePhraseEnabled" is true; "paused" with the blocker's reason
// (wake_listener_blocker); "error"/"listener_failed" when "/wakeError" holds a value; otherwise
// by the host's phase: starting "starting", listening "listening", idle
// "paused"/"runtime_unavailable".
WakeListenerStatus wake_listener_status(const AppStateInner& state);

}  // namespace zuv::app
