#include "zuv/text/application_formatting.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "text_scan.hpp"
#include "zuv/text/rewrite.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace application_formatting {
namespace {

using List = std::initializer_list<std::string_view>;

constexpr std::size_t kSafeInsertionLimit = 32000;

constexpr std::size_t kGreetingCommaLimit = 96;

// Space, tab, line feed, form feed and carriage return: the label and greeting layouts only
// move these.
bool is_layout_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_token_char(char32_t c) {
  return text_scan::is_alnum(c) || c == U'\'' || c == U'-' || c == U'_' || c == 0x2019;
}

struct LabelOccurrence {
  std::size_t start;
  std::size_t end;
  const SectionLabel* label;
};

bool is_one_of(std::string_view word, List words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

bool preference_is(const ContextSnapshot& snapshot, std::string_view key, List values) {
  const auto value = writing_preference(snapshot, key);
  return value && is_one_of(*value, values);
}

// Control characters refused by the formatter: category Cc except the line feed.
bool has_unsafe_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text_scan::next(text, i);
    if (c != U'\n' && text_scan::is_control(c)) return true;
  }
  return false;
}

// The last scalar of a non-empty text (U+FFFD for a trailing ill-formed sequence).
char32_t last_scalar(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const char32_t c = text_scan::next(text, i);
  return i == text.size() ? c : U'\uFFFD';
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The segment after its last issue section label. Labels are scanned one after another in
// list order, each from left to right; a later-found label only moves the cut when it starts
// at or after the current cut.
std::string_view after_last_section_label(std::string_view segment) {
  const std::string lowered = to_lower_ascii(segment);
  std::optional<std::size_t> cut;
  for (const SectionLabel& label : kSectionLabels) {
    const std::string_view match = label.match;
    for (std::size_t at = lowered.find(match); at != std::string::npos; at = lowered.find(match, at + match.size())) {
      const std::size_t end = at + match.size();
      const bool bounded = (at == 0 || is_layout_space(lowered[at - 1])) &&
                           (end == lowered.size() || is_layout_space(lowered[end]));
      if (bounded && !(cut && at < *cut)) cut = end;
    }
  }
  if (!cut) return segment;
  return trim_start(segment.substr(*cut));
}

// The closing mark for the (laid-out) output, or none.
std::optional<std::string_view> closing_mark(std::string_view output, SurfaceKind surface,
                                             const ContextSnapshot& working) {
  if (!punctuation_allows_completion(working)) return std::nullopt;
  const bool marked_surface = surface == SurfaceKind::Email || surface == SurfaceKind::Tracker ||
                              surface == SurfaceKind::Document;
  const bool complete_chat = surface == SurfaceKind::Chat &&
                             preference_is(working, "punctuation", {"complete", "sentence", "standard", "full"});
  if (!marked_surface && !complete_chat) return std::nullopt;

  const std::string_view t = trim_end(output);
  if (t.empty()) return std::nullopt;
  const char32_t last = last_scalar(t);
  if (last == U'.' || last == U'?' || last == U'!') return std::nullopt;
  if (!is_alphanumeric(last) && !is_apostrophe(last)) return std::nullopt;

  std::string_view segment = t;
  if (const std::size_t paragraph = t.rfind("\n\n"); paragraph != std::string_view::npos) {
    segment = trim_start(t.substr(paragraph + 2));
  }
  if (surface == SurfaceKind::Tracker) segment = after_last_section_label(segment);

  const std::vector<std::string> tokens = lexical_tokens(segment);
  if (tokens.empty()) return std::nullopt;
  if (rewrite::IntentSignature::from_text(segment).kind == rewrite::IntentKind::Question ||
      is_strong_question_request(tokens)) {
    return "?";
  }
  if (starts_with_ambiguous_question_auxiliary(tokens)) return std::nullopt;
  return ".";
}

// The explicit layout of the surface, if it has one.
std::string explicit_layout(std::string_view text, SurfaceKind surface) {
  if (surface == SurfaceKind::Email) return format_explicit_email_greeting(text);
  if (surface == SurfaceKind::Tracker) return format_explicit_jira_sections(text);
  return std::string(text);
}

const List kDanglingLastWords = {
    "a",      "an",     "my",      "no",      "is",      "am",      "be",      "or",      "if",     "to",
    "of",     "on",     "in",      "at",      "by",      "so",      "the",     "his",     "her",    "our",
    "any",    "are",    "was",     "has",     "had",     "and",     "but",     "for",     "not",    "can",
    "your",   "some",   "each",    "such",    "were",    "have",    "been",    "then",    "than",   "that",
    "from",   "with",   "over",    "into",    "onto",    "very",    "will",    "must",    "their",  "every",
    "which",  "under",  "above",   "below",   "among",   "could",   "would",   "beside",  "behind", "across",
    "around", "toward", "should",  "another", "because", "without", "between", "beneath", "against",
    "through", "towards"};
const List kClauseJoiners = {"if",    "or",    "who",   "and",    "but",    "that",    "when",    "which",   "while",
                             "since", "until", "after", "unless", "before", "because", "whether", "although"};
const List kQuestionOpeners = {"who", "why", "how", "what", "when", "where", "which"};
const List kAuxiliaryOpeners = {"am",   "is",   "do",  "are",  "was",   "has",   "had",   "did",
                                "can",  "were", "have", "does", "will", "could", "would", "should"};
const List kSubordinateOpeners = {"if",    "unless", "before", "please",  "while",  "since",
                                  "until", "after",  "because", "whether", "although"};
const List kFiniteVerbs = {"am", "is", "are", "was", "has", "had", "were", "have"};
const List kSubjectWords = {"i", "he", "it", "we", "you", "she", "they", "this", "that", "these", "those", "there"};
const List kDeterminers = {"a",    "an",   "my",    "the",   "his",   "her",  "our",
                           "your", "this", "that",  "their", "these", "those"};
const List kSubjectBreakers = {"if", "or", "who", "and", "that", "when", "which", "because"};

constexpr std::string_view kRightQuote = "\u2019";
constexpr std::size_t kMaxClauseWords = 80;
constexpr std::size_t kMaxVerbIndex = 6;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_english(const std::optional<std::string>& language) {
  if (!language) return false;
  const std::string lowered = to_lower_ascii(*language);
  return lowered == "en" || lowered.starts_with("en-");
}

// Letters, spaces and apostrophes only, ending in a letter.
bool plain_words_only(std::string_view t) {
  if (!is_ascii_letter(t.back())) return false;
  for (std::size_t i = 0; i < t.size();) {
    if (is_ascii_letter(t[i]) || t[i] == ' ' || t[i] == '\'') {
      ++i;
    } else if (t.substr(i).starts_with(kRightQuote)) {
      i += kRightQuote.size();
    } else {
      return false;
    }
  }
  return true;
}

bool starts_or_ends_with_apostrophe(std::string_view word) {
  return word.front() == '\'' || word.back() == '\'' || word.starts_with(kRightQuote) || word.ends_with(kRightQuote);
}

bool has_inner_capital(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (is_ascii_upper(word[i])) return true;
  }
  return false;
}

