// The state a wake-phrase listener test starts from, and the end of a test that ran the listener
// on threads of its own.
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app::fixtures {

// A signed-in account with the wake phrase available and switched on, its speech model and wake
// model expected under `dir`.
inline void set_up_wake_state(AppStateInner& inner, const std::filesystem::path& dir) {
  inner.snapshot = initial_snapshot(false, false);
  inner.secure = SecureState::create();
  inner.secure.session = session();
  set_value(inner.snapshot, "/account/authenticated", true);
  set_value(inner.snapshot, "/capabilities/wakePhraseAvailable", true);
  set_value(inner.snapshot, "/settings/wakePhraseEnabled", true);
  inner.speech_model_path = dir / "ggml-model.bin";
  inner.native = NativeRuntime::create(inner.snapshot["settings"], inner.permissions);
  inner.wake_model_dir = dir / "wake-model";
}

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
