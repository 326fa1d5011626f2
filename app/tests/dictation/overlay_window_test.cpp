// The overlay window on a headless shell: snapshot parsing and ordering, placement through the
// shell's screens, failures of the window calls, and the watcher with a sleep the test steps.
#include "zuv/app/dictation/overlay_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app::overlay_window {
namespace {

using namespace std::chrono_literals;
using shell::HeadlessShell;
using shell::kOverlayWindow;
using shell::Monitor;

TEST(SnapshotSequence, OnlyUnsigned64BitDecimalText) {
  const std::vector<std::pair<nlohmann::json, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {42, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_snapshot_sequence(value), expected) << value.dump();
  }
}

TEST(OverlayStatus, SignedOutUnlessAuthenticatedAndReadyWithoutAStatus) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"account", {{"authenticated", true}}}, {"status", "listening"}}, "listening"},
      {{{"account", {{"authenticated", true}}}}, "ready"},
      {{{"account", {{"authenticated", true}}}, {"status", 3}}, "ready"},
      {{{"account", {{"authenticated", false}}}, {"status", "listening"}}, "signed_out"},
      {{{"account", {{"authenticated", "true"}}}, {"status", "listening"}}, "signed_out"},
      {{{"status", "processing"}}, "signed_out"},
  };
  for (const auto& [snapshot, expected] : cases) EXPECT_EQ(overlay_status(snapshot), expected) << snapshot.dump();
}

// A sleep the test steps: each call waits for one tick; finish() ends every wait with "stop".
class Ticks {
 public:
  bool sleep(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    asked_.push_back(interval);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ticks_ > 0 || finished_; });
    if (finished_) return false;
    --ticks_;
    return true;
  }
  void tick() {
    std::lock_guard lock(mutex_);
    ++ticks_;
    changed_.notify_all();
  }
  // Waits until `count` sleeps have begun in all.
  bool wait_entered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entered_ >= count; });
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  std::vector<std::chrono::milliseconds> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ticks_ = 0;
  int entered_ = 0;
  bool finished_ = false;
  std::vector<std::chrono::milliseconds> asked_;
};

// Two 1920 × 1080 monitors side by side, the primary on the left, each with a 40-point panel at
// the bottom of its work area.
std::vector<Monitor> two_monitors() {
  return {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}, Monitor{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1}};
}
const shell::Rect kOnLeft{820, 968, 280, 60};
const shell::Rect kOnRight{2740, 968, 280, 60};

bool waits_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class OverlayWindowTest : public testing::Test {
 protected:
  OverlayWindowTest() : shell_(shell::build_context()) {
    shell_.set_monitors(two_monitors());
    shell_.set_pointer_position(shell::Point{100, 100});
  }
  ~OverlayWindowTest() override {
    ticks_.finish();
    overlay_.stop();
  }

  // One snapshot, as emit_snapshot hands it over, applied on the main loop.
  void sync(std::uint64_t sequence, std::string status, std::optional<Rect> anchor = std::nullopt,
            std::uint64_t counter = 0) {
    overlay_.sync(shell_, snapshot(sequence, std::move(status)), anchor, counter);
  }
  static nlohmann::json snapshot(std::uint64_t sequence, std::string status) {
    return {{"snapshotSequence", std::to_string(sequence)},
            {"account", {{"authenticated", true}}},
            {"status", std::move(status)}};
  }
  bool visible() { return shell_.is_window_visible(kOverlayWindow); }
  shell::Rect frame() { return shell_.window_frame(kOverlayWindow).value_or(shell::Rect{}); }

  HeadlessShell shell_;
  Ticks ticks_;
  Clock::time_point now_ = Clock::time_point() + 1h;
  OverlayWindow overlay_{[this] { return now_; }, [this](std::chrono::milliseconds d) { return ticks_.sleep(d); }};
};

TEST_F(OverlayWindowTest, ABadSequenceChangesNothing) {
  for (const nlohmann::json& sequence : {nlohmann::json("-3"), nlohmann::json("+"), nlohmann::json(""),
                                         nlohmann::json("18446744073709551616"), nlohmann::json(7)}) {
    nlohmann::json s = snapshot(0, "listening");
    s["snapshotSequence"] = sequence;
    overlay_.sync(shell_, s, std::nullopt, 0);
    EXPECT_EQ(shell_.run_pending(), 0u) << sequence.dump();
  }
  nlohmann::json missing = snapshot(0, "listening");
  missing.erase("snapshotSequence");
  overlay_.sync(shell_, missing, std::nullopt, 0);
  EXPECT_EQ(shell_.run_pending(), 0u);
  EXPECT_FALSE(visible());
  EXPECT_EQ(overlay_.OVERLAY_SNAPSHOT_ORDER.load(), 0u);
}

