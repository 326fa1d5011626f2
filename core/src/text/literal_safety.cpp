#include "zuv/text/literal_safety.hpp"

#include "text_scan.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::literal_safety {
namespace {

constexpr std::string_view kTrimmed = "!\"'(),.;?";

std::string_view trim_wrapping_punctuation(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  const std::size_t last = piece.find_last_not_of(kTrimmed);
  return piece.substr(first, last - first + 1);
}

bool is_literal_word(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return true;
  if (word.size() >= 4 && word.starts_with("www.")) return true;
  if (word.find_first_of("@/\\_") != std::string_view::npos) return true;
  bool numeric = false;
  bool inner_capital = false;
  bool first = true;
  for (std::size_t i = 0; i < word.size();) {
    const char32_t c = text_scan::next(word, i);
    numeric = numeric || is_numeric(c);
    // An upper-case letter (the Uppercase property, A-Z included) after the first character.
    inner_capital = inner_capital || (!first && is_uppercase(c));
    first = false;
  }
  return numeric || inner_capital;
}

// The length of the run of backticks that starts at `at`.
std::size_t backtick_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '`') ++end;
  return end - at;
}

}  // namespace

void prose_literals(std::string_view stretch, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    const std::string_view word = trim_wrapping_punctuation(stretch.substr(start, end - start));
    if (!word.empty() && is_literal_word(word)) out.push_back(word);
  };
  for (std::size_t i = 0; i < stretch.size();) {
    const std::size_t at = i;
    if (text_scan::is_space(text_scan::next(stretch, i))) {
      take(at);
      start = i;
    }
  }
  take(stretch.size());
}

std::vector<std::string_view> literals(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t cursor = 0;
  while (cursor < text.size()) {
    const std::size_t open = text.find('`', cursor);
    if (open == std::string_view::npos) break;
    prose_literals(text.substr(cursor, open - cursor), out);
    const std::size_t width = backtick_run(text, open);
    std::size_t span_end = text.size();
    for (std::size_t at = text.find('`', open + width); at != std::string_view::npos; at = text.find('`', at)) {
      const std::size_t run = backtick_run(text, at);
      if (run == width) {
        span_end = at + run;
        break;
      }
      at += run;
    }
    out.push_back(text.substr(open, span_end - open));
    cursor = span_end;
  }
  if (cursor < text.size()) prose_literals(text.substr(cursor), out);
  return out;
}

}  // namespace zuv::literal_safety
