#include "zuv/rewrite.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "zuv/unicode.hpp"

namespace zuv::rewrite {
namespace {

constexpr std::array<std::string_view, 5> kFillerWords = {"um", "uh", "hm", "erm", "hmm"};

constexpr std::array<std::string_view, 33> kNegationWords = {
    "not",    "no",      "never", "without", "cannot", "can't", "cant",  "don't", "dont",    "doesn't", "doesnt",
    "didn't", "didnt",   "won't", "wont",    "isn't",  "isnt",  "aren't", "arent", "wasn't", "wasnt",   "weren't",
    "werent", "नहीं",    "नही",   "मत",      "ना",     "न",     "nahi",  "nahin", "mat",     "na",      "naa"};

constexpr std::array<std::string_view, 19> kModalWords = {
    "can",  "cannot", "can't", "cant", "could", "should", "must",   "may",   "might", "would",
    "will", "won't",  "wont",  "need", "needs", "needed", "want",   "wants", "wanted"};

constexpr std::array<std::string_view, 33> kConstraintWords = {
    "before",    "after",     "above",    "below",     "over",      "under",     "more",    "less",  "higher",
    "lower",     "increase",  "increases", "increased", "decrease", "decreases", "decreased", "up",  "down",
    "only",      "except",    "unless",   "until",     "without",   "against",   "between", "within", "outside",
    "first",     "last",      "minimum",  "maximum",   "atleast",   "atmost"};

constexpr std::array<std::string_view, 7> kQuestionWords = {"where", "which", "what", "when", "who", "why", "how"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

char32_t next_char(std::string_view text, std::size_t& i) { return decode_next(text, i).value_or(U'\uFFFD'); }

bool is_apostrophe(char32_t c) { return c == U'\'' || c == 0x2019; }

bool is_word_char(char32_t c) {
  return is_alphanumeric(c) || is_combining_mark(c) || is_apostrophe(c) || c == U'-' || c == U'_';
}

// The byte range [first, last_end) from the first to the last character that satisfies
// `keep`; empty at the end of the text when none does.
template <class Pred>
std::pair<std::size_t, std::size_t> kept_span(std::string_view text, Pred keep) {
  std::size_t first = text.size();
  std::size_t last_end = text.size();
  bool found = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (keep(next_char(text, i))) {
      if (!found) first = at;
      found = true;
      last_end = i;
    }
  }
  return {first, last_end};
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_white_space(next_char(text, i));
    if (space && in_piece) pieces.push_back(text.substr(start, at - start));
    if (!space && !in_piece) start = at;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

template <std::size_t N>
std::vector<std::string> matching_tokens(const std::vector<std::string>& tokens,
                                         const std::array<std::string_view, N>& words) {
  std::vector<std::string> found;
  for (const auto& token : tokens) {
    if (contains(words, token)) found.push_back(token);
  }
  return found;
}

}  // namespace

std::string_view token_core(std::string_view token) {
  const auto [first, last_end] = kept_span(token, [](char32_t c) { return is_alphanumeric(c) || is_apostrophe(c); });
  return token.substr(first, last_end - first);
}

std::string token_core_lower(std::string_view token) { return to_lower_full(token_core(token)); }

std::string_view leading_punctuation(std::string_view token) {
  return token.substr(0, kept_span(token, is_alphanumeric).first);
}

std::string_view trailing_punctuation(std::string_view token) {
  const auto [first, last_end] = kept_span(token, is_alphanumeric);
  return first == token.size() ? token : token.substr(last_end);
}

std::vector<std::string> lexical_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (!is_word_char(c)) {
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

bool is_removable_filler_surface(std::string_view token, bool is_first) {
  const std::string_view core = token_core(token);
  if (core.empty()) return false;
  if (contains(kFillerWords, core)) return true;
  if (!is_first) return false;
  std::size_t i = 0;
  const char32_t head = next_char(core, i);
  if (!((head >= U'A' && head <= U'Z') || is_uppercase(head))) return false;
  while (i < core.size()) {
    const char32_t c = next_char(core, i);
    if (!((c >= U'a' && c <= U'z') || is_lowercase(c))) return false;
  }
  return contains(kFillerWords, to_lower_full(core));
}

std::string remove_fillers(std::string_view text) {
  std::vector<std::string> kept;
  const auto pieces = split_white_space(text);
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string_view piece = pieces[index];
    if (!is_removable_filler_surface(piece, index == 0)) {
      kept.emplace_back(piece);
      continue;
    }
    std::string punctuation(leading_punctuation(piece));
    punctuation += trailing_punctuation(piece);
    if (punctuation.empty()) continue;
    if (kept.empty()) {
      kept.push_back(std::move(punctuation));
    } else {
      kept.back() += punctuation;
    }
  }
  std::string out;
  for (const auto& piece : kept) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

IntentSignature IntentSignature::from_text(std::string_view text) {
  const std::vector<std::string> tokens = lexical_tokens(text);
  IntentSignature signature;
  const auto first_two = [&](std::string_view second) { return tokens.size() >= 2 && tokens[1] == second; };
  const bool polite_start =
      !tokens.empty() && (tokens[0] == "could" || tokens[0] == "would" || tokens[0] == "can") && first_two("you");
  const bool will_you = !tokens.empty() && tokens[0] == "will" && first_two("you");
  if (polite_start || will_you || std::find(tokens.begin(), tokens.end(), "please") != tokens.end()) {
    signature.kind = IntentKind::Request;
  } else if ((!tokens.empty() && contains(kQuestionWords, tokens[0])) || trim_end(text).ends_with('?')) {
    signature.kind = IntentKind::Question;
  }
  signature.negations = matching_tokens(tokens, kNegationWords);
  signature.modals = matching_tokens(tokens, kModalWords);
  signature.constraints = matching_tokens(tokens, kConstraintWords);
  return signature;
}

}  // namespace zuv::rewrite