TEST_F(OverlayWindowTest, ALateTaskForAnOlderSnapshotIsIgnored) {
  sync(10, "listening", Rect{2000, 100, 600, 400});
  sync(9, "ready");
  sync(10, "ready");  // the same sequence again is not newer either
  shell_.run_pending();
  EXPECT_TRUE(visible());
  EXPECT_EQ(frame(), kOnRight);
  EXPECT_EQ(overlay_.OVERLAY_SNAPSHOT_ORDER.load(), 10u);
  sync(11, "ready");
  shell_.run_pending();
  EXPECT_FALSE(visible());
  EXPECT_FALSE(overlay_.ACTIVE.load());
  EXPECT_EQ(overlay_.OVERLAY_SNAPSHOT_ORDER.load(), 11u);
}

TEST_F(OverlayWindowTest, SignedOutHidesWhateverTheStatus) {
  sync(1, "listening");
  shell_.run_pending();
  ASSERT_TRUE(visible());
  nlohmann::json signed_out = snapshot(2, "listening");
  signed_out["account"]["authenticated"] = false;
  overlay_.sync(shell_, signed_out, std::nullopt, 0);
  shell_.run_pending();
  EXPECT_FALSE(visible());
}

TEST_F(OverlayWindowTest, PlacedOnTheScreenOfTheAnchorTheActiveWindowOrThePointer) {
  struct Case {
    const char* name;
    std::optional<Rect> anchor;
    std::optional<shell::Rect> active_window;
    std::optional<shell::Point> pointer;
    shell::Rect expected;
  };
  const std::vector<Case> cases = {
      {"the anchor", Rect{2000, 100, 600, 400}, shell::Rect{10, 10, 500, 500}, shell::Point{10, 10}, kOnRight},
      {"the active window without an anchor", std::nullopt, shell::Rect{2100, 10, 500, 500}, shell::Point{10, 10},
       kOnRight},
      {"the pointer", std::nullopt, std::nullopt, shell::Point{3000, 500}, kOnRight},
      {"the pointer on the far right edge: the first screen", std::nullopt, std::nullopt, shell::Point{3840, 500},
       kOnLeft},
      {"nothing: the first screen", std::nullopt, std::nullopt, std::nullopt, kOnLeft},
  };
  std::uint64_t sequence = 0;
  for (const Case& c : cases) {
    shell_.set_active_window_frame(c.active_window);
    shell_.set_pointer_position(c.pointer);
    sync(++sequence, "listening", c.anchor);
    shell_.run_pending();
    EXPECT_TRUE(visible()) << c.name;
    EXPECT_EQ(frame(), c.expected) << c.name;
    sync(++sequence, "ready");
    shell_.run_pending();
  }
}

TEST_F(OverlayWindowTest, AnActiveOverlayIsOnlyKeptInItsWorkArea) {
  sync(1, "listening", Rect{2000, 100, 600, 400});
  shell_.run_pending();
  ASSERT_EQ(frame(), kOnRight);
  const std::size_t moves = shell_.frame_changes();
  // A later anchor on the other screen does not move it: it stays on its own screen.
  sync(2, "processing", Rect{0, 0, 600, 400});
  shell_.run_pending();
  EXPECT_EQ(frame(), kOnRight);
  EXPECT_EQ(shell_.frame_changes(), moves) << "an unchanged frame is not set again";
  // Its work area shrinks (a taller panel): it follows.
  shell_.set_monitors({two_monitors()[0], Monitor{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1000}, 1}});
  sync(3, "processing", Rect{0, 0, 600, 400});
  shell_.run_pending();
  EXPECT_EQ(frame(), (shell::Rect{2740, 928, 280, 60}));
}

TEST_F(OverlayWindowTest, AWorkAreaTooSmallHidesTheOverlay) {
  shell_.set_monitors({Monitor{{0, 0, 250, 1000}, {0, 0, 250, 1000}, 1}});
  sync(1, "listening");
  shell_.run_pending();
  EXPECT_FALSE(visible());
  EXPECT_FALSE(overlay_.ACTIVE.load());
  EXPECT_EQ(shell_.frame_changes(), 0u);

  shell_.set_monitors({Monitor{{0, 0, 400, 70}, {0, 0, 400, 70}, 1}});
  sync(2, "processing");
  shell_.run_pending();
  EXPECT_TRUE(visible());
  EXPECT_EQ(frame(), (shell::Rect{60, 5, 280, 60})) << "a 70-point-high area leaves a 5-point margin";

  shell_.set_monitors({});
  EXPECT_EQ(overlay_.place(shell_, true, std::nullopt), false);
  sync(3, "processing");
  shell_.run_pending();
  EXPECT_FALSE(visible()) << "without a screen the overlay cannot be placed";
  EXPECT_FALSE(overlay_.ACTIVE.load());
}

