#include "zuv/base/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "zuv/base/error.hpp"

namespace zuv {
namespace {

// The scalar at `i`, advancing `i` past it; negative for an ill-formed sequence, in which
// case `i` moves past its maximal subpart.
UChar32 next_scalar(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return c;
}

bool is_white_space_scalar(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

bool is_white_space(char32_t c) {
  return c <= 0x10FFFF && is_white_space_scalar(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space_scalar(next_scalar(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forwards so ill-formed bytes are split exactly as everywhere else.
  std::size_t keep = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space_scalar(next_scalar(text, i))) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim_white_space(std::string_view text) { return trim_end(trim_start(text)); }

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_scalar(text, i);
    ++count;
  }
  return count;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    fatal("text too long for case mapping");
  }
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; nullptr would mean the process default (Turkish "I" → "ı").
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) fatal("case mapping failed");
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_scalar(text, i) < 0) return false;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const UChar32 c = next_scalar(text, i);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const UChar32 c = next_scalar(text, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buffer), length);
}

std::optional<char32_t> decode_next(std::string_view text, std::size_t& i) {
  const UChar32 c = next_scalar(text, i);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

namespace {

bool is_code_point(char32_t c) { return c <= 0x10FFFF; }

int8_t category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

// One scalar mapped by ICU in the root locale; `to_upper` picks the direction.
std::string map_scalar(char32_t c, bool to_upper) {
  std::string single;
  append_utf8(single, c);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, 4);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(single.data(), static_cast<int32_t>(single.size()));
  if (to_upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) fatal("case mapping failed");
  return out;
}

}  // namespace

// The ASCII answers are spelled out: text stages call these for every character, and most
// dictated text is ASCII.
static bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  return is_code_point(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  if (!is_code_point(c)) return false;
  const int8_t type = category(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return is_code_point(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return is_code_point(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_combining_mark(char32_t c) {
  if (c < 0x80) return false;
  if (!is_code_point(c)) return false;
  const int8_t type = category(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::string lower_full_scalar(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
  return map_scalar(c, false);
}

std::string upper_full_scalar(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c));
  return map_scalar(c, true);
}

}  // namespace zuv
