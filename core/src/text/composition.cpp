#include "zuv/text/composition.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "text_scan.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::composition {
namespace {

using text_scan::next;
using Words = std::span<const std::string_view>;

constexpr std::uint16_t kConfidenceThreshold = 850;

constexpr std::array<std::string_view, 3> kAskPronouns = {"him", "her", "them"};
constexpr std::array<std::string_view, 8> kSubordinators = {"if",    "when",  "once",   "until",
                                                            "while", "after", "unless", "before"};
constexpr std::array<std::string_view, 8> kTimeWords = {"yet",     "now",      "today",    "later",
                                                        "tonight", "already",  "tomorrow", "yesterday"};
constexpr std::array<std::string_view, 12> kQuestionAuxiliaries = {"is",  "do",   "are",   "was",   "can",   "did",
                                                                   "were", "will", "does", "could", "would", "should"};
constexpr std::array<std::string_view, 35> kSubjectsAfterThat = {
    "i",      "we",     "he",      "it",      "i'm",    "i'd",     "you",    "she",     "i'll",
    "i've",   "we'd",   "he's",    "he'd",    "they",   "it's",    "it'd",   "we're",   "we'll",
    "we've",  "you'd",  "he'll",   "she's",   "she'd",  "it'll",   "there",  "you're",  "you'll",
    "you've", "she'll", "they'd",  "they're", "they'll", "they've", "there's", "there'll"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Unlike the rewrite views, only U+0027 counts as an apostrophe here.
std::string_view token_core(std::string_view word) {
  std::size_t first = word.size();
  std::size_t end = word.size();
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    const char32_t c = next(word, i);
    if (is_alphanumeric(c) || c == U'\'') {
      if (first == word.size()) first = at;
      end = i;
    }
  }
  return word.substr(first, end - first);
}

std::string core_lower(std::string_view word) { return to_lower_full(token_core(word)); }

bool is_sentence_punctuation(char c) { return c == '!' || c == '.' || c == ':' || c == ';' || c == '?'; }

bool ends_sentence(std::string_view word) { return !word.empty() && is_sentence_punctuation(word.back()); }

std::string join(Words words) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out += words[k];
  }
  return out;
}

std::string ensure_sentence_terminator(std::string text) {
  if (!ends_sentence(text)) text.push_back('.');
  return text;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  const auto first = decode_next(text, i);
  if (!first) return std::string(text);  // an ill-formed first byte has no case
  return upper_full_scalar(*first) + std::string(text.substr(i));
}

bool recipient_entity_is_bound(const std::vector<ContextEntityHint>& hints, const CompositionContext& composition,
                               std::string_view name) {
  if (!composition.recipient_entity_id || hints.empty()) return false;
  const std::string_view id = trim_white_space(*composition.recipient_entity_id);
  if (id.empty()) return false;
  return std::any_of(hints.begin(), hints.end(), [&](const ContextEntityHint& hint) {
    return hint.id == id && text_scan::equals_ignore_ascii_case(hint.entity_type, "person") &&
           hint.confidence >= kConfidenceThreshold &&
           text_scan::equals_ignore_ascii_case(trim_white_space(hint.canonical_name), name);
  });
}

// The index of the one acceptable "ask him/her/them if" from `start` (at least 1) on. An
// occurrence is acceptable after a sentence mark, or after a time word in a clause without a
// subordinator ("… ready today ask her if …"); two acceptable occurrences give nothing.
std::optional<std::size_t> find_ask_recipient_if(Words words, std::size_t start) {
  const std::size_t n = words.size();
  if (n < 3) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t i = start; i < n - 2; ++i) {
    if (core_lower(words[i]) != "ask" || !contains(kAskPronouns, core_lower(words[i + 1])) ||
        core_lower(words[i + 2]) != "if") {
      continue;
    }
    bool acceptable = ends_sentence(words[i - 1]);
    if (!acceptable) {
      std::size_t clause = 0;
      for (std::size_t k = i - 1; k-- > 0;) {
        if (ends_sentence(words[k])) {
          clause = k + 1;
          break;
        }
      }
      const bool subordinate = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(clause),
                                           words.begin() + static_cast<std::ptrdiff_t>(i),
                                           [](std::string_view w) { return contains(kSubordinators, core_lower(w)); });
      acceptable = !subordinate && contains(kTimeWords, core_lower(words[i - 1]));
    }
    if (!acceptable) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// "that" introducing a clause ("that I'm late"), not a determiner ("that report").