TEST_F(OverlayWindowTest, PlaceRefusesOtherThreads) {
  std::optional<std::expected<bool, std::string>> placed;
  std::thread([&] { placed = overlay_.place(shell_, true, std::nullopt); }).join();
  ASSERT_TRUE(placed && placed->has_value());
  EXPECT_FALSE(**placed);
  EXPECT_EQ(shell_.frame_changes(), 0u);
}

TEST_F(OverlayWindowTest, AttentionShowsForSixSeconds) {
  sync(1, "needs_attention", std::nullopt, 1);
  shell_.run_pending();
  EXPECT_TRUE(visible());
  now_ += 5s;
  sync(2, "needs_attention", std::nullopt, 1);
  shell_.run_pending();
  EXPECT_TRUE(visible());
  now_ += 1s;
  sync(3, "needs_attention", std::nullopt, 1);
  shell_.run_pending();
  EXPECT_FALSE(visible());
}

TEST_F(OverlayWindowTest, WindowFailures) {
  // Moving fails: reported, nothing shown.
  shell_.fail_window_calls(true);
  const auto moved = overlay_.set_state(shell_, "listening", Rect{0, 0, 10, 10}, 0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kMoveFailed);
  EXPECT_FALSE(overlay_.ACTIVE.load());
  // Already in place, showing fails: reported, and the overlay is not marked active.
  shell_.fail_window_calls(false);
  ASSERT_TRUE(shell_.set_window_frame(kOverlayWindow, kOnLeft));
  shell_.fail_window_calls(true);
  const auto shown = overlay_.set_state(shell_, "listening", Rect{0, 0, 10, 10}, 0);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), kShowFailed);
  EXPECT_FALSE(overlay_.ACTIVE.load());
  EXPECT_FALSE(overlay_.WATCHING.load());

  // Hiding fails: reported, the overlay stays marked active and the watcher starts to retry.
  const auto hidden = overlay_.set_state(shell_, "ready", std::nullopt, 0);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), kHideFailed);
  EXPECT_TRUE(overlay_.ACTIVE.load());
  EXPECT_TRUE(overlay_.WATCHING.load());
  ASSERT_TRUE(ticks_.wait_entered(1));
  // The window system recovers; the watcher's next round hides it.
  shell_.fail_window_calls(false);
  ticks_.tick();
  ASSERT_TRUE(shell_.run_until([&] { return !overlay_.ACTIVE.load(); }, 5s));
  EXPECT_FALSE(visible());
  ticks_.tick();
  EXPECT_TRUE(waits_for([&] { return !overlay_.WATCHING.load(); }));
}

