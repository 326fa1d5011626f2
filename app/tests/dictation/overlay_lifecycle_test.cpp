#include "zuv/app/dictation/overlay_lifecycle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::app::overlay_lifecycle {
namespace {

using namespace std::chrono_literals;

// Runs a sequence of statuses against a fixed start time; each step says when it happens.
struct Step {
  const char* status;
  std::uint64_t counter;
  std::chrono::milliseconds at;
  Visibility expected;
};

void run(const std::string& name, const std::vector<Step>& steps) {
  const Clock::time_point start = Clock::time_point() + 1h;
  Lifecycle lifecycle;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Visibility got = lifecycle.update(s.status, s.counter, start + s.at);
    EXPECT_EQ(got, s.expected) << name << ", step " << i << " (" << s.status << ")";
    EXPECT_EQ(lifecycle.attention, s.counter) << name << ", step " << i;
  }
}

TEST(OverlayLifecycle, Sequences) {
  const Visibility placed{true, true};
  const Visibility kept{true, false};
  const Visibility hidden{false, false};
  run("listening then processing: placed once, then only kept",
      {{"listening", 0, 0ms, placed}, {"processing", 0, 100ms, kept}, {"processing", 0, 900ms, kept},
       {"ready", 0, 1s, hidden}, {"preparing", 0, 2s, placed}});
  run("attention after an active status holds 6 s without repositioning",
      {{"processing", 0, 0ms, placed}, {"needs_attention", 0, 1s, kept}, {"needs_attention", 0, 6999ms, kept},
       {"needs_attention", 0, 7s, hidden}, {"needs_attention", 0, 20s, hidden}});
  run("a new counter shows and places it",
      {{"ready", 0, 0ms, hidden}, {"needs_attention", 1, 1s, placed}, {"needs_attention", 1, 2s, kept},
       {"needs_attention", 1, 7s, hidden}});
  run("the same counter twice: 6 s after the first only",
      {{"needs_attention", 3, 0ms, placed}, {"needs_attention", 3, 5s, kept}, {"needs_attention", 3, 6s, hidden},
       {"needs_attention", 3, 7s, hidden}});
  run("a counter already seen before does not show again",
      {{"needs_attention", 2, 0ms, placed}, {"ready", 2, 1s, hidden}, {"needs_attention", 2, 2s, hidden}});
  run("a raised counter restarts the 6 s",
      {{"needs_attention", 1, 0ms, placed}, {"needs_attention", 2, 5s, placed}, {"needs_attention", 2, 10s, kept},
       {"needs_attention", 2, 11s, hidden}});
  run("a zero counter alone never shows",
      {{"needs_attention", 0, 0ms, hidden}, {"needs_attention", 0, 1s, hidden}});
  run("any other status drops the deadline",
      {{"needs_attention", 5, 0ms, placed}, {"signed_out", 5, 1s, hidden}, {"needs_attention", 5, 2s, hidden}});
  run("an active status clears the deadline",
      {{"needs_attention", 5, 0ms, placed}, {"listening", 5, 1s, placed}, {"listening", 5, 30s, kept}});
}

TEST(OverlayLifecycle, VisibleAtDropsAPassedDeadline) {
  const Clock::time_point start = Clock::time_point() + 1h;
  Lifecycle lifecycle;
  EXPECT_FALSE(lifecycle.visible_at(start));
  lifecycle.update("needs_attention", 1, start);
  EXPECT_TRUE(lifecycle.visible_at(start + 5s));
  EXPECT_TRUE(lifecycle.hide_at.has_value());
  EXPECT_FALSE(lifecycle.visible_at(start + 6s));
  EXPECT_FALSE(lifecycle.hide_at.has_value());
  lifecycle.update("listening", 1, start + 7s);
  EXPECT_TRUE(lifecycle.visible_at(start + 1h));
}

}  // namespace
}  // namespace zuv::app::overlay_lifecycle
