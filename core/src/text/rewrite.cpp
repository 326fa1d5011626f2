#include "zuv/text/rewrite.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include "text_scan.hpp"
#include "zuv/text/text.hpp"
#include "zuv/base/unicode.hpp"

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

using text_scan::next;
using text_scan::split_white_space;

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
    if (keep(next(text, i))) {
      if (!found) first = at;
      found = true;
      last_end = i;
    }
  }
  return {first, last_end};
}

using WordSet = std::unordered_set<std::string_view>;

template <std::size_t N>
WordSet word_set(const std::array<std::string_view, N>& words) {
  return WordSet(words.begin(), words.end());
}

std::vector<std::string> matching_tokens(const std::vector<std::string>& tokens, const WordSet& words) {
  std::vector<std::string> found;
  for (const auto& token : tokens) {
    if (words.contains(token)) found.push_back(token);
  }
  return found;
}

// The white-space-separated tokens of a text with their filler flags (the first token counts
// as first), computed once for the several views that need them.
struct Pieces {
  std::vector<std::string_view> tokens;
  std::vector<bool> filler;
};

Pieces split_pieces(std::string_view text);

std::string remove_fillers(const Pieces& pieces) {
  std::vector<std::string> kept;
  for (std::size_t index = 0; index < pieces.tokens.size(); ++index) {
    const std::string_view piece = pieces.tokens[index];
    if (!pieces.filler[index]) {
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

IntentSignature signature_of(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace

std::string_view token_core(std::string_view token) {
  const auto [first, last_end] = kept_span(token, [](char32_t c) { return is_alphanumeric(c) || is_apostrophe(c); });
  return token.substr(first, last_end - first);
}

std::string token_core_lower(std::string_view token) {
  const std::string_view core = token_core(token);
  // Full lower-casing of pure ASCII is ASCII lower-casing; skip ICU for the common case.
  const bool ascii = std::all_of(core.begin(), core.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? to_lower_ascii(core) : to_lower_full(core);
}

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
    const char32_t c = next(text, i);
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
  const char32_t head = next(core, i);
  if (!((head >= U'A' && head <= U'Z') || is_uppercase(head))) return false;
  while (i < core.size()) {
    const char32_t c = next(core, i);
    if (!((c >= U'a' && c <= U'z') || is_lowercase(c))) return false;
  }
  return contains(kFillerWords, to_lower_full(core));
}

namespace {

Pieces split_pieces(std::string_view text) {
  Pieces pieces{split_white_space(text), {}};
  pieces.filler.reserve(pieces.tokens.size());
  for (std::size_t index = 0; index < pieces.tokens.size(); ++index) {
    pieces.filler.push_back(is_removable_filler_surface(pieces.tokens[index], index == 0));
  }
  return pieces;
}

IntentSignature signature_of(std::string_view text, const std::vector<std::string>& tokens) {
  static const WordSet negation_words = word_set(kNegationWords);
  static const WordSet modal_words = word_set(kModalWords);
  static const WordSet constraint_words = word_set(kConstraintWords);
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
  signature.negations = matching_tokens(tokens, negation_words);
  signature.modals = matching_tokens(tokens, modal_words);
  signature.constraints = matching_tokens(tokens, constraint_words);
  return signature;
}

}  // namespace

std::string remove_fillers(std::string_view text) { return remove_fillers(split_pieces(text)); }

IntentSignature IntentSignature::from_text(std::string_view text) { return signature_of(text, lexical_tokens(text)); }

namespace {

constexpr std::size_t kSafeInsertionLimit = 32'000;

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text_scan::is_control(next(text, i))) return true;
  }
  return false;
}

// A digit token reduced to its digits and number punctuation: "$1,200." gives "$1,200",
// "(3:30pm)" gives "3:30"; nothing when no digit is left.
std::optional<std::string> normalize_numeric_token(std::string_view token) {
  std::u32string kept;
  for (std::size_t i = 0; i < token.size();) {
    const char32_t c = next(token, i);
    if (is_numeric(c) || std::u32string_view(U"$%+,-./:£€₹").find(c) != std::u32string_view::npos) kept.push_back(c);
  }
  const std::u32string_view leading = U",./:";
  const std::u32string_view trailing = U"+,-./:";
  std::size_t first = 0;
  while (first < kept.size() && leading.find(kept[first]) != std::u32string_view::npos) ++first;
  std::size_t last = kept.size();
  while (last > first && trailing.find(kept[last - 1]) != std::u32string_view::npos) --last;
  std::string anchor;
  bool has_digit = false;
  for (std::size_t i = first; i < last; ++i) {
    has_digit = has_digit || is_numeric(kept[i]);
    append_utf8(anchor, kept[i]);
  }
  if (!has_digit) return std::nullopt;
  return anchor;
}

std::vector<std::string> numeric_anchors(const Pieces& pieces) {
  std::vector<std::string> anchors;
  for (std::string_view token : pieces.tokens) {
    bool has_digit = false;
    for (std::size_t i = 0; i < token.size() && !has_digit;) has_digit = is_numeric(next(token, i));
    if (!has_digit) continue;
    if (auto anchor = normalize_numeric_token(token)) anchors.push_back(std::move(*anchor));
  }
  return anchors;
}

using Tokens = std::vector<std::string>;

bool contains_run(const Tokens& tokens, const Tokens& run) {
  return std::search(tokens.begin(), tokens.end(), run.begin(), run.end()) != tokens.end();
}

std::vector<std::string> name_tokens(std::string_view name) { return lexical_tokens(name); }

// False when a context name whose tokens the baseline contains is missing from the candidate.
bool protected_names_preserved(const Tokens& baseline, const Tokens& candidate, const ContextSnapshot& snapshot) {
  const auto preserved = [&](std::string_view name) {
    const Tokens run = name_tokens(name);
    return run.empty() || !contains_run(baseline, run) || contains_run(candidate, run);
  };
  for (const auto& hint : snapshot.entity_hints) {
    if (!preserved(hint.canonical_name)) return false;
  }
  for (const auto& term : snapshot.vocabulary_hints) {
    if (!preserved(term)) return false;
  }
  return true;
}

// The lexical tokens of every white-space-separated token that is no filler.
Tokens semantic_anchors(const Pieces& pieces) {
  Tokens anchors;
  for (std::size_t index = 0; index < pieces.tokens.size(); ++index) {
    if (pieces.filler[index]) continue;
    for (auto& token : lexical_tokens(pieces.tokens[index])) anchors.push_back(std::move(token));
  }
  return anchors;
}

Tokens removable_fillers(const Pieces& pieces) {
  Tokens fillers;
  for (std::size_t index = 0; index < pieces.tokens.size(); ++index) {
    if (pieces.filler[index]) fillers.push_back(token_core_lower(pieces.tokens[index]));
  }
  return fillers;
}

// Each filler of `fillers` matched by a distinct equal filler of `available`.
bool is_sub_multiset(Tokens fillers, Tokens available) {
  std::sort(fillers.begin(), fillers.end());
  std::sort(available.begin(), available.end());
  return std::includes(available.begin(), available.end(), fillers.begin(), fillers.end());
}

using PunctuationLayout = std::vector<std::pair<std::size_t, char32_t>>;

// Every punctuation character with the number of words that end at or before it: "Hi, there."
// gives (1, ","), (2, ".").
PunctuationLayout punctuation_layout(std::string_view text) {
  PunctuationLayout layout;
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next(text, i);
    if (is_word_char(c)) {
      in_word = true;
      continue;
    }
    if (in_word) ++words;
    in_word = false;
    if (!text_scan::is_space(c)) layout.emplace_back(words, c);
  }
  return layout;
}

bool ends_with_word_char(std::string_view text) {
  char32_t last = 0;
  for (std::size_t i = 0; i < text.size();) last = next(text, i);
  return !text.empty() && is_word_char(last);
}

// Equal layouts, or exactly one "?" added after the last word of a question without a mark.
bool punctuation_kept(std::string_view baseline, const Pieces& baseline_pieces, std::string_view candidate,
                      const Pieces& candidate_pieces, const IntentSignature& signature) {
  const PunctuationLayout before = punctuation_layout(remove_fillers(baseline_pieces));
  const std::string candidate_text = remove_fillers(candidate_pieces);
  PunctuationLayout after = punctuation_layout(candidate_text);
  if (before == after) return true;
  if (signature.kind != IntentKind::Question || !trim_end(candidate).ends_with('?')) return false;
  if (!ends_with_word_char(trim_end(baseline))) return false;
  if (after.empty() || after.back() != std::pair<std::size_t, char32_t>(lexical_tokens(candidate_text).size(), U'?')) {
    return false;
  }
  after.pop_back();
  return after == before;
}

}  // namespace

