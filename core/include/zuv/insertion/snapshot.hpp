// The state of one text field of another application: its whole text value and its selection.
// The text is the user's and is wiped whenever a snapshot drops or replaces it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/error.hpp"

namespace zuv {

// The largest field value that is read or predicted: a larger field cannot be verified.
inline constexpr std::size_t kMaxSnapshotBytes = 262'144;

namespace snapshot_messages {
inline constexpr std::string_view kNoBoundedValue =
    "This editor does not expose a bounded, verifiable text value and insertion point. Copy "
    "your saved words into it.";
inline constexpr std::string_view kChangedWhileChecked =
    "The text field changed while it was being checked. Your words are kept here to copy.";
inline constexpr std::string_view kDeliveryUnconfirmed =
    "Zuv could not confirm text delivery. Check the target before copying your saved words.";
inline constexpr std::string_view kCaretMoved =
    "The insertion point moved during dictation. Your words are kept here to copy.";
inline constexpr std::string_view kNotInsertable =
    "This editor does not support safe automatic insertion. Copy your saved words and paste "
    "them into its text field.";
inline constexpr std::string_view kWriteFailed =
    "Zuv could not confirm insertion. Check the target field before copying the saved words.";
inline constexpr std::string_view kTooLarge =
    "This text field is too large or cannot be verified. Copy your saved words into it.";
inline constexpr std::string_view kNoDelayedCheck =
    "This editor cannot verify delayed cleanup insertion. Your words are kept here to copy.";
inline constexpr std::string_view kNoPasteCheck =
    "This editor cannot verify delayed cleanup insertion.";
inline constexpr std::string_view kChangedSinceCapture =
    "The text field or insertion point changed. Your words are kept here to copy.";
inline constexpr std::string_view kPasteUnverifiable =
    "The pasted text cannot be verified safely. Check the target before copying your saved "
    "words.";
inline constexpr std::string_view kUnconfirmedAfterWrite =
    "Zuv could not confirm delivery after the write. Check the target before copying your "
    "saved words.";
inline constexpr std::string_view kChangedDuringInsertion =
    "The text field changed during insertion. Check the target before copying your saved "
    "words.";
inline constexpr std::string_view kNoLongerVerifiable =
    "The target is no longer safely verifiable. Your words are kept here to copy.";
inline constexpr std::string_view kChangedNothingWritten =
    "The text field or insertion point changed. Your saved words are available to copy; no "
    "text was changed.";
inline constexpr std::string_view kOriginalEmpty =
    "The original transcript is empty. Nothing was restored.";
inline constexpr std::string_view kOriginalNotRestorable =
    "The original transcript cannot be safely restored in this field. Copy it instead.";
inline constexpr std::string_view kRangeNotSelectable =
    "The inserted range cannot be safely selected. Copy the original transcript instead.";
inline constexpr std::string_view kNoTargetedRestore =
    "This editor does not support targeted restoration. Copy the original transcript instead.";
inline constexpr std::string_view kEditFocusChanged =
    "The focused text field changed. Your words are kept here to copy.";
inline constexpr std::string_view kNoLongerInsertable =
    "This editor no longer supports safe automatic insertion. Copy your saved words into it.";
inline constexpr std::string_view kEditUnconfirmed =
    "Zuv could not confirm insertion. Check the target before copying your saved words.";
inline constexpr std::string_view kSelectFocusChanged =
    "The focused text field changed. Copy the original transcript instead.";
inline constexpr std::string_view kSelectFailed =
    "Zuv could not select the exact inserted text. Copy the original transcript instead.";
// InvalidInput, not Platform.
inline constexpr std::string_view kEmptyText = "cannot insert empty text";
}  // namespace snapshot_messages

// Read-backs of a written text: at most this many, this far apart.
inline constexpr int kConfirmationReads = 10;
inline constexpr std::chrono::milliseconds kConfirmationPause{30};

struct Snapshot {
  // The field's AXValue (UTF-8).
  std::string value;
  // Start and length of the selection in UTF-16 code units; length 0 for a plain caret.
  std::int64_t location = 0;
  std::int64_t length = 0;

  Snapshot() = default;
  Snapshot(std::string text, std::int64_t at, std::int64_t selected)
      : value(std::move(text)), location(at), length(selected) {}
  Snapshot(const Snapshot&) = default;
  Snapshot(Snapshot&& other) noexcept;
  Snapshot& operator=(const Snapshot& other);
  Snapshot& operator=(Snapshot&& other) noexcept;
  ~Snapshot();

  // The field as it would be with `text` in place of the selection and the caret right after
  // it; nothing when the selection is off the value's characters, the text is not UTF-8, or the
  // result would exceed 262,144 bytes.
  std::optional<Snapshot> replacing(std::string_view text) const;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The evidence of one replacement: the field before it, the field it must produce, and where
// the inserted text stands (UTF-16 units).
struct ReplacementReceipt {
  Snapshot original;
  Snapshot expected;
  std::int64_t inserted_location = 0;
  std::int64_t inserted_length = 0;

  // Nothing when the replacement cannot be predicted (see Snapshot::replacing).
  static std::optional<ReplacementReceipt> make(Snapshot original, std::string_view text);
};

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

namespace snapshot {
// The length of UTF-8 `text` in UTF-16 code units (a character above U+FFFF counts 2); nothing
// for text that is not UTF-8.
std::optional<std::int64_t> utf16_length(std::string_view text);
// Whether `text` is empty or only white space.
bool is_blank(std::string_view text);
// The bytes of `text` (UTF-8) that the UTF-16 range (location, length) covers; nothing for a
// negative location or length, an end inside a surrogate pair or beyond the text, or text that
// is not UTF-8. The caret at the very end is valid.
std::optional<ByteRange> byte_range(std::string_view text, std::int64_t location,
                                    std::int64_t length);
}  // namespace snapshot

// The field's value and selection, read twice (plain reads) and only when both reads agree:
// the no-bounded-value message when the first read fails (no value, no range, more than
// 262,144 bytes, a range off the text), the changed-while-checked message when the second
// fails or differs.
Result<Snapshot> read_macos_snapshot(const AXUIElement& element);

}  // namespace zuv
