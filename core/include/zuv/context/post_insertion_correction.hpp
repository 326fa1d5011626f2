// What the user's edit of an inserted dictation teaches. At insertion time a receipt keeps the
// inserted text and, instead of the neighbouring text, only hashes of up to 24 characters on
// each side; later reads of a small window around the insertion find the edited text between
// those anchors, and a settled edit is classified as a spelling, a term, a preferred wording or
// a formatting habit. Pure and deterministic: the reads and the timing are in
// correction_observer.hpp and correction_session.hpp.
//
// Windows and carets count characters (Unicode scalar values), not UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/base/error.hpp"

namespace zuv {

inline constexpr std::size_t kCorrectionWindowMaxChars = 2048;
inline constexpr std::size_t kCorrectionInsertedMaxChars = 1000;
inline constexpr std::size_t kCorrectionAnchorChars = 24;
inline constexpr std::uint64_t kCorrectionObserveWindowMs = 12000;
// An edit below this similarity, or longer or shorter by more than the slack, teaches nothing.
inline constexpr std::uint32_t kCorrectionMinSimilarityMilli = 700;
inline constexpr std::size_t kCorrectionLengthSlackChars = 160;

namespace correction_messages {
inline constexpr std::string_view kWindowTooLarge = "correction observation exceeds the bounded privacy window";
inline constexpr std::string_view kCaretOutside = "correction observation caret is outside the bounded window";
inline constexpr std::string_view kEmptyText = "post-insertion correction receipt requires non-empty text";
inline constexpr std::string_view kZeroTimestamp = "post-insertion correction receipt requires a non-zero timestamp";
inline constexpr std::string_view kInvalidObservation = "post-insertion correction observation is invalid";
}  // namespace correction_messages

// Text read around the insertion point of another application's field. The text is wiped when
// the window is dropped.
class BoundedTextWindow {
 public:
  // InvalidInput kWindowTooLarge for more than 2048 characters, kCaretOutside for a caret past
  // the character count.
  static Result<BoundedTextWindow> make(std::string text, std::size_t caret);

  BoundedTextWindow(const BoundedTextWindow&) = default;
  BoundedTextWindow(BoundedTextWindow&&) noexcept = default;
  BoundedTextWindow& operator=(const BoundedTextWindow&) = default;
  BoundedTextWindow& operator=(BoundedTextWindow&&) noexcept = default;
  ~BoundedTextWindow();

  const std::string& text() const { return text_; }
  // Character index into text(): the end of the selection when the field was read.
  std::size_t caret() const { return caret_; }

  friend bool operator==(const BoundedTextWindow&, const BoundedTextWindow&) = default;

 private:
  BoundedTextWindow(std::string text, std::size_t caret) : text_(std::move(text)), caret_(caret) {}
  std::string text_;
  std::size_t caret_ = 0;
};

// What a classified correction teaches.
struct CorrectionLearning {
  // One word was respelled: only the differing spans.
  struct Spelling {
    std::string inserted, corrected;
    friend bool operator==(const Spelling&, const Spelling&) = default;
  };
  // A short span was replaced by one word that looks like a term of art: only the spans.
  struct Terminology {
    std::string inserted, corrected;
    friend bool operator==(const Terminology&, const Terminology&) = default;
  };
  // Another wording is preferred (the whole trimmed texts), in one application when
  // per-application adaptation is on.
  struct PhrasePreference {
    std::optional<std::string> application_id;
    std::string inserted, corrected;
    friend bool operator==(const PhrasePreference&, const PhrasePreference&) = default;
  };
  // A formatting habit of one application: "punctuation" "complete" / "minimal", or
  // "structure" "plain".
  struct FormattingPreference {
    std::string key, value, application_id;
    friend bool operator==(const FormattingPreference&, const FormattingPreference&) = default;
  };
  std::variant<Spelling, Terminology, PhrasePreference, FormattingPreference> value;
  friend bool operator==(const CorrectionLearning&, const CorrectionLearning&) = default;
};

struct InsertionReceipt {
  std::string inserted_text;  // trimmed, 1 to 1000 characters
  std::optional<std::string> application_id;
  std::optional<std::string> prefix_anchor;  // hash_chars of the characters before the insertion
  std::optional<std::string> suffix_anchor;  // hash_chars of the characters after it
  std::uint64_t observe_from_ms = 0;
  std::uint64_t observe_until_ms = 0;
  std::size_t prefix_anchor_chars = 0;
  std::size_t suffix_anchor_chars = 0;
  bool application_adaptation = false;

  // Nothing (and no error) for an insertion over 1000 characters or one not found in the
  // window. InvalidInput: kEmptyText, kZeroTimestamp, kInvalidObservation.
  static Result<std::optional<InsertionReceipt>> from_post_insert_window(
      std::string_view inserted_text, std::optional<std::string_view> application_id,
      bool application_adaptation, std::uint64_t inserted_at_ms, const BoundedTextWindow& window);

  friend bool operator==(const InsertionReceipt&, const InsertionReceipt&) = default;
};

// The edited text now standing where the receipt's text was inserted; nothing when it cannot be
// located, is unchanged, or changed too much.
std::optional<std::string> corrected_text_for_receipt(const InsertionReceipt& receipt,
                                                      const BoundedTextWindow& window);

std::optional<CorrectionLearning> classify_correction(std::string_view inserted, std::string_view corrected,
                                                      std::optional<std::string_view> application_id,
                                                      bool application_adaptation);

// --- the measures ---
namespace correction {
// The first 16 bytes of SHA-256 over the characters' UTF-8, as 32 lower-case hex digits.
std::string hash_chars(std::u32string_view chars);
std::size_t levenshtein_chars(std::u32string_view a, std::u32string_view b);
std::size_t levenshtein(std::string_view a, std::string_view b);
// (m - distance) * 1000 / m over the fully lower-cased texts, m the longer length; 1000 when
// both are empty.
std::uint32_t similarity_milli(std::string_view a, std::string_view b);
// Maximal runs of letters, numbers, "'", "-", "_" and U+2019, case kept.
std::vector<std::string> lexical_tokens_preserving_case(std::string_view text);
// The same tokens, each fully lower-cased.
std::vector<std::string> lexical_tokens(std::string_view text);
bool looks_like_domain_term(std::string_view text);
struct FormattingChange {
  std::string key, value;
  friend bool operator==(const FormattingChange&, const FormattingChange&) = default;
};
std::optional<FormattingChange> formatting_preference(std::string_view inserted, std::string_view corrected);
// Trimmed; nothing when empty.
std::optional<std::string> clean_optional(std::optional<std::string_view> text);
}  // namespace correction

}  // namespace zuv