FidelityVerdict validate_fidelity(std::string_view baseline, std::string_view candidate,
                                  const ContextSnapshot& snapshot, const IntentSignature& baseline_signature) {
  FidelityVerdict verdict;
  const auto add = [&](FidelityViolation violation) { verdict.violations.push_back(violation); };
  const std::string_view trimmed = trim_white_space(candidate);
  const Pieces baseline_pieces = split_pieces(baseline);
  const Pieces candidate_pieces = split_pieces(trimmed);
  const Tokens candidate_tokens = lexical_tokens(trimmed);

  if (scalar_count(candidate) > kSafeInsertionLimit) add(FidelityViolation::TooLong);
  if (has_control_character(candidate)) add(FidelityViolation::UnsafeControlCharacter);
  if (trimmed.empty()) add(FidelityViolation::EmptyOutput);
  if (numeric_anchors(baseline_pieces) != numeric_anchors(candidate_pieces)) {
    add(FidelityViolation::NumericAnchorsChanged);
  }
  if (!protected_names_preserved(lexical_tokens(baseline), candidate_tokens, snapshot)) {
    add(FidelityViolation::ProtectedNameDropped);
  }
  if (semantic_anchors(baseline_pieces) != semantic_anchors(candidate_pieces) ||
      !is_sub_multiset(removable_fillers(candidate_pieces), removable_fillers(baseline_pieces))) {
    add(FidelityViolation::MeaningChanged);
  }
  if (!punctuation_kept(baseline, baseline_pieces, trimmed, candidate_pieces, baseline_signature)) {
    add(FidelityViolation::PunctuationChanged);
  }
  if (signature_of(trimmed, candidate_tokens) != baseline_signature) add(FidelityViolation::IntentChanged);

  verdict.accepted = verdict.violations.empty();
  return verdict;
}

