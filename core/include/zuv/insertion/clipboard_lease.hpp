// Temporary use of the user's clipboard: a verified paste borrows it for the dictated text
// and gives every saved format back (with_temporary_text), and the copy action puts a text on
// it for good (copy_text). Every write the program makes to the clipboard goes through here.
//
// The user always wins: the change count is compared at every step, content that appeared
// after the snapshot is never overwritten, and a restore is skipped when the clipboard moved
// on. A paste whose keystroke went out but was never confirmed leaves the dictated text in
// place, since the target may still be about to read it.
//
// Linux notes: an X11 clipboard is one item with many formats. A text we own is offered as
// "UTF8_STRING" and "text/plain;charset=utf-8", so Snapshot::text holds those two pairs and
// copy_text confirms against both. The lease item carries the private lease type and
// "x-kde-passwordManagerHint" = "secret", which clipboard managers honour as "do not keep".
// X11 has no clipboard server: after a restore this process serves the saved copy until
// another application copies (the copy is then wiped); when the process ends the content is
// gone unless a clipboard manager took it.
//
// Every message is a complete user-facing sentence; callers show it unchanged. Combined
// messages are the first, one space, the second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/platform/clipboard.hpp"

namespace zuv::paste_clipboard {

using platform::ClipboardBytes;

// A result whose failure is a user-facing message.
template <class T>
using MessageResult = std::expected<T, std::string>;

// --- types and limits ------------------------------------------------------------------------

inline constexpr std::string_view PLAIN_TEXT_TYPE = "UTF8_STRING";
inline constexpr std::string_view PLAIN_TEXT_MIME_TYPE = "text/plain;charset=utf-8";
inline constexpr std::string_view LEASE_TYPE = "org.zuv.private-paste-lease";
inline constexpr std::string_view PASSWORD_HINT_TYPE = "x-kde-passwordManagerHint";
inline constexpr std::string_view PASSWORD_HINT_SECRET = "secret";

inline constexpr std::size_t kMaxItems = 64;
inline constexpr std::size_t kMaxPairs = 256;
inline constexpr std::size_t kMaxDataBytes = 33554432;  // 32 MiB over all items
inline constexpr std::size_t kMaxTypeBytes = 4096;
inline constexpr std::chrono::milliseconds kSnapshotTimeLimit{1000};
inline constexpr std::size_t kMaxTextBytes = 1048576;  // of a pasted or copied text

// --- messages --------------------------------------------------------------------------------

inline constexpr std::string_view kPreserveFailed =
    "Zuv could not safely preserve every clipboard format. Your clipboard was left untouched; copy your saved "
    "words into the intended field.";
inline constexpr std::string_view kClipboardChanged =
    "The clipboard changed during dictation. Zuv stopped the paste; copy your saved words into the intended field.";
inline constexpr std::string_view kPreparationInterrupted =
    "Clipboard preparation was interrupted. Check the clipboard before retrying; your words are kept here.";
inline constexpr std::string_view kChangedWhilePreparing =
    "The clipboard changed while Zuv prepared the paste. Check the clipboard before retrying; your words are kept "
    "here.";
inline constexpr std::string_view kOwnershipUnverified =
    "Zuv could not verify clipboard ownership. Check the clipboard before retrying.";
inline constexpr std::string_view kWriteFailed =
    "Zuv could not prepare the clipboard for paste. Your words are kept here to copy.";
inline constexpr std::string_view kRestoreUnconfirmed =
    "Zuv could not confirm restoration of every original clipboard format. The text may already have been "
    "inserted; check the target and clipboard before copying again.";
inline constexpr std::string_view kQueuedPasteUnconfirmed =
    "Zuv could not confirm the queued paste was consumed. Your dictated text remains on the clipboard; the previous "
    "clipboard was not restored. Check the target before pasting or copying anything else.";
inline constexpr std::string_view kQueuedPasteUnconfirmedNotOwned =
    "Zuv could not confirm the queued paste was consumed or verify clipboard ownership. The previous clipboard was "
    "not restored, and Zuv left the current clipboard untouched. Check the target before pasting or copying "
    "anything else.";
inline constexpr std::string_view kPasteIncomplete =
    "Zuv could not complete the paste operation. Check the target before copying your saved words.";
inline constexpr std::string_view kNoSecondDispatch =
    "Zuv will not dispatch this paste again. Check the target before copying your saved words.";
inline constexpr std::string_view kClipboardBusy = "The clipboard is busy. Try Copy original again.";
inline constexpr std::string_view kCopyUnavailable = "The original text is unavailable to copy.";
inline constexpr std::string_view kCopyUnconfirmed =
    "Zuv could not confirm that the original text is on the clipboard. Your original is still available here.";

// --- snapshot --------------------------------------------------------------------------------

struct FormatData {
  std::string type;
  ClipboardBytes data;  // wiped when released
  friend bool operator==(const FormatData&, const FormatData&) = default;
};

struct ClipboardItem {
  std::vector<FormatData> formats;  // in the order the item offers them
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// A full copy of the clipboard, items in clipboard order.
struct Snapshot {
  std::vector<ClipboardItem> items;

