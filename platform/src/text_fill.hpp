// Fills the "{}" holes of a message pattern, in order; holes without a value stay as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zuv::platform {

inline std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out(pattern);
  std::size_t at = 0;
  for (const std::string_view value : values) {
    const auto hole = out.find("{}", at);
    if (hole == std::string::npos) break;
    out.replace(hole, 2, value);
    at = hole + value.size();
  }
  return out;
}

}  // namespace zuv::platform
