#include "zuv/app/dictation/overlay_window.hpp"

#include <limits>
#include <system_error>
#include <vector>

#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app::overlay_window {
namespace {

Rect to_rect(const shell::Rect& r) { return Rect{r.x, r.y, r.width, r.height}; }
shell::Rect to_shell(const Rect& r) { return shell::Rect{r.x, r.y, r.width, r.height}; }

}  // namespace

std::optional<std::uint64_t> parse_snapshot_sequence(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t out = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (out > (kMax - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

std::string overlay_status(const nlohmann::json& snapshot) {
  const nlohmann::json* authenticated = resolve_pointer(snapshot, "/account/authenticated");
  if (authenticated == nullptr || !authenticated->is_boolean() || !authenticated->get<bool>()) return "signed_out";
  const nlohmann::json* status = resolve_pointer(snapshot, "/status");
  if (status == nullptr || !status->is_string()) return "ready";
  return status->get<std::string>();
}

std::optional<Rect> main_window_anchor(shell::Shell& shell) {
  const auto frame = shell.window_frame(shell::kMainWindow);
  if (!frame) return std::nullopt;
  const Rect anchor = to_rect(*frame);
  if (!anchor.usable()) return std::nullopt;
  return anchor;
}

OverlayWindow::OverlayWindow()
    : now_([] { return Clock::now(); }), sleep_([this](std::chrono::milliseconds d) { return default_sleep(d); }) {}

OverlayWindow::OverlayWindow(Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

OverlayWindow::~OverlayWindow() { stop(); }

void OverlayWindow::stop() {
  std::thread watcher;
  {
    std::lock_guard lock(thread_mutex_);
    stopping_ = true;
    watcher = std::move(watcher_);
  }
  wake_.notify_all();
  ACTIVE = false;
  if (watcher.joinable() && watcher.get_id() != std::this_thread::get_id()) watcher.join();
  if (watcher.joinable()) watcher.detach();
}

bool OverlayWindow::default_sleep(std::chrono::milliseconds interval) {
  std::unique_lock lock(thread_mutex_);
  wake_.wait_for(lock, interval, [this] { return stopping_; });
  return !stopping_;
}

bool OverlayWindow::raise_snapshot_order(std::uint64_t sequence) {
  std::uint64_t current = OVERLAY_SNAPSHOT_ORDER.load();
  while (sequence > current) {
    if (OVERLAY_SNAPSHOT_ORDER.compare_exchange_weak(current, sequence)) return true;
  }
  return false;
}

void OverlayWindow::sync(shell::Shell& shell, const nlohmann::json& frontend_snapshot,
                         const std::optional<Rect>& anchor, std::uint64_t overlay_counter) {
  const auto found = frontend_snapshot.is_object() ? frontend_snapshot.find("snapshotSequence")
                                                   : frontend_snapshot.end();
  if (found == frontend_snapshot.end()) return;
  const auto sequence = parse_snapshot_sequence(*found);
  if (!sequence) return;
  std::string status = overlay_status(frontend_snapshot);
  (void)shell.post_to_main([this, &shell, status = std::move(status), sequence = *sequence, anchor, overlay_counter] {
    if (!shell.has_window(shell::kOverlayWindow)) return;
    // Tasks may run in another order than their snapshots were made: never step back.
    if (!raise_snapshot_order(sequence)) return;
    (void)set_state(shell, status, anchor, overlay_counter);
  });
}

WindowResult OverlayWindow::set_state(shell::Shell& shell, std::string_view status, const std::optional<Rect>& anchor,
                                      std::uint64_t overlay_counter) {
  overlay_lifecycle::Visibility visibility;
  bool poisoned = false;
  {
    // A leaf lock: released before any window call.
    auto lifecycle = LIFECYCLE.lock();
    poisoned = lifecycle.poisoned();
    if (!poisoned) visibility = lifecycle->update(status, overlay_counter, now_());
  }
  if (poisoned || !visibility.visible) return hide(shell);
  auto placed = place(shell, !ACTIVE.load() || visibility.reposition, anchor);
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (!*placed) return hide(shell);
  if (!shell.show_window(shell::kOverlayWindow)) return std::unexpected(std::string(kShowFailed));
  ACTIVE = true;
  watch_work_area(shell);
  return {};
}

std::expected<bool, std::string> OverlayWindow::place(shell::Shell& shell, bool follow,
                                                      const std::optional<Rect>& anchor) {
  if (!shell.on_main_thread()) return false;
  const std::vector<shell::Monitor> monitors = shell.monitors();
  if (monitors.empty()) return false;
  std::vector<Rect> screens;
  screens.reserve(monitors.size());
  for (const shell::Monitor& monitor : monitors) screens.push_back(to_rect(monitor.frame));

  const auto own = shell.window_frame(shell::kOverlayWindow);
  if (!own) return std::unexpected(std::string(kNoNativeWindow));
  std::optional<Rect> anchor_rect;
  if (!follow) {
    anchor_rect = to_rect(*own);
  } else if (anchor) {
    anchor_rect = anchor;
  } else if (const auto active = shell.active_window_frame()) {
    anchor_rect = to_rect(*active);
  }
  std::optional<overlay_geometry::Point> pointer;
  if (const auto p = shell.pointer_position()) pointer = overlay_geometry::Point{p->x, p->y};

  const auto screen = overlay_geometry::choose_screen(screens, anchor_rect, pointer);
  if (!screen) return false;
  const auto frame = overlay_geometry::overlay_frame(to_rect(monitors[*screen].work_area));
  if (!frame) return false;
  if (!(to_rect(*own) == *frame) && !shell.set_window_frame(shell::kOverlayWindow, to_shell(*frame))) {
    return std::unexpected(std::string(kMoveFailed));
  }
  return true;
}

WindowResult OverlayWindow::hide(shell::Shell& shell) {
  if (shell.hide_window(shell::kOverlayWindow)) {
    ACTIVE = false;
    return {};
  }
  ACTIVE = true;
  watch_work_area(shell);
  return std::unexpected(std::string(kHideFailed));
}

void OverlayWindow::watch_work_area(shell::Shell& shell) {
  bool idle = false;
  if (!WATCHING.compare_exchange_strong(idle, true)) return;
  std::lock_guard lock(thread_mutex_);
  if (stopping_) {
    WATCHING = false;
    return;
  }
  // A previous watcher has left its loop (it cleared WATCHING); it ends at once.
  if (watcher_.joinable()) watcher_.join();
  try {
    watcher_ = std::thread([this, &shell] { watch(shell); });
  } catch (const std::system_error&) {
    WATCHING = false;
  }
}

void OverlayWindow::watch(shell::Shell& shell) {
  set_thread_name(kWatcherThreadName);
  while (true) {
    while (ACTIVE.load()) {
      if (!sleep_(kWatchInterval)) {
        WATCHING = false;
        return;
      }
      if (!ACTIVE.load()) break;
      bool queued = false;
      if (UPDATE_QUEUED.compare_exchange_strong(queued, true)) {
        if (!shell.post_to_main([this, &shell] { replace(shell); })) {
          UPDATE_QUEUED = false;
          ACTIVE = false;
          break;
        }
      }
    }
    WATCHING = false;
    // Activated again while this watcher was ending: it carries on as the new watcher, unless
    // another one has been started meanwhile.
    bool idle = false;
    if (!ACTIVE.load() || !WATCHING.compare_exchange_strong(idle, true)) return;
  }
}

void OverlayWindow::replace(shell::Shell& shell) {
  UPDATE_QUEUED = false;
  if (!ACTIVE.load()) return;
  if (!shell.has_window(shell::kOverlayWindow)) {
    ACTIVE = false;
    return;
  }
  bool visible = false;
  {
    auto lifecycle = LIFECYCLE.lock();
    visible = !lifecycle.poisoned() && lifecycle->visible_at(now_());
  }
  if (!visible) {
    (void)hide(shell);
    return;
  }
  const auto placed = place(shell, false, std::nullopt);
  if (placed && !*placed) (void)hide(shell);
}

std::shared_ptr<OverlayWindow> overlay_of(shell::Shell& shell) {
  if (auto existing = shell.state<OverlayWindow>()) return existing;
  shell.manage(std::make_shared<OverlayWindow>());
  return shell.state<OverlayWindow>();
}

}  // namespace zuv::app::overlay_window