TEST_F(OverlayWindowTest, APoisonedLifecycleHidesTheOverlay) {
  ASSERT_TRUE(overlay_.set_state(shell_, "listening", std::nullopt, 0));
  ASSERT_TRUE(visible());
  try {
    auto lifecycle = overlay_.LIFECYCLE.lock();
    throw std::runtime_error("a holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(overlay_.LIFECYCLE.is_poisoned());
  EXPECT_TRUE(overlay_.set_state(shell_, "listening", std::nullopt, 0));
  EXPECT_FALSE(visible());
  EXPECT_FALSE(overlay_.ACTIVE.load());
}

TEST_F(OverlayWindowTest, AMissingOverlayWindowEndsTheTaskSilently) {
  shell::AppContext context = shell::build_context();
  std::erase_if(context.windows, [](const shell::WindowConfig& w) { return w.label == kOverlayWindow; });
  HeadlessShell bare(std::move(context));
  OverlayWindow overlay;
  overlay.sync(bare, snapshot(5, "listening"), std::nullopt, 0);
  EXPECT_EQ(bare.run_pending(), 1u);
  EXPECT_EQ(overlay.OVERLAY_SNAPSHOT_ORDER.load(), 0u);
  EXPECT_FALSE(overlay.ACTIVE.load());
  EXPECT_FALSE(overlay.WATCHING.load());
}

TEST_F(OverlayWindowTest, TheWatcherRePlacesWhileActiveAndStopsWhenHidden) {
  sync(1, "listening", Rect{2000, 100, 600, 400});
  shell_.run_pending();
  ASSERT_TRUE(overlay_.ACTIVE.load());
  ASSERT_TRUE(overlay_.WATCHING.load());
  ASSERT_TRUE(ticks_.wait_entered(1));

  // A second activation starts no second watcher.
  sync(2, "processing");
  shell_.run_pending();
  EXPECT_EQ(ticks_.entered(), 1);

  // Two rounds before the main thread runs: one re-placement queued, not two.
  shell_.set_monitors({two_monitors()[0], Monitor{{1920, 0, 1920, 1080}, {1920, 30, 1920, 950}, 1}});
  ticks_.tick();
  ASSERT_TRUE(ticks_.wait_entered(2));
  ticks_.tick();
  ASSERT_TRUE(ticks_.wait_entered(3));
  EXPECT_TRUE(overlay_.UPDATE_QUEUED.load());
  EXPECT_EQ(shell_.run_pending(), 1u);
  EXPECT_FALSE(overlay_.UPDATE_QUEUED.load());
  EXPECT_EQ(frame(), (shell::Rect{2740, 908, 280, 60})) << "it follows its screen's new work area";
  for (const auto interval : ticks_.asked()) EXPECT_EQ(interval, 750ms);

  // Hidden: the watcher ends at its next wake-up.
  sync(3, "ready");
  shell_.run_pending();
  EXPECT_FALSE(visible());
  EXPECT_TRUE(overlay_.WATCHING.load());
  ticks_.tick();
  ASSERT_TRUE(waits_for([&] { return !overlay_.WATCHING.load(); }));
  EXPECT_EQ(shell_.run_pending(), 0u);

  // Activated again: a new watcher.
  sync(4, "listening");
  shell_.run_pending();
  EXPECT_TRUE(overlay_.WATCHING.load());
  ASSERT_TRUE(ticks_.wait_entered(4));
}

TEST_F(OverlayWindowTest, ActivatedAgainBeforeTheWatcherWakesItCarriesOn) {
  sync(1, "listening");
  shell_.run_pending();
  ASSERT_TRUE(ticks_.wait_entered(1));
  sync(2, "ready");
  shell_.run_pending();
  ASSERT_FALSE(overlay_.ACTIVE.load());
  sync(3, "listening");
  shell_.run_pending();
  ASSERT_TRUE(overlay_.ACTIVE.load());
  ticks_.tick();
  ASSERT_TRUE(ticks_.wait_entered(2)) << "the same watcher keeps going";
  EXPECT_TRUE(overlay_.WATCHING.load());
  EXPECT_EQ(shell_.run_pending(), 1u);
  EXPECT_TRUE(visible());
}

TEST_F(OverlayWindowTest, ARefusedPostEndsTheWatcher) {
  sync(1, "listening");
  shell_.run_pending();
  ASSERT_TRUE(ticks_.wait_entered(1));
  shell_.refuse_next_post();
  ticks_.tick();
  ASSERT_TRUE(waits_for([&] { return !overlay_.WATCHING.load(); }));
  EXPECT_FALSE(overlay_.ACTIVE.load());
  EXPECT_FALSE(overlay_.UPDATE_QUEUED.load());
}

TEST(MainWindowAnchor, TheMainWindowsFrameOnTheMainThreadOnly) {
  HeadlessShell shell(shell::build_context());
  const auto frame = shell.window_frame(shell::kMainWindow);
  ASSERT_TRUE(frame);
  EXPECT_EQ(main_window_anchor(shell), (Rect{frame->x, frame->y, frame->width, frame->height}));
  std::optional<Rect> elsewhere = Rect{1, 1, 1, 1};
  std::thread([&] { elsewhere = main_window_anchor(shell); }).join();
  EXPECT_FALSE(elsewhere);
  ASSERT_TRUE(shell.set_window_frame(shell::kMainWindow, shell::Rect{5, 5, 0, 400}));
  EXPECT_FALSE(main_window_anchor(shell));
}

// The real path: every emitted snapshot reaches the shell's own overlay.
class OverlayThroughEmission : public fixtures::AppFixture {
 protected:
  ~OverlayThroughEmission() override {
    if (auto overlay = shell_.state<OverlayWindow>()) overlay->stop();
  }
};

TEST_F(OverlayThroughEmission, AnEmittedSnapshotShowsAndHidesTheOverlay) {
  shell_.set_monitors(two_monitors());
  {
    auto inner = lock();
    set_value(inner->snapshot, "/account/authenticated", true);
    set_value(inner->snapshot, "/status", "listening");
    inner->overlay_placement = OverlayPlacement{2500, 200, 400, 300};
  }
  emit_snapshot(shell_);
  shell_.run_pending();
  EXPECT_TRUE(shell_.is_window_visible(kOverlayWindow));
  EXPECT_EQ(shell_.window_frame(kOverlayWindow), kOnRight);
  EXPECT_FALSE(shell_.focused_window() == std::optional<std::string>(std::string(kOverlayWindow)));

  put("/status", "ready");
  emit_snapshot(shell_);
  shell_.run_pending();
  EXPECT_FALSE(shell_.is_window_visible(kOverlayWindow));
}

}  // namespace
}  // namespace zuv::app::overlay_window
