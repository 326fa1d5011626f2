// An in-memory global-shortcut backend for tests. It keeps the registered accelerator texts,
// records every register and unregister call in order (failed ones included), lets a test make
// the next calls fail with a chosen error, and fires presses and releases of a registered
// shortcut to the listener on the test's own thread. Accelerators are checked with
// parse_accelerator, as the real backend does. Safe to use from several threads.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zuv/platform/global_shortcut.hpp"

namespace zuv::platform {

class FakeGlobalShortcut final : public GlobalShortcutBackend {
 public:
  enum class Operation { Register, Unregister };
  struct Call {
    Operation operation;
    std::string accelerator;
    bool succeeded;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void set_listener(GlobalShortcutListener listener) override;
  PlatformResult<void> register_shortcut(std::string_view accelerator) override;
  PlatformResult<void> unregister_shortcut(std::string_view accelerator) override;

  // Queues an outcome for the next call of that operation: each queued error fails one call,
  // in the order queued; calls with nothing queued behave normally. A failed call changes
  // nothing.
  void fail_next_register(PlatformError error);
  void fail_next_unregister(PlatformError error);

  // Delivers an event of `accelerator` to the listener on this thread. False, and nothing is
  // delivered, when that text is not registered or no listener is set.
  bool fire(std::string_view accelerator, KeyState state);

  std::vector<Call> calls() const;
  // The registered accelerator texts, sorted.
  std::vector<std::string> registered() const;

 private:
  mutable std::mutex mutex_;
  GlobalShortcutListener listener_;
  std::set<std::string, std::less<>> registered_;
  std::vector<Call> calls_;
  std::deque<PlatformError> register_failures_;
  std::deque<PlatformError> unregister_failures_;
};

}  // namespace zuv::platform
