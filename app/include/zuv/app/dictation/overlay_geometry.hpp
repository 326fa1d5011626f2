// Where the dictation overlay goes: which screen the user works on, and the overlay's frame on
// that screen's work area. Plain functions over rectangles so that they can be tested without a
// display. Coordinates are points with the origin at the top left of the desktop and y growing
// downwards, as GDK reports them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace zuv::app::overlay_geometry {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // All four values finite and a width and height greater than 0.
  bool usable() const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
};

inline constexpr double kOverlayWidth = 280;
inline constexpr double kOverlayHeight = 60;
inline constexpr double kBottomMargin = 12;

// The screen the overlay belongs on, the first rule that answers winning:
// 1. a usable anchor: the usable screen sharing the largest area with it (the last of equal
//    largest areas); screens without any overlap do not count;
// 2. a pointer: the first usable screen containing it (x ≤ px < x + width, y likewise, so a
//    pointer on the right or bottom edge is outside);
// 3. the first usable screen.
// None when no screen is usable.
std::optional<std::size_t> choose_screen(std::span<const Rect> screens, const std::optional<Rect>& anchor,
                                         const std::optional<Point>& pointer);

// The overlay's frame on a work area: 280 × 60, centred horizontally, 12 points above the
// bottom edge (half the spare height when that is less). None when the area is not finite, is
// narrower than 280 or lower than 60.
std::optional<Rect> overlay_frame(const Rect& work_area);

}  // namespace zuv::app::overlay_geometry