Result<void> ensure_safe_baseline(std::string_view text) {
  if (scalar_count(text) > kSafeInsertionLimit) return fail(ZuvError::invalid_input(std::string(kBaselineTooLong)));
  if (has_control_character(text)) return fail(ZuvError::invalid_input(std::string(kBaselineUnsafeControl)));
  return {};
}

namespace {

struct WantedEntity {
  std::string_view type;
  bool launch = false;  // a topic whose name has the word "launch"
};

std::optional<WantedEntity> wanted_entity(std::string_view noun_core) {
  static constexpr std::array<std::string_view, 6> kTypes = {"term", "place", "topic", "project", "company", "product"};
  if (noun_core == "launch") return WantedEntity{"topic", true};
  for (std::string_view type : kTypes) {
    if (noun_core == type) return WantedEntity{type, false};
  }
  return std::nullopt;
}

bool names_a_launch(std::string_view canonical_name) {
  const std::string lowered = to_lower_full(canonical_name);
  const auto words = split_white_space(lowered);
  return std::find(words.begin(), words.end(), "launch") != words.end();
}

// The one confident entity of the wanted kind; nothing when there is none or more than one.
const ContextEntityHint* unique_entity(const ContextSnapshot& snapshot, const WantedEntity& wanted) {
  const ContextEntityHint* found = nullptr;
  for (const auto& hint : snapshot.entity_hints) {
    if (hint.entity_type != wanted.type || hint.confidence < 600) continue;
    if (wanted.launch && !names_a_launch(hint.canonical_name)) continue;
    if (found) return nullptr;
    found = &hint;
  }
  return found;
}

}  // namespace

std::string resolve_context(std::string_view text, const ContextSnapshot& snapshot) {
  const auto tokens = split_white_space(text);
  std::string out;
  const auto append = [&](std::string_view piece) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  };
  for (std::size_t i = 0; i < tokens.size();) {
    if (i + 1 < tokens.size() && trailing_punctuation(tokens[i]).empty() && leading_punctuation(tokens[i + 1]).empty()) {
      const std::string determiner = token_core_lower(tokens[i]);
      const auto wanted = wanted_entity(token_core_lower(tokens[i + 1]));
      if ((determiner == "the" || determiner == "that" || determiner == "this") && wanted) {
        if (const ContextEntityHint* entity = unique_entity(snapshot, *wanted)) {
          std::string resolved(leading_punctuation(tokens[i]));
          resolved += entity->canonical_name;
          resolved += trailing_punctuation(tokens[i + 1]);
          append(resolved);
          i += 2;
          continue;
        }
      }
    }
    append(tokens[i]);
    ++i;
  }
  return out;
}

Result<std::string> ConservativeRewriteBackend::rewrite(const RewriteRequest& request) const {
  auto candidate = text::normalize_for_context(remove_fillers(request.text), request.snapshot);
  if (!candidate) return candidate;
  const auto punctuation = request.snapshot.writing_preferences.find("punctuation");
  const bool minimal = punctuation != request.snapshot.writing_preferences.end() &&
                       text_scan::equals_ignore_ascii_case(punctuation->second, "minimal");
  const char last = candidate->empty() ? '\0' : candidate->back();
  if (request.signature.kind == IntentKind::Question && request.snapshot.domain != "software_engineering" &&
      !minimal && last != '.' && last != '!' && last != '?') {
    candidate->push_back('?');
  }
  return candidate;
}

Result<std::string> ContextualRewriteEngine::transform(std::string_view text, const ContextSnapshot& snapshot) const {
  const auto normalized = text::normalize_for_context(text, snapshot);
  if (!normalized) return normalized;
  auto baseline = text::normalize_for_context(resolve_context(*normalized, snapshot), snapshot);
  if (!baseline) return baseline;
  if (auto safe = ensure_safe_baseline(*baseline); !safe) return fail(std::move(safe.error()));

  const IntentSignature signature = IntentSignature::from_text(*baseline);
  // A backend failure is no failure of the stage: the baseline is delivered instead.
  const auto candidate = ConservativeRewriteBackend{}.rewrite({*baseline, signature, snapshot});
  if (!candidate || !validate_fidelity(*baseline, *candidate, snapshot, signature).accepted) return baseline;
  return std::string(trim_white_space(*candidate));
}

}  // namespace zuv::rewrite
