// The text stage contract and the learned-replacement stage.
//
// Every local text stage offers one operation, `transform(text, snapshot)`, returning a new
// text or a ZuvError (refused text is always InvalidInput). Stages are composed statically:
// a stage holds the stages it calls as fields, never behind an interface pointer, so the
// contract is a concept. A stage never changes its input or the snapshot, also when it fails.
//
// PersonalLearningNormalizer applies what the user taught the program: whole-utterance
// replacements, learned multi-word phrases and single-word spellings. A replacement changes
// only the letters of a word or phrase; dictated punctuation around it stays where it was.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"
#include "zuv/text/learning_memory.hpp"

namespace zuv {

template <class T>
concept TextTransformer = requires(const T& stage, std::string_view text, const ContextSnapshot& snapshot) {
  { stage.transform(text, snapshot) } -> std::same_as<Result<std::string>>;
};

namespace text {

inline constexpr std::string_view kEmptyAfterNormalization = "transcript is empty after normalization";

// The pieces of the text between runs of (Unicode) white space, joined with single spaces.
// Fails with InvalidInput kEmptyAfterNormalization when nothing is left.
Result<std::string> collapse(std::string_view text);

// The collapsed text, its first character replaced by its full upper-case mapping ("ß" →
// "SS") unless the context is technical: the domain "software_engineering", or an
// application identifier containing (ASCII case ignored) "terminal", "iterm", "code", "xcode"
// or "jetbrains". Fails with the error of `collapse`.
Result<std::string> normalize_for_context(std::string_view text, const ContextSnapshot& snapshot);

// The part of a word after its last alphanumeric character: empty when the word ends with
// one, the whole word when it has none.
std::string_view trailing_punctuation(std::string_view word);

// The word without the characters at both ends that are neither alphanumeric nor an
// apostrophe (U+0027, U+2019), lower-cased by the full Unicode mapping.
std::string token_core_lower(std::string_view word);

// The word with its core (first to last alphanumeric character) replaced by the learned
// text for it (learning memory first, then the correction memory); the word unchanged when
// nothing is learned or it has no alphanumeric character.
std::string replace_token_with_learning(std::string_view word, const CorrectionMemoryView& corrections,
                                        const PersonalLearningMemoryView& learning,
                                        std::optional<std::string_view> application_id, std::uint64_t now_ms);

// The phrase pass over the words of a collapsed text: at each word the first replacement
// (source of two or more words) that matches from there is applied, keeping the punctuation
// before the first and after the last covered word. Returns the pieces joined with spaces.
std::string apply_multi_word_learning(const std::vector<std::string_view>& words,
                                      const std::vector<LearnedTextReplacement>& replacements);

}  // namespace text

class PersonalLearningNormalizer {
 public:
  PersonalLearningNormalizer(const CorrectionMemoryView& corrections, const PersonalLearningMemoryView& learning,
                             std::uint64_t now_ms)
      : corrections_(&corrections), learning_(&learning), now_ms_(now_ms) {}

  // The normalised text; InvalidInput kEmptyAfterNormalization when the text (or a learned
  // whole-utterance answer) is blank.
  Result<std::string> transform(std::string_view text, const ContextSnapshot& snapshot) const;

 private:
  const CorrectionMemoryView* corrections_;
  const PersonalLearningMemoryView* learning_;
  std::uint64_t now_ms_;
};

}  // namespace zuv
