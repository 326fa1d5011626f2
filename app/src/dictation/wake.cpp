#include "zuv/app/dictation/wake.hpp"

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/wake_model_check.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

namespace {

bool same_flag(const std::shared_ptr<std::atomic<bool>>& a, const std::shared_ptr<std::atomic<bool>>& b) {
  return a != nullptr && a == b;
}

// stop's body, with the mutex held.
void stop_locked(wake_control::State& state) {
  state.listening = false;
  ++state.generation;
  if (state.active) state.active->cancel->store(true);
}

}  // namespace

WakePause& WakePause::operator=(WakePause&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

void WakePause::release() noexcept {
  const auto shared = std::move(shared_);
  shared_.reset();
  if (!shared) return;
  auto guard = shared->state.lock();
  if (guard.poisoned()) return;
  if (guard->pause_count > 0) --guard->pause_count;
}

std::optional<WakeTicket> WakeHost::begin(std::optional<std::string> device_id) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned() || guard->pause_count > 0) return std::nullopt;
  if (!guard->active) {
    ++guard->generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    guard->active = wake_control::Listener{device_id, cancel, guard->generation};
    guard->listening = false;
    guard->retry_not_before.reset();
    guard->retry_count = 0;
    return WakeTicket{std::move(device_id), std::move(cancel), guard->generation};
  }
  if (guard->active->device_id != device_id) {
    guard->active->cancel->store(true);
    ++guard->generation;
    shared_->changed.notify_all();
  }
  return std::nullopt;
}

void WakeHost::stop() const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return;
  stop_locked(*guard);
  shared_->changed.notify_all();
}

void WakeHost::finish(const WakeTicket& ticket) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned() || !guard->active || !same_flag(guard->active->cancel, ticket.cancel)) return;
  guard->active.reset();
  guard->listening = false;
  shared_->changed.notify_all();
}

bool WakeHost::stop_and_wait(std::chrono::milliseconds timeout) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return false;
  stop_locked(*guard);
  shared_->changed.notify_all();
  const bool gone =
      guard.wait_for(shared_->changed, timeout, [](const wake_control::State& state) { return !state.active; });
  return gone && !shared_->state.is_poisoned();
}

WakePause WakeHost::pause() const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return WakePause();
  ++guard->pause_count;
  stop_locked(*guard);
  shared_->changed.notify_all();
  return WakePause(shared_);
}

bool WakeHost::claim_detection(const WakeTicket& ticket) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned() || !ticket.cancel) return false;
  if (guard->generation != ticket.generation || ticket.cancel->load()) return false;
  ++guard->generation;
  return true;
}

bool WakeHost::mark_listening(const WakeTicket& ticket) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned() || !ticket.cancel) return false;
  if (guard->generation != ticket.generation || ticket.cancel->load() || !guard->active ||
      !same_flag(guard->active->cancel, ticket.cancel)) {
    return false;
  }
  guard->listening = true;
  return true;
}

WakePhase WakeHost::phase() const {
  auto guard = shared_->state.lock();
  if (guard.poisoned() || !guard->active) return WakePhase::Idle;
  if (guard->generation != guard->active->generation || guard->active->cancel->load()) return WakePhase::Idle;
  return guard->listening ? WakePhase::Listening : WakePhase::Starting;
}

void WakeHost::dictation_finished() const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return;
  guard->resume_not_before = std::chrono::steady_clock::now() + kWakeRestAfterDictation;
}

bool WakeHost::readiness_restored(bool ready) const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return false;
  const bool was_ready = guard->ready;
  guard->ready = ready;
  return !was_ready && ready;
}

std::uint64_t WakeHost::generation() const {
  auto guard = shared_->state.lock();
  return guard.poisoned() ? 0 : guard->generation;
}

std::optional<wake_control::State> WakeHost::inspect() const {
  auto guard = shared_->state.lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

namespace wake_runtime {

std::uint64_t now_ms() { return ms_at(std::chrono::system_clock::now()); }

std::uint64_t ms_at(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch <= std::chrono::system_clock::duration::zero()) return 0;
  // Nanosecond ticks in 64 bits cannot exceed 64 bits of milliseconds; a wider clock would have
  // to saturate here.
  static_assert(sizeof(std::chrono::system_clock::rep) <= sizeof(std::uint64_t));
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(since_epoch).count());
}

bool model_is_ready(const std::filesystem::path& dir) { return model_is_ready(dir, kWakeModelManifest); }

bool model_is_ready(const std::filesystem::path& dir, std::string_view expected_manifest, const SherpaKeywordApi& api) {
  if (!wake_model_integrity_is_valid(dir, expected_manifest)) return false;
  if (!ZuvWakeModelPaths::from_root(dir).validate()) return false;
  return SherpaZuvWakeDetector::load(dir, kZuvWakeSensitivity, api).has_value();
}

}  // namespace wake_runtime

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

}  // namespace zuv::app
