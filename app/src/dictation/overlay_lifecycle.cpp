#include "zuv/app/dictation/overlay_lifecycle.hpp"

namespace zuv::app::overlay_lifecycle {

Visibility Lifecycle::update(std::string_view status, std::uint64_t overlay_counter, Clock::time_point now) {
  Visibility out;
  if (status == "preparing" || status == "listening" || status == "processing") {
    const bool was_shown = shown;
    shown = true;
    hide_at.reset();
    out = {true, !was_shown};
  } else if (status == "needs_attention") {
    const bool new_counter = overlay_counter != 0 && overlay_counter != attention;
    if (new_counter || shown) {
      hide_at = now + kAttentionHold;
      shown = false;
      out = {now < *hide_at, new_counter};
    } else {
      shown = false;
      out = {visible_at(now), false};
    }
  } else {
    shown = false;
    hide_at.reset();
  }
  attention = overlay_counter;
  return out;
}

bool Lifecycle::visible_at(Clock::time_point now) {
  if (hide_at && now >= *hide_at) hide_at.reset();
  return shown || hide_at.has_value();
}

}  // namespace zuv::app::overlay_lifecycle
