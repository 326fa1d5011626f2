// The context of one dictation: the focused application, the active language profile, the
// words and people the user is likely to say, recent dictations, the message being composed
// and the writing preferences. Built once per dictation, then read (never changed) by the
// recogniser and every text stage. A plain value: copies are deep, nothing is persisted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// One entity of the personal context graph offered to the stages.
struct ContextEntityHint {
  std::string id;              // "ent-" and 24 hexadecimal digits
  std::string canonical_name;
  std::string entity_type;     // "person", "project", "company", "product", "place", "term", "topic"
  std::uint16_t confidence = 0;  // 0 to 1000

  friend bool operator==(const ContextEntityHint&, const ContextEntityHint&) = default;
};

// How one vocabulary word is spoken.
struct PronunciationHint {
  std::string word;
  std::string pronunciation;

  // Both texts trimmed of white space; nothing when either is then empty, longer than 256
  // characters, or holds a control character (U+0000–U+001F, U+007F–U+009F; a tab counts).
  static std::optional<PronunciationHint> create(std::string_view word, std::string_view pronunciation);

  friend bool operator==(const PronunciationHint&, const PronunciationHint&) = default;
};

// One recent final dictation.
struct RecentContextHint {
  std::string text;
  std::optional<std::string> application_id;
  std::optional<std::string> language;
  std::optional<std::string> domain;
  std::uint64_t observed_at_ms = 0;

  friend bool operator==(const RecentContextHint&, const RecentContextHint&) = default;
};

// The message being composed in the focused window.
struct CompositionContext {
  std::optional<std::string> recipient_name;
  std::optional<std::string> recipient_entity_id;
  std::uint16_t recipient_confidence = 0;
  std::uint16_t direct_recipient_confidence = 0;
  bool is_message_composition = false;

  friend bool operator==(const CompositionContext&, const CompositionContext&) = default;
};

struct ContextSnapshot {
  std::vector<std::string> vocabulary_hints;
  std::vector<PronunciationHint> pronunciation_hints;
  std::vector<ContextEntityHint> entity_hints;
  std::vector<RecentContextHint> recent_context;
  std::optional<std::string> application_id;
  std::optional<std::string> application_name;
  std::optional<std::string> window_title;
  std::optional<std::string> surrounding_text;
  std::optional<std::string> language;
  std::optional<std::string> domain;
  std::optional<CompositionContext> composition;
  std::map<std::string, std::string> writing_preferences;
  std::optional<std::uint8_t> domain_confidence;

  // Counts the tokens of a text under the loaded speech model's tokenizer; nullopt when it
  // cannot.
  using TokenCounter = std::function<std::optional<std::size_t>(std::string_view)>;

  // The recogniser's prompt: the vocabulary hints (at most the first 32 examined), each
  // normalised, deduplicated byte for byte and joined with ", ", adding a term only while the
  // whole prompt stays within `max_tokens`, 8000 characters and 32000 bytes. Empty when
  // `max_tokens` is 0. Never fails: an unusable term is skipped.
  std::string native_asr_lexical_hint_with_token_budget(std::size_t max_tokens,
                                                        const TokenCounter& count_tokens) const;

  friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;
};

// Collapses white-space runs to one space, drops leading and trailing white space and U+0000,
// within a budget of `max_chars` characters (a pending space costs one). The flag is false
// when the budget ran out before the end of the input (the text built so far is returned).
// Ill-formed UTF-8 is read as U+FFFD.
std::pair<std::string, bool> normalized_hint_text(std::string_view text, std::size_t max_chars);

}  // namespace zuv
