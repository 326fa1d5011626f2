// The wake-phrase listener as the application core sees it. This build starts no listener:
// reconciliation keeps it stopped, and the listener status reports what the settings and the
// host's phase say.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppStateInner;

// The listener's phase: idle (no listener), starting, or listening.
enum class WakePhase : std::uint8_t { Idle = 0, Starting = 1, Listening = 2 };

// The shared wake-listener state: a mutex and condition variable around the wake state. Created
// not listening.
class WakeHost {
 public:
  WakePhase phase() const;
  std::uint64_t generation() const;

  // Marks the listener stopped, advances the generation, sets a running listener's stop flag
  // and wakes every waiter; returns without waiting for the microphone to be released.
  static void stop(const std::shared_ptr<WakeHost>& host);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  WakePhase phase_ = WakePhase::Idle;
  std::uint64_t generation_ = 0;
  bool stop_requested_ = false;
};

// Brings the wake listener in line with the settings. Locks the managed AppState itself (so it
// must be called with that lock released); does nothing when the state is not managed or the
// lock is poisoned. No listener is ever started in this build.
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
};

// The listener's status (the caller holds the state lock): "off" unless
// "/settings/wakePhraseEnabled" is true; "error"/"listener_failed" when "/wakeError" holds a
// value; otherwise by the host's phase: idle "paused"/"runtime_unavailable", starting
// "starting", listening "listening".
WakeListenerStatus wake_listener_status(const AppStateInner& state);

}  // namespace zuv::app