bool is_unambiguous_complementizer_that(Words words, std::size_t i) {
  return i + 1 < words.size() && core_lower(words[i]) == "that" &&
         contains(kSubjectsAfterThat, core_lower(words[i + 1]));
}

// "is the build ready" → "Is the build ready?"; "Friday works" → "Does Friday work?".
std::optional<std::string> render_embedded_yes_no_question(Words words) {
  if (words.empty()) return std::nullopt;
  if (contains(kQuestionAuxiliaries, core_lower(words[0]))) {
    std::string question = capitalize_first(join(words));
    while (!question.empty() && (question.back() == '!' || question.back() == '.' || question.back() == '?')) {
      question.pop_back();
    }
    return question + "?";
  }
  if (words.size() >= 2 && text_scan::equals_ignore_ascii_case(words.back(), "works")) {
    const std::string subject = join(words.first(words.size() - 1));
    if (!trim_white_space(subject).empty()) return "Does " + subject + " work?";
  }
  return std::nullopt;
}

std::optional<std::string> recipient_rewrite(Words words, const ContextSnapshot& snapshot) {
  if (!snapshot.composition) return std::nullopt;
  const CompositionContext& composition = *snapshot.composition;
  if (!composition.recipient_name || !composition.is_message_composition ||
      composition.recipient_confidence < kConfidenceThreshold) {
    return std::nullopt;
  }
  const std::string_view name = trim_white_space(*composition.recipient_name);
  if (name.empty() || !recipient_entity_is_bound(snapshot.entity_hints, composition, name)) return std::nullopt;

  if (words.empty() || core_lower(words[0]) != "tell") return std::nullopt;
  const auto name_words = text_scan::split_white_space(name);
  if (name_words.size() >= words.size()) return std::nullopt;
  for (std::size_t k = 1; k <= name_words.size(); ++k) {
    if (!text_scan::equals_ignore_ascii_case(token_core(words[k]), name_words[k - 1])) return std::nullopt;
  }
  std::size_t start = name_words.size() + 1;
  if (is_unambiguous_complementizer_that(words, start)) ++start;
  if (start >= words.size()) return std::nullopt;

  const auto ask = find_ask_recipient_if(words, start);
  if (!ask) return join(words.subspan(start));
  if (composition.direct_recipient_confidence < kConfidenceThreshold) return std::nullopt;
  const std::string statement(trim_white_space(join(words.subspan(start, *ask - start))));
  const Words question_words = words.subspan(*ask + 3);
  if (statement.empty() || question_words.empty()) return std::nullopt;
  const auto question = render_embedded_yes_no_question(question_words);
  if (!question) return std::nullopt;
  return ensure_sentence_terminator(statement) + " " + *question;
}

std::optional<std::string> sentence_split(Words words) {
  if (words.size() < 5 || core_lower(words[0]) != "tell") return std::nullopt;
  const auto ask = find_ask_recipient_if(words, 2);
  if (!ask || *ask < 3 || *ask + 3 >= words.size()) return std::nullopt;
  return ensure_sentence_terminator(join(words.first(*ask))) + " " +
         ensure_sentence_terminator(capitalize_first(join(words.subspan(*ask))));
}

}  // namespace

std::string IntentPreservingCompositionEngine::compile(std::string_view text, const ContextSnapshot& snapshot,
                                                       bool skip_recipient_rewrite) {
  const std::vector<std::string_view> words = text_scan::split_white_space(text);
  if (!skip_recipient_rewrite) {
    if (auto rewritten = recipient_rewrite(words, snapshot)) return std::move(*rewritten);
  }
  if (auto split = sentence_split(words)) return std::move(*split);
  return std::string(text);
}

}  // namespace zuv::composition
