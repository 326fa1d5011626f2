#include "zuv/application_formatting.hpp"

#include <algorithm>
#include <array>

#include "text_scan.hpp"
#include "zuv/unicode.hpp"

namespace zuv::application_formatting {
namespace {

// The section labels of an issue, in scanning order; each canonical form is its match form
// with the first letter in upper case.
struct SectionLabel {
  std::string_view match;
  std::string_view canonical;
};

constexpr std::array<SectionLabel, 12> kSectionLabels = {{
    {"summary:", "Summary:"},
    {"title:", "Title:"},
    {"description:", "Description:"},
    {"steps:", "Steps:"},
    {"steps to reproduce:", "Steps to reproduce:"},
    {"expected:", "Expected:"},
    {"actual:", "Actual:"},
    {"impact:", "Impact:"},
    {"priority:", "Priority:"},
    {"environment:", "Environment:"},
    {"acceptance criteria:", "Acceptance criteria:"},
    {"definition of done:", "Definition of done:"},
}};

constexpr std::size_t kGreetingCommaLimit = 96;

// Space, tab, line feed, form feed and carriage return: the label and greeting layouts only
// move these.
bool is_layout_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_token_char(char32_t c) {
  return is_alphanumeric(c) || c == U'\'' || c == U'-' || c == U'_' || c == 0x2019;
}

struct LabelOccurrence {
  std::size_t start;
  std::size_t end;
  const SectionLabel* label;
};

}  // namespace

std::vector<std::string> lexical_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text_scan::next(text, i);
    if (!is_token_char(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else if (c < 0x80) {
      current.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
    } else {
      current += lower_full_scalar(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::string format_explicit_jira_sections(std::string_view text) {
  const std::string lowered = to_lower_ascii(text);
  std::vector<LabelOccurrence> found;
  for (const SectionLabel& label : kSectionLabels) {
    for (std::size_t at = lowered.find(label.match); at != std::string::npos;
         at = lowered.find(label.match, at + label.match.size())) {
      const std::size_t end = at + label.match.size();
      if ((at == 0 || is_layout_space(lowered[at - 1])) && (end == lowered.size() || is_layout_space(lowered[end]))) {
        found.push_back({at, end, &label});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const LabelOccurrence& a, const LabelOccurrence& b) { return a.start < b.start; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const LabelOccurrence& a, const LabelOccurrence& b) { return a.start == b.start; }),
              found.end());
  if (found.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size() + found.size());
  std::size_t cursor = 0;
  for (const LabelOccurrence& occurrence : found) {
    if (occurrence.start < cursor) continue;  // overlaps an earlier label
    std::size_t f = occurrence.start;
    while (f > cursor && is_layout_space(text[f - 1])) --f;
    out.append(text.substr(cursor, f - cursor));
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(occurrence.label->canonical);
    cursor = occurrence.end;
  }
  out.append(text.substr(cursor));
  return out;
}

std::string format_explicit_email_greeting(std::string_view text) {
  const std::string lowered = to_lower_ascii(text.substr(0, 6));
  static constexpr std::array<std::string_view, 3> kGreetingWords = {"hi", "hello", "dear"};
  const bool opens_with_greeting = std::any_of(kGreetingWords.begin(), kGreetingWords.end(), [&](std::string_view word) {
    return lowered.size() > word.size() && lowered.starts_with(word) &&
           (lowered[word.size()] == ' ' || lowered[word.size()] == ',');
  });
  if (!opens_with_greeting) return std::string(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || comma > kGreetingCommaLimit) return std::string(text);
  const auto greeting_tokens = lexical_tokens(text.substr(0, comma));
  if (greeting_tokens.empty() || greeting_tokens.size() > 3 ||
      std::find(kGreetingWords.begin(), kGreetingWords.end(), greeting_tokens[0]) == kGreetingWords.end()) {
    return std::string(text);
  }
  std::string body(trim_start(text.substr(comma + 1)));
  if (body.empty()) return std::string(text);

  // Capitalise the body's first word only when it is a plain lower-case word: "iPhone",
  // "x86" and "snake_case" keep their spelling.
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t at = i;
    const char32_t c = text_scan::next(body, i);
    if (!is_alphanumeric(c)) continue;
    if (c >= U'a' && c <= U'z') {
      bool plain = true;
      for (std::size_t k = i; k < body.size() && plain;) {
        const char32_t w = text_scan::next(body, k);
        if (!is_token_char(w)) break;
        plain = !is_uppercase(w) && !is_numeric(w) && w != U'_';
      }
      if (plain) body[at] = static_cast<char>(body[at] - 'a' + 'A');
    }
    break;
  }
  std::string out(text.substr(0, comma + 1));
  out += "\n\n";
  out += body;
  return out;
}

}  // namespace zuv::application_formatting
