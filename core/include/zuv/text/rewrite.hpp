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

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"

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

// Why a rewritten candidate may not replace its baseline.
enum class FidelityViolation {
  EmptyOutput = 0,             // blank after trimming
  TooLong = 1,                 // more than 32,000 scalar values
  UnsafeControlCharacter = 2,  // U+0000–U+001F or U+007F–U+009F, line breaks and tabs included
  NumericAnchorsChanged = 3,   // the numbers written with digits differ
  ProtectedNameDropped = 4,    // a context name present in the baseline is missing
  MeaningChanged = 5,          // the words differ, or the candidate adds fillers
  PunctuationChanged = 6,      // beyond one question mark added after a question's last word
  IntentChanged = 7,           // the intent signatures differ
};

struct FidelityVerdict {
  std::vector<FidelityViolation> violations;  // each at most once, in the order the checks run
  bool accepted = true;                       // exactly when `violations` is empty
};

// Compares a rewrite with the text it started from; `baseline_signature` is the baseline's
// IntentSignature. Reads the snapshot's entity and vocabulary hints as protected names. The
// checks run in this order, each adding its violation independently: TooLong,
// UnsafeControlCharacter, EmptyOutput, NumericAnchorsChanged, ProtectedNameDropped,
// MeaningChanged, PunctuationChanged, IntentChanged. Never fails.
FidelityVerdict validate_fidelity(std::string_view baseline, std::string_view candidate,
                                  const ContextSnapshot& snapshot, const IntentSignature& baseline_signature);

inline constexpr std::string_view kBaselineTooLong = "normalized ASR transcript exceeds the safe insertion limit";
inline constexpr std::string_view kBaselineUnsafeControl =
    "normalized ASR transcript contains unsafe control characters";

// Success for a text that may be inserted; InvalidInput kBaselineTooLong for more than 32,000
// scalar values, else InvalidInput kBaselineUnsafeControl for any character U+0000–U+001F or
// U+007F–U+009F (line feed, carriage return and tab included).
Result<void> ensure_safe_baseline(std::string_view text);

// The text with each vague reference — "the", "that" or "this" followed by "term", "place",
// "topic", "project", "company", "product" or "launch" (a topic whose name has the word
// "launch") — replaced by the canonical name of the one entity hint of that type with a
// confidence of at least 600, keeping the punctuation around the pair. No reference is
// resolved when there is no such entity or more than one. Tokens are re-joined with single
// spaces. Never fails.
std::string resolve_context(std::string_view text, const ContextSnapshot& snapshot);

// The input of a rewrite backend, borrowed for one call.
struct RewriteRequest {
  std::string_view text;               // the baseline
  const IntentSignature& signature;    // of the baseline
  const ContextSnapshot& snapshot;
};

template <class T>
concept RewriteBackend = requires(const T& backend, const RewriteRequest& request) {
  { backend.rewrite(request) } -> std::same_as<Result<std::string>>;
};

// Drops hesitation fillers and adds a "?" to a question that lacks a final mark — unless the
// domain is "software_engineering" or the writing preference with the exact key "punctuation"
// is "minimal" (ASCII case ignored). Fails with the error of text::normalize_for_context when
// nothing is left.
struct ConservativeRewriteBackend {
  Result<std::string> rewrite(const RewriteRequest& request) const;
};

// The rewrite stage for prose: normalises the text, resolves vague references, and offers the
// result to ConservativeRewriteBackend; the candidate is used (trimmed) only when
// validate_fidelity accepts it, otherwise the normalised baseline is returned. Satisfies the
// TextTransformer concept.
struct ContextualRewriteEngine {
  // The rewritten text. Fails only with the InvalidInput of text::normalize_for_context (a
  // blank text) or of ensure_safe_baseline; the result is never longer than 32,000 characters
  // and never holds a control character.
  Result<std::string> transform(std::string_view text, const ContextSnapshot& snapshot) const;
};

}  // namespace zuv::rewrite
