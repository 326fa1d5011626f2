// What the text pipeline reads of the account's personal learning: the learning memory
// (preferred texts and learned replacements) and the legacy correction memory. The learning
// subsystem's real memories implement these views; a pipeline without personal learning uses
// the empty ones. Lookups never fail: "nothing learned" is an empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// What a learned record is about, in the order that also sorts learning keys. Replacements
// come only from spellings, terminology and phrase preferences.
enum class LearningKind : std::uint8_t {
  Spelling,
  Terminology,
  Entity,
  Alias,
  FormattingPreference,
  PhrasePreference,
  ApplicationPreference,
};

// One active learned replacement.
struct LearnedTextReplacement {
  std::string source;
  std::string replacement;
  bool application_scoped = false;
  LearningKind kind = LearningKind::Spelling;

  friend bool operator==(const LearnedTextReplacement&, const LearnedTextReplacement&) = default;
};

// The learning memory as the text stages see it (borrowed for one transform).
class PersonalLearningMemoryView {
 public:
  virtual ~PersonalLearningMemoryView() = default;

  // The learned text for a phrase (white space collapsed and lower-cased by the memory):
  // the first active phrase preference, terminology or spelling, application scope before
  // global scope. nullopt when nothing is learned.
  virtual std::optional<std::string> preferred_text(std::string_view phrase,
                                                    std::optional<std::string_view> application_id,
                                                    std::uint64_t now_ms) const = 0;

  // The active learned replacements, longest source first, then by scope and kind.
  virtual std::vector<LearnedTextReplacement> text_replacements(std::optional<std::string_view> application_id,
                                                                std::uint64_t now_ms) const = 0;
};

// The legacy correction memory as the text stages see it (borrowed for one transform).
class CorrectionMemoryView {
 public:
  virtual ~CorrectionMemoryView() = default;

  // The replacement of a phrase (white space collapsed and lower-cased by the memory) whose
  // score is high enough; nullopt otherwise.
  virtual std::optional<std::string> replacement_for(std::string_view phrase) const = 0;
};

// The memories of a dictation without personal learning: nothing is ever learned.
class EmptyLearningMemory final : public PersonalLearningMemoryView {
 public:
  std::optional<std::string> preferred_text(std::string_view, std::optional<std::string_view>,
                                            std::uint64_t) const override {
    return std::nullopt;
  }
  std::vector<LearnedTextReplacement> text_replacements(std::optional<std::string_view>,
                                                        std::uint64_t) const override {
    return {};
  }
};

class EmptyCorrectionMemory final : public CorrectionMemoryView {
 public:
  std::optional<std::string> replacement_for(std::string_view) const override { return std::nullopt; }
};

}  // namespace zuv
