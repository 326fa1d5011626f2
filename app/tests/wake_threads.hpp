// The end of a test that ran the wake-phrase listener on threads of its own.
#pragma once

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app::fixtures {

// Switches the wake phrase off, lets the listener see it, and joins every thread in `threads`
// (guarded by `mutex`), those spawned while it waits included.
inline void stop_wake_and_join(shell::Shell& shell, AppState& state, std::mutex& mutex,
                               std::vector<std::thread>& threads) {
  {
    auto inner = state.lock();
    set_value(inner->snapshot, "/settings/wakePhraseEnabled", false);
  }
  reconcile_wake(shell);
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mutex);
      if (threads.empty()) break;
      next = std::move(threads.front());
      threads.erase(threads.begin());
    }
    next.join();
  }
}

}  // namespace zuv::app::fixtures
