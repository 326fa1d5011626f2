// The dictation overlay: a small status window at the bottom centre of the screen the user works
// on, shown while a dictation prepares, listens or writes and for 6 s after something needs
// attention. Every emitted snapshot reaches `sync`; while the overlay shows, the watcher thread
// "zuv-overlay-layout" re-places it every 750 ms so that it follows changes of the work area.
//
// Every window and screen call runs on the shell's main thread (posted tasks); the watcher only
// sleeps, reads flags and posts. One OverlayWindow belongs to one shell (its managed state) and
// must be stopped, or destroyed, before that shell goes: its watcher and queued tasks refer to
// both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "zuv/app/dictation/overlay_geometry.hpp"
#include "zuv/app/dictation/overlay_lifecycle.hpp"
#include "zuv/base/concurrency.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app::overlay_window {

using overlay_geometry::Rect;
using overlay_lifecycle::Clock;

inline constexpr std::string_view kWatcherThreadName = "zuv-overlay-layout";
inline constexpr std::chrono::milliseconds kWatchInterval{750};

// Window errors (showing, hiding, placing). The main-thread task that meets one drops it.
inline constexpr std::string_view kShowFailed = "the overlay window could not be shown";
inline constexpr std::string_view kHideFailed = "the overlay window could not be hidden";
inline constexpr std::string_view kMoveFailed = "the overlay window could not be moved";
inline constexpr std::string_view kNoNativeWindow = "the overlay window has no native window";

using WindowResult = std::expected<void, std::string>;

// "snapshotSequence": decimal digits, optionally after one "+", fitting 64 bits; else nothing.
std::optional<std::uint64_t> parse_snapshot_sequence(const nlohmann::json& value);

// The status the overlay shows for a snapshot: "signed_out" unless "/account/authenticated" is
// true, else "status", or "ready" when that is missing or not text.
std::string overlay_status(const nlohmann::json& snapshot);

// The frame of the window "main" in points; nothing when it is missing, cannot be read (off the
// main thread) or is not usable. GDK frames are already in logical points.
std::optional<Rect> main_window_anchor(shell::Shell& shell);

class OverlayWindow {
 public:
  using Now = std::function<Clock::time_point()>;
  // Sleeps the watcher for the interval; false when it must stop at once (shutting down).
  using Sleep = std::function<bool(std::chrono::milliseconds)>;

  // The steady clock, and a sleep that `stop` interrupts.
  OverlayWindow();
  OverlayWindow(Now now, Sleep sleep);
  // stop().
  ~OverlayWindow();
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  // Any thread. Parses the snapshot's sequence and status and posts one task to the main
  // thread that applies them, unless a newer snapshot was applied first. Never fails: a bad
  // sequence, a refused post or a missing overlay window leave the overlay as it is.
  void sync(shell::Shell& shell, const nlohmann::json& frontend_snapshot, const std::optional<Rect>& anchor,
            std::uint64_t overlay_counter);

  // Main thread. Applies one status: shown and placed, kept, or hidden.
  WindowResult set_state(shell::Shell& shell, std::string_view status, const std::optional<Rect>& anchor,
                         std::uint64_t overlay_counter);
  // Main thread only (elsewhere: not placed). Moves the overlay to the bottom centre of the
  // work area of the chosen screen: with `follow`, the screen of the anchor (or else of the
  // active window), of the pointer, or the first; without, the screen it is on now. Not placed
  // when there is no screen or the work area is smaller than the overlay. An unchanged frame is
  // not set again.
  std::expected<bool, std::string> place(shell::Shell& shell, bool follow, const std::optional<Rect>& anchor);
  // Hides the overlay; a failure leaves it marked active so that the watcher tries again.
  WindowResult hide(shell::Shell& shell);
  // Starts the watcher when none runs.
  void watch_work_area(shell::Shell& shell);
  // The watcher's task on the main thread: keeps the overlay placed while it should show.
  void replace(shell::Shell& shell);

  // Ends the watcher and waits for it; later activations start none. Idempotent.
  void stop();

  // The overlay is shown and maintained.
  std::atomic<bool> ACTIVE{false};
  // A watcher thread is running.
  std::atomic<bool> WATCHING{false};
  // A re-placement task is queued on the main thread (at most one).
  std::atomic<bool> UPDATE_QUEUED{false};
  // The highest snapshot sequence applied; raised only, by compare-and-swap.
  std::atomic<std::uint64_t> OVERLAY_SNAPSHOT_ORDER{0};
  // A leaf lock, never held across a window call.
  Poisonable<overlay_lifecycle::Lifecycle> LIFECYCLE;

 private:
  bool raise_snapshot_order(std::uint64_t sequence);
  void watch(shell::Shell& shell);
  bool default_sleep(std::chrono::milliseconds interval);

  Now now_;
  Sleep sleep_;
  std::mutex thread_mutex_;  // guards watcher_ and stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

// The shell's overlay, made on first use and kept as its managed state.
std::shared_ptr<OverlayWindow> overlay_of(shell::Shell& shell);

}  // namespace zuv::app::overlay_window
