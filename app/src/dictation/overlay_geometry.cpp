#include "zuv/app/dictation/overlay_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace zuv::app::overlay_geometry {
namespace {

double overlap_area(const Rect& a, const Rect& b) {
  const double width = std::max(0.0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
  const double height = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
  return width * height;
}

bool contains(const Rect& screen, const Point& point) {
  return screen.x <= point.x && point.x < screen.x + screen.width && screen.y <= point.y &&
         point.y < screen.y + screen.height;
}

}  // namespace

bool Rect::usable() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
         height > 0;
}

std::optional<std::size_t> choose_screen(std::span<const Rect> screens, const std::optional<Rect>& anchor,
                                         const std::optional<Point>& pointer) {
  if (anchor && anchor->usable()) {
    std::optional<std::size_t> best;
    double best_area = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      if (!screens[i].usable()) continue;
      const double area = overlap_area(screens[i], *anchor);
      // ">=" so that the later of equal overlaps wins.
      if (area > 0 && area >= best_area) {
        best = i;
        best_area = area;
      }
    }
    if (best) return best;
  }
  if (pointer) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
      if (screens[i].usable() && contains(screens[i], *pointer)) return i;
    }
  }
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].usable()) return i;
  }
  return std::nullopt;
}

std::optional<Rect> overlay_frame(const Rect& work_area) {
  const Rect& a = work_area;
  if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.width) && std::isfinite(a.height))) {
    return std::nullopt;
  }
  if (!(a.width >= kOverlayWidth) || !(a.height >= kOverlayHeight)) return std::nullopt;
  const double margin = std::min((a.height - kOverlayHeight) / 2, kBottomMargin);
  return Rect{a.x + (a.width - kOverlayWidth) / 2, a.y + a.height - kOverlayHeight - margin, kOverlayWidth,
              kOverlayHeight};
}

}  // namespace zuv::app::overlay_geometry
