// The views through which the contextual rewrite looks at text: token cores and the
// punctuation around them, lexical tokens, hesitation fillers and the intent signature of a
// sentence.
//
// Character classes of this module (all Unicode-aware):
// - alphanumeric: the Alphabetic property or general category Nd, Nl, No;
// - word character: alphanumeric, a combining mark (Mn, Mc, Me), "'", U+2019, "-" or "_";
// - white space: the White_Space property.
// Text is UTF-8; an ill-formed sequence is read as U+FFFD (neither alphanumeric nor a word
// character) and copied unchanged where a function returns a slice of its input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv::rewrite {

// The token without the characters at both ends that are neither alphanumeric nor an
// apostrophe ("'" or U+2019); inner characters stay. "(don't)" gives "don't", "--" gives "".
std::string_view token_core(std::string_view token);

// token_core, lower-cased with the full Unicode mapping (a final sigma becomes "ς").
std::string token_core_lower(std::string_view token);

// The characters before the first / after the last alphanumeric character: empty when the
// token starts / ends with one, the whole token when it has none.
std::string_view leading_punctuation(std::string_view token);
std::string_view trailing_punctuation(std::string_view token);

// The maximal runs of word characters, each character lower-cased on its own with the full
// mapping. "Can't we re-check it?" gives "can't", "we", "re-check", "it".
std::vector<std::string> lexical_tokens(std::string_view text);

// Whether a white-space-separated token is a hesitation filler that may be dropped: its core
// is exactly "um", "uh", "hm", "erm" or "hmm", or — for the first token of a text only — one
// of them with just the first letter in upper case ("Um,").
bool is_removable_filler_surface(std::string_view token, bool is_first);

// The text without its fillers, tokens re-joined with single spaces. A dropped filler's
// punctuation is glued to the token before it, or stands alone at the start:
// "We ship, um, today" gives "We ship,, today"; "Um, I think so" gives ", I think so".
std::string remove_fillers(std::string_view text);

enum class IntentKind { Statement = 0, Question = 1, Request = 2 };

// What a text asks for: its kind and its negation, modal/need and constraint words (lexical
// tokens, in text order, repeats kept).
struct IntentSignature {
  std::vector<std::string> negations;
  std::vector<std::string> modals;
  std::vector<std::string> constraints;
  IntentKind kind = IntentKind::Statement;

  static IntentSignature from_text(std::string_view text);

  friend bool operator==(const IntentSignature&, const IntentSignature&) = default;
};

}  // namespace zuv::rewrite
