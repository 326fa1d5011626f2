#include "zuv/app/dictation/wake.hpp"

#include "zuv/app/core/app_state.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

WakePhase WakeHost::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::uint64_t WakeHost::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WakeHost::stop(const std::shared_ptr<WakeHost>& host) {
  if (!host) return;
  std::lock_guard lock(host->mutex_);
  host->phase_ = WakePhase::Idle;
  ++host->generation_;
  host->stop_requested_ = true;
  host->changed_.notify_all();
}

void reconcile_wake(shell::Shell& shell) {
  const auto state = shell.state<AppState>();
  if (!state) return;
  auto guard = state->lock();
  if (guard.poisoned()) return;
  // No listener is started in this build, so there is nothing to bring in line.
}

std::optional<std::filesystem::path> resolve_model_root(const std::optional<std::filesystem::path>& explicit_dir,
                                                        const std::optional<std::filesystem::path>& resource_dir,
                                                        bool (*model_is_ready)(const std::filesystem::path&)) {
  if (explicit_dir) {
    if (model_is_ready(*explicit_dir)) return explicit_dir;
    return std::nullopt;
  }
  if (!resource_dir) return std::nullopt;
  std::filesystem::path candidate = *resource_dir / "resources" / "wake-model" / "current";
  if (model_is_ready(candidate)) return candidate;
  return std::nullopt;
}

WakeListenerStatus wake_listener_status(const AppStateInner& state) {
  const nlohmann::json* enabled = resolve_pointer(state.snapshot, "/settings/wakePhraseEnabled");
  if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) return {"off", std::nullopt};
  const nlohmann::json* error = resolve_pointer(state.snapshot, "/wakeError");
  if (error != nullptr && !error->is_null()) return {"error", "listener_failed"};
  switch (state.wake ? state.wake->phase() : WakePhase::Idle) {
    case WakePhase::Idle:
      return {"paused", "runtime_unavailable"};
    case WakePhase::Starting:
      return {"starting", std::nullopt};
    case WakePhase::Listening:
      break;
  }
  return {"listening", std::nullopt};
}

}  // namespace zuv::app