  // The snapshot of a plain text: one item with the text under PLAIN_TEXT_TYPE and
  // PLAIN_TEXT_MIME_TYPE.
  static Snapshot text(std::string_view text);

  // Fails with kPreserveFailed when a limit above is exceeded (items, pairs, bytes, a type
  // name that validate_type refuses).
  MessageResult<void> validate() const;

  // Whether `current` still holds everything of this snapshot: as many items, and for every
  // item of ours that has formats, the item at the same position holds each of our (type,
  // data) pairs, in any order. Extra pairs in `current` are fine (owners add conversions).
  bool preserved_by(const Snapshot& current) const;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Fails with kPreserveFailed for an empty type name, one over 4096 bytes, or one whose
// ASCII-lower-cased form contains "promise" (data that only exists when asked for, which a
// copy would freeze or lose).
MessageResult<void> validate_type(std::string_view type);

// --- backend ---------------------------------------------------------------------------------

// A snapshot turned into items ready to write. As a lease it also carries the lease marker (a
// random UUID version 4) and the plain text, against which ownership is checked.
struct Prepared {
  std::optional<std::string> lease_marker;
  std::optional<ClipboardBytes> text;
  std::vector<platform::ClipboardItemData> items;
};

// Why replace failed. `cleared` holds the change count after clearing when the clipboard was
// already cleared (the caller must restore); `changed_by_someone_else` when another writer
// moved the count.
struct ReplaceFailure {
  std::optional<std::int64_t> cleared;
  std::string message;
  bool changed_by_someone_else = false;
};

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  // The change count; kPreserveFailed when it cannot be read.
  virtual MessageResult<std::int64_t> change_count() = 0;

  // Whether the clipboard is still exactly `prepared` as written at count `expected`: the
  // count matches and, for a lease, the lease marker and the plain text read back byte for
  // byte, and the count still matches afterwards. Any failure counts as no.
  virtual bool owns(std::int64_t expected, const Prepared& prepared) = 0;

  // A full copy within the limits: kPreserveFailed when a limit is exceeded, a format is
  // refused or anything cannot be read; kClipboardChanged when the count moved meanwhile.
  virtual MessageResult<Snapshot> snapshot() = 0;

  // Validates `snapshot` and turns it into items; as a lease, the first item gets
  // (LEASE_TYPE, marker) and (PASSWORD_HINT_TYPE, "secret") after its own pairs.
  virtual MessageResult<Prepared> prepare(const Snapshot& snapshot, bool as_lease) = 0;

  // Clears the clipboard at count `expected` and writes `prepared`; the new count, which is
  // expected + 1: exactly one change (our own clearing) is allowed in between.
  virtual std::expected<std::int64_t, ReplaceFailure> replace(std::int64_t expected, const Prepared& prepared) = 0;
};

// The backend over a platform clipboard. `now` is the clock of the snapshot's time limit.
class PlatformClipboardBackend final : public ClipboardBackend {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit PlatformClipboardBackend(std::shared_ptr<platform::Clipboard> clipboard, Now now = &Clock::now);