// Subject, finite verb and complement of a short declarative clause.
bool complete_english_clause_mark(std::string_view t) {
  if (t.empty() || !plain_words_only(t)) return false;
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < t.size();) {
    const std::size_t end = std::min(t.find(' ', start), t.size());
    if (end > start) words.push_back(t.substr(start, end - start));
    start = end + 1;
  }
  if (words.size() < 3 || words.size() > kMaxClauseWords) return false;
  bool all_capitalised = true;
  for (std::string_view word : words) {
    if (starts_or_ends_with_apostrophe(word) || has_inner_capital(word)) return false;
    all_capitalised = all_capitalised && is_ascii_upper(word.front());
  }
  if (all_capitalised) return false;

  std::vector<std::string> w;
  w.reserve(words.size());
  for (std::string_view word : words) w.push_back(to_lower_ascii(word));
  if (is_one_of(w.back(), kDanglingLastWords)) return false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (is_one_of(w[i], kClauseJoiners)) return false;
  }
  if (is_one_of(w[0], kQuestionOpeners) || is_one_of(w[0], kAuxiliaryOpeners) || is_one_of(w[0], kSubordinateOpeners)) return false;

  std::size_t p = 0;
  while (p < w.size() && !is_one_of(w[p], kFiniteVerbs)) ++p;
  if (p == w.size() || p < 1 || p > kMaxVerbIndex || p == w.size() - 1) return false;
  if (p == 1 && !is_one_of(w[0], kSubjectWords)) return false;
  if (p >= 2 && !is_one_of(w[0], kDeterminers)) return false;
  for (std::size_t i = 1; i < p; ++i) {
    if (is_one_of(w[i], kSubjectBreakers)) return false;
  }
  return true;
}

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

std::optional<std::string> writing_preference(const ContextSnapshot& snapshot, std::string_view key) {
  for (const auto& [k, v] : snapshot.writing_preferences) {
    if (text_scan::equals_ignore_ascii_case(k, key)) return to_lower_ascii(trim_white_space(v));
  }
  return std::nullopt;
}

