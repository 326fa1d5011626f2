// When the dictation overlay is visible: while a dictation prepares, listens or writes, and for
// 6 s after something needs the user's attention. Time is passed in, so the rule runs against any
// monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zuv::app::overlay_lifecycle {

using Clock = std::chrono::steady_clock;

// How long "needs_attention" keeps the overlay up.
inline constexpr std::chrono::seconds kAttentionHold{6};

struct Visibility {
  bool visible = false;
  bool reposition = false;  // place it afresh rather than only keep it inside the work area
  friend bool operator==(const Visibility&, const Visibility&) = default;
};

struct Lifecycle {
  std::optional<Clock::time_point> hide_at;  // visible until then
  std::uint64_t attention = 0;               // the last overlay counter seen
  bool shown = false;                        // the last status was an active one

  // One snapshot's status and overlay counter at `now`:
  // - "preparing", "listening", "processing": visible; repositioned when not shown before;
  // - "needs_attention": after an active status or with a new non-zero counter, visible for
  //   6 s from now (repositioned only for a new counter); otherwise visible only until an
  //   earlier deadline passes;
  // - anything else: hidden, and any deadline dropped.
  // The counter is remembered in every case.
  Visibility update(std::string_view status, std::uint64_t overlay_counter, Clock::time_point now);

  // Whether the overlay should still show at `now` (an active status, or a deadline not yet
  // passed); a passed deadline is dropped.
  bool visible_at(Clock::time_point now);
};

}  // namespace zuv::app::overlay_lifecycle
