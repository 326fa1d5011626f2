// Text positions in UTF-16 code units over UTF-8 text. Accessibility callers count UTF-16
// units; AT-SPI and our own text model count Unicode scalar values, so every position crosses
// through the text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::platform {

// The scalar values of well-formed UTF-8; nothing for anything ill-formed (overlong forms,
// surrogates, values above U+10FFFF, cut sequences).
inline std::optional<std::u32string> decode_utf8_strict(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
      len = 1;
      c = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      c = b0 & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

inline std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

inline std::int64_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// UTF-16 length of the first `chars` scalar values (all of them when beyond the end).
inline std::int64_t utf16_offset(std::u32string_view text, std::size_t chars) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < chars && i < text.size(); ++i) units += utf16_units(text[i]);
  return units;
}

// The scalar-value index at UTF-16 offset `units`; nothing when it is negative, beyond the
// end, or between the two halves of a surrogate pair.
inline std::optional<std::size_t> char_index(std::u32string_view text, std::int64_t units) {
  if (units < 0) return std::nullopt;
  std::int64_t at = 0;
  std::size_t i = 0;
  while (at < units) {
    if (i == text.size()) return std::nullopt;
    at += utf16_units(text[i]);
    ++i;
  }
  if (at != units) return std::nullopt;
  return i;
}

}  // namespace zuv::platform