bool punctuation_allows_completion(const ContextSnapshot& snapshot) {
  return !preference_is(snapshot, "punctuation", {"raw", "off", "preserve", "minimal", "literal"});
}

bool is_strong_question_request(std::span<const std::string> tokens) {
  if (tokens.size() < 2) return false;
  if (is_one_of(tokens[0], {"do", "did", "does", "has", "had", "have"})) {
    return is_one_of(tokens[1], {"i", "we", "he", "it", "you", "she", "they"});
  }
  if (is_one_of(tokens[0], {"can", "will", "could", "would", "should", "is", "are", "was", "were"})) {
    return is_one_of(tokens[1],
                     {"i", "we", "he", "it", "you", "she", "they", "this", "that", "these", "those", "there"});
  }
  return false;
}

bool starts_with_ambiguous_question_auxiliary(std::span<const std::string> tokens) {
  return !tokens.empty() && is_one_of(tokens[0], {"do", "is", "can", "did", "are", "was", "has", "had", "may", "will",
                                                  "does", "were", "have", "could", "would", "might", "should"});
}

std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!text_scan::is_space(text_scan::next(text, i))) out.append(text.substr(at, i - at));
  }
  return out;
}

bool preserves_surface_content(std::string_view reference, std::string_view candidate) {
  if (lexical_tokens(reference) != lexical_tokens(candidate)) return false;
  const std::string bare_reference = without_whitespace(reference);
  const std::string bare_candidate = without_whitespace(candidate);
  if (bare_reference == bare_candidate) return true;
  const std::string_view trimmed = trim_end(reference);
  if (trimmed.empty()) return false;
  const char32_t last = last_scalar(trimmed);
  if (!is_alphanumeric(last) && !is_apostrophe(last)) return false;
  return bare_candidate == bare_reference + "." || bare_candidate == bare_reference + "?";
}

}  // namespace application_formatting

Result<std::string> SafeApplicationFormatter::format(std::string_view text, const ContextSnapshot& snapshot) {
  using namespace application_formatting;
  if (trim_white_space(text).empty()) return fail(ZuvError::invalid_input(std::string(kFormattingInputEmpty)));
  if (scalar_count(text) > kSafeInsertionLimit) {
    return fail(ZuvError::invalid_input(std::string(kFormattingInputTooLong)));
  }
  if (has_unsafe_control(text)) return fail(ZuvError::invalid_input(std::string(kFormattingInputUnsafeControl)));

  const ContextSnapshot working = ApplicationBehaviorEngine::contextualize(snapshot);
  if (ApplicationBehaviorEngine::resolve(working).literal) return std::string(text);
  const SurfaceKind surface = profile(working);

  std::string output(text);
  if (!preference_is(working, "structure", {"raw", "plain", "literal", "preserve"})) {
    output = explicit_layout(output, surface);
  }
  // The mark follows the last non-white-space character: appended after trailing white space
  // it would stand on its own (" ." or a line of its own).
  if (const auto mark = closing_mark(output, surface, working)) output.insert(trim_end(output).size(), *mark);

  if (scalar_count(output) > kSafeInsertionLimit || has_unsafe_control(output)) return std::string(text);
  if (preserves_surface_content(text, output)) return output;
  if (surface == SurfaceKind::Email || surface == SurfaceKind::Tracker) {
    if (preserves_surface_content(explicit_layout(text, surface), output)) return output;
  }
  return std::string(text);
}

SurfaceKind SafeApplicationFormatter::profile(const ContextSnapshot& snapshot) {
  return ApplicationBehaviorEngine::resolve(snapshot).surface;
}

std::string SafeApplicationFormatter::complete_in_app_prose(std::string_view text, const ContextSnapshot& snapshot) {
  using namespace application_formatting;
  const std::string unchanged(text);
  if (!is_english(snapshot.language)) return unchanged;
  if (snapshot.application_id != "com.zuv.desktop") return unchanged;
  if (snapshot.domain == "software_engineering") return unchanged;
  if (!punctuation_allows_completion(snapshot)) return unchanged;
  if (preference_is(snapshot, "transformation", {"raw", "minimal", "literal"})) return unchanged;
  if (preference_is(snapshot, "structure", {"raw", "list", "plain", "title", "literal", "heading", "bullets", "preserve"})) {
    return unchanged;
  }
  if (scalar_count(text) >= kSafeInsertionLimit) return unchanged;

  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return unchanged;
  const std::size_t end = text.find_last_not_of(' ') + 1;
  if (!complete_english_clause_mark(text.substr(first, end - first))) return unchanged;
  std::string out(text.substr(0, end));
  out += '.';
  out += text.substr(end);
  return out;
}

}  // namespace zuv
