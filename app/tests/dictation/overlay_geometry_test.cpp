#include "zuv/app/dictation/overlay_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zuv::app::overlay_geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two 1920 × 1080 screens side by side, the primary on the left.
const std::vector<Rect> kTwo = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};

TEST(ChooseScreen, TheFirstRuleThatAnswersWins) {
  struct Case {
    std::string name;
    std::vector<Rect> screens;
    std::optional<Rect> anchor;
    std::optional<Point> pointer;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"anchor on the right screen beats the pointer", kTwo, Rect{2000, 100, 800, 600}, Point{10, 10}, 1},
      {"anchor mostly on the left", kTwo, Rect{1500, 100, 500, 600}, Point{3000, 10}, 0},
      {"equal overlap picks the later screen", kTwo, Rect{1820, 100, 200, 100}, Point{10, 10}, 1},
      {"equal overlap of three picks the last", {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}},
       Rect{50, 0, 200, 100}, std::nullopt, 1},
      {"no overlap falls to the pointer", kTwo, Rect{-900, -900, 100, 100}, Point{2500, 500}, 1},
      {"a touching anchor does not overlap", kTwo, Rect{3840, 0, 100, 100}, Point{100, 100}, 0},
      {"an unusable anchor falls to the pointer", kTwo, Rect{kNaN, 0, 100, 100}, Point{2500, 500}, 1},
      {"a zero-width anchor falls to the pointer", kTwo, Rect{100, 0, 0, 100}, Point{2500, 500}, 1},
      {"pointer on the shared edge belongs to the right screen", kTwo, std::nullopt, Point{1920, 500}, 1},
      {"pointer on the right edge of the last screen belongs to none", kTwo, std::nullopt, Point{3840, 500}, 0},
      {"pointer on the bottom edge belongs to none", {{0, 0, 100, 100}, {0, 100, 100, 100}}, std::nullopt,
       Point{50, 200}, 0},
      {"pointer on the top-left corner belongs to the screen", kTwo, std::nullopt, Point{1920, 0}, 1},
      {"pointer off every screen: the first", kTwo, std::nullopt, Point{-5, -5}, 0},
      {"nothing given: the first usable", {{0, 0, 0, 0}, {0, 0, kInf, 10}, {5, 5, 10, 10}}, std::nullopt,
       std::nullopt, 2},
      {"an unusable screen never wins an overlap", {{0, 0, 1000, 1000}, {0, 0, kNaN, 1000}},
       Rect{0, 0, 500, 500}, std::nullopt, 0},
      {"a pointer inside an unusable screen is skipped", {{0, 0, -10, 100}, {200, 0, 100, 100}}, std::nullopt,
       Point{-5, 50}, 1},
      {"no usable screen", {{0, 0, 0, 100}, {kNaN, 0, 10, 10}}, Rect{0, 0, 10, 10}, Point{1, 1}, std::nullopt},
      {"no screens", {}, Rect{0, 0, 10, 10}, Point{1, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_screen(c.screens, c.anchor, c.pointer), c.expected) << c.name;
  }
}

TEST(OverlayFrame, CentredAboveTheBottomOfTheWorkArea) {
  struct Case {
    std::string name;
    Rect area;
    std::optional<Rect> expected;
  };
  const std::vector<Case> cases = {
      {"ordinary work area", {0, 0, 1920, 1040}, Rect{820, 968, 280, 60}},
      {"offset second screen", {1920, 30, 1280, 994}, Rect{2420, 952, 280, 60}},
      {"70 points high: 5-point margin", {0, 0, 400, 70}, Rect{60, 5, 280, 60}},
      {"exactly 280 × 60: no margin", {10, 20, 280, 60}, Rect{10, 20, 280, 60}},
      {"84 points high: the full 12", {0, 0, 280, 84}, Rect{0, 12, 280, 60}},
      {"250 points wide", {0, 0, 250, 1000}, std::nullopt},
      {"59 points high", {0, 0, 1000, 59}, std::nullopt},
      {"not finite", {0, kNaN, 1000, 1000}, std::nullopt},
      {"infinite width", {0, 0, kInf, 1000}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_frame(c.area), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zuv::app::overlay_geometry
