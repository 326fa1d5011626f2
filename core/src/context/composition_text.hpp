// Small scalar-wise text helpers shared by the composition and recipient code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zuv/base/unicode.hpp"

namespace zuv {

// The first `max_chars` scalar values of `text` (an ill-formed sequence counts as one).
inline std::string first_scalars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) decode_next(text, i);
  return std::string(text.substr(0, i));
}

// `text` without the scalar values at both ends for which `drop` holds.
template <class Pred>
std::string_view trim_scalars(std::string_view text, Pred drop) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const auto c = decode_next(text, next);
    if (!c || !drop(*c)) break;
    i = next;
  }
  text.remove_prefix(i);
  // From the end: step back over continuation bytes to the start of the last scalar.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const auto c = decode_next(text, next);
    if (!c || next != text.size() || !drop(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace zuv
