#include "zuv/platform/fake_global_shortcut.hpp"

namespace zuv::platform {

void FakeGlobalShortcut::set_listener(GlobalShortcutListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

PlatformResult<void> FakeGlobalShortcut::register_shortcut(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) {
    calls_.push_back({Operation::Register, std::string(accelerator), false});
    return std::unexpected(std::move(parsed.error()));
  }
  if (!register_failures_.empty()) {
    PlatformError error = std::move(register_failures_.front());
    register_failures_.pop_front();
    calls_.push_back({Operation::Register, std::string(accelerator), false});
    return std::unexpected(std::move(error));
  }
  registered_.emplace(accelerator);
  calls_.push_back({Operation::Register, std::string(accelerator), true});
  return {};
}

PlatformResult<void> FakeGlobalShortcut::unregister_shortcut(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) {
    calls_.push_back({Operation::Unregister, std::string(accelerator), false});
    return std::unexpected(std::move(parsed.error()));
  }
  if (!unregister_failures_.empty()) {
    PlatformError error = std::move(unregister_failures_.front());
    unregister_failures_.pop_front();
    calls_.push_back({Operation::Unregister, std::string(accelerator), false});
    return std::unexpected(std::move(error));
  }
  if (const auto it = registered_.find(accelerator); it != registered_.end()) registered_.erase(it);
  calls_.push_back({Operation::Unregister, std::string(accelerator), true});
  return {};
}

void FakeGlobalShortcut::fail_next_register(PlatformError error) {
  std::lock_guard lock(mutex_);
  register_failures_.push_back(std::move(error));
}

void FakeGlobalShortcut::fail_next_unregister(PlatformError error) {
  std::lock_guard lock(mutex_);
  unregister_failures_.push_back(std::move(error));
}

bool FakeGlobalShortcut::fire(std::string_view accelerator, KeyState state) {
  GlobalShortcutListener listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_ || !registered_.contains(accelerator)) return false;
    listener = listener_;
  }
  // Outside the lock: the listener may call back into the backend.
  listener(accelerator, state);
  return true;
}

std::vector<FakeGlobalShortcut::Call> FakeGlobalShortcut::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeGlobalShortcut::registered() const {
  std::lock_guard lock(mutex_);
  return {registered_.begin(), registered_.end()};
}

}  // namespace zuv::platform
