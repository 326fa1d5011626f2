// Scanning helpers shared by the text-pipeline modules (private to the core library).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/unicode.hpp"

namespace zuv::text_scan {

// The scalar at byte `i`, advancing `i` past it; an ill-formed sequence reads as U+FFFD
// (neither white space, alphanumeric nor a control character).
inline char32_t next(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  return decode_next(text, i).value_or(U'\uFFFD');
}

// is_white_space and is_alphanumeric with the ASCII answers inline: dictations are mostly
// ASCII and these run once per character of every stage.
inline bool is_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return is_white_space(c);
}

inline bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return is_alphanumeric(c);
}

// Calls `piece` with each non-empty piece between runs of Unicode white space, as views into
// `text`.
template <class F>
void for_each_piece(std::string_view text, F&& piece) {
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (is_space(next(text, i))) {
      if (in_piece) piece(text.substr(start, at - start));
      in_piece = false;
    } else if (!in_piece) {
      start = at;
      in_piece = true;
    }
  }
  if (in_piece) piece(text.substr(start));
}

inline std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::string_view p) { pieces.push_back(p); });
  return pieces;
}

// The pieces joined with single spaces.
inline std::string join_spaces(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out.append(pieces[k]);
  }
  return out;
}

// Equal after lower-casing ASCII letters only.
inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// U+0000–U+001F and U+007F–U+009F.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace zuv::text_scan