  MessageResult<std::int64_t> change_count() override;
  bool owns(std::int64_t expected, const Prepared& prepared) override;
  MessageResult<Snapshot> snapshot() override;
  MessageResult<Prepared> prepare(const Snapshot& snapshot, bool as_lease) override;
  std::expected<std::int64_t, ReplaceFailure> replace(std::int64_t expected, const Prepared& prepared) override;

 private:
  std::shared_ptr<platform::Clipboard> clipboard_;
  Now now_;
};

// --- the lease -------------------------------------------------------------------------------

// Handed to a paste step while the clipboard holds the temporary text.
class PasteLease {
 public:
  // Withdrawn: marked dispatched, but the keystroke was refused before anything was sent; the
  // clipboard is restored as if never dispatched, and the lease cannot be dispatched again.
  enum class State { NotDispatched, Dispatched, Consumed, Withdrawn };

  explicit PasteLease(std::function<bool()> ownership) : ownership_(std::move(ownership)) {}

  // Whether the clipboard still holds exactly the temporary text.
  bool owns() const { return ownership_(); }
  State state() const { return state_; }

  // Records that the paste keystroke is about to go out. Fails with kNoSecondDispatch once
  // dispatched or consumed, with kClipboardChanged when the clipboard is no longer ours.
  MessageResult<void> mark_dispatched();
  // Records that the pasted text was confirmed in the target (dispatched to consumed only).
  void mark_consumed();
  // Records that the keystroke was refused before anything was sent (dispatched to withdrawn
  // only).
  void withdraw();

 private:
  std::function<bool()> ownership_;
  State state_ = State::NotDispatched;
};

// A paste step: runs with the lease; a message on failure. An exception it throws is caught.
using PasteStep = std::function<MessageResult<void>(PasteLease&)>;

// --- the borrow ------------------------------------------------------------------------------

// The right to use the clipboard temporarily, one holder at a time in the process. An
// exception unwinding through a holder marks it broken for good: the clipboard may be left
// half-replaced, so no later paste or copy trusts it.
class ClipboardBorrow {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->mark_broken();
    }

   private:
    friend class ClipboardBorrow;
    Hold(ClipboardBorrow& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    ClipboardBorrow* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the borrow.
  [[nodiscard]] Hold lock();
  // The borrow if it is free now.
  [[nodiscard]] std::optional<Hold> try_lock();
  bool broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// The process's borrow, used by with_temporary_text and copy_text.
extern ClipboardBorrow BORROW;

// --- operations ------------------------------------------------------------------------------

// Puts the saved clipboard back at count `expected` unless somebody wrote since; with
// `temporary`, only while the clipboard still holds exactly that temporary text. Succeeds when
// the restore is confirmed (every saved pair present again) or was rightly skipped; else
// kRestoreUnconfirmed.
MessageResult<void> restore(ClipboardBackend& backend, std::int64_t expected, const Snapshot& saved,
                            const Prepared& saved_prepared, const Prepared* temporary);

// with_temporary_text on a given borrow and backend (nullptr: no clipboard available).
MessageResult<void> with_backend(ClipboardBorrow& borrow, ClipboardBackend* backend, std::string_view text,
                                 const PasteStep& step);

// Borrows the general clipboard for `text` (1 to 1,048,576 bytes), runs `step` with the lease,
// then restores the saved clipboard, or, when the lease was dispatched but not consumed,
// leaves the clipboard as it is and says so. Waits for a copy or another paste to finish.
MessageResult<void> with_temporary_text(std::string_view text, const PasteStep& step);

// copy_text on a given borrow and backend (nullptr: no clipboard available).
MessageResult<void> copy_with_backend(ClipboardBorrow& borrow, ClipboardBackend* backend, std::string_view text);

// Puts `text` on the general clipboard for good and confirms by reading it back: the
// clipboard then holds exactly Snapshot::text(text). Never waits: kClipboardBusy while a paste
// holds the borrow.
MessageResult<void> copy_text(std::string_view text);

}  // namespace zuv::paste_clipboard
