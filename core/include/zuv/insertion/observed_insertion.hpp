// The one operation through which a dictation's text reaches another application
// (insert_observed), and the verified paste it uses for web editors: the clipboard is borrowed
// for the text, Control+V is sent to the target's process, and the field is read back until it
// shows exactly the dictated text at the insertion point.
//
// Nothing is sent while the user holds a modifier, the layout is not the standard one, the
// editor is no longer the captured one or the clipboard changed. A keystroke that went out but
// was never confirmed pauses automatic paste until the process restarts (PASTE_QUARANTINED);
// the direct route is not affected.
//
// Linux notes: the keystroke goes through XTest to the window with the focus, so the key-event
// service refuses it unless the focused top-level belongs to the target's process. Such a
// refusal means nothing was sent: the paste then does not count as dispatched (the flags stay
// clear, the lease is withdrawn and the user's clipboard is restored). The layout is read over
// an X connection of its own, never through the toolkit's main thread.
//
// Every message is a complete user-facing sentence; callers show Platform errors unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/ax_value.hpp"
#include "zuv/base/error.hpp"
#include "zuv/insertion/clipboard_lease.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/keyboard.hpp"

namespace zuv {

namespace paste_messages {
inline constexpr std::string_view kPaused =
    "Automatic paste is paused after an unconfirmed delivery. Check the target app and use Copy for now. Quit and "
    "reopen the target app before restarting Zuv to try automatic paste again.";
inline constexpr std::string_view kLayout =
    "Automatic paste currently supports the standard US and ABC keyboard layouts. Copy your saved words and paste "
    "them into the intended field.";
inline constexpr std::string_view kNoInsertionPoint =
    "This editor does not expose a verifiable insertion point. Copy your saved words into it.";
inline constexpr std::string_view kAppUnavailable = "The target app is unavailable. Your words are saved here to copy.";
inline constexpr std::string_view kCannotConfirm =
    "This editor cannot confirm pasted text. Copy your saved words into it.";
inline constexpr std::string_view kFieldUnverifiable =
    "Zuv could not verify the target text field. Your words are saved here to copy.";
// InvalidInput, not Platform.
inline constexpr std::string_view kTooLong = "dictated text is too long";
inline constexpr std::string_view kVerificationUnprepared =
    "Zuv could not prepare text verification. Your words are saved here to copy.";
inline constexpr std::string_view kReleaseKeys =
    "Release the shortcut keys before inserting. Your words are saved here to copy.";
inline constexpr std::string_view kPasteUnprepared = "Zuv could not prepare paste. Your words are saved here to copy.";
inline constexpr std::string_view kNoMatchingDispatch =
    "Zuv could not confirm a matching paste dispatch. Check the target before copying your saved words.";
inline constexpr std::string_view kUnexpected =
    "Zuv stopped after an unexpected insertion error. Check the target and clipboard before copying your saved "
    "words; automatic paste may be paused.";

// verified_paste
inline constexpr std::string_view kTargetUnverifiable = "Zuv could not verify the target. Your words are saved here to copy.";
inline constexpr std::string_view kKeysStillHeld =
    "The shortcut keys are still held. Nothing was pasted; your words are saved here to copy.";
inline constexpr std::string_view kClipboardChangedBefore =
    "Your clipboard changed before insertion. Nothing was pasted; your words are saved here to copy.";
inline constexpr std::string_view kModifierPressed =
    "A modifier key was pressed before insertion. Nothing was pasted; your words are saved here to copy.";
inline constexpr std::string_view kFocusLost =
    "Focus changed or the editor stopped responding during insertion. Check the target before copying your saved "
    "words.";
inline constexpr std::string_view kInsertionUnconfirmed =
    "Zuv could not confirm insertion. Some words may already be in the target; check it before copying your saved "
    "text.";
}  // namespace paste_messages

// The automatic-paste pause: set when a paste keystroke went out but its arrival was never
// confirmed; nothing clears it.
extern std::atomic<bool> PASTE_QUARANTINED;

// Modifier checks before a paste and read-backs after it: at most this many, this far apart.
inline constexpr int kModifierChecks = 40;
inline constexpr int kReadBackAttempts = 40;
inline constexpr std::chrono::milliseconds kPastePause{25};

// The keyboard-layout gate over the installed layout source: true only for the standard
// layout answered within 300 ms; false without a source. Any thread.
bool standard_paste_layout();

// A guard's error as this stage reports it: a Platform error's own message, else the
// could-not-verify-the-target message.
std::string clean_error(const ZuvError& error);

// What verified_paste works with, all borrowed from insert_observed.
struct VerifiedPaste {
  const SystemInsertionTarget& target;
  bool cleanup_delivery = false;
  paste_clipboard::PasteLease& lease;
  // Set when the keystroke is posted; left clear when the key-event service refused it before
  // sending anything.
  bool& dispatched;
  bool& delivered;
  platform::KeyEvents& key_events;
  const platform::PasteKeystroke& keys;
  std::int32_t pid = 0;
  std::string_view text;
  // (insertion location, UTF-16 length of the text); null for a cleanup delivery.
  const AXValue* expected_range = nullptr;
  const AXUIElement& editor;
  std::int64_t insertion_location = 0;
};

// Re-checks layout, editor, modifiers and clipboard twice, dispatches the keystroke and reads
// the field back (40 attempts, 25 ms apart). A message on failure.
paste_clipboard::MessageResult<void> verified_paste(const VerifiedPaste& paste);

// The paste route of insert_observed on its own, for a caller that has already chosen it: the
// same preparation, modifier wait, borrowed clipboard, keystroke, read-back and pause after an
// unconfirmed dispatch, whatever route the target would prefer. Never a receipt.
Result<void> insert_pasted(const SystemInsertionTarget& target, std::string_view text, bool cleanup_delivery,
                           bool& delivered);

// Inserts `text` into `target`: directly when the editor is native and takes a direct write,
// else by verified paste. `delivered` is set once text may have reached the target (just
// before a direct write, when the keystroke is posted) and never reset. A cleanup delivery
// (`cleanup_delivery`) first proves the field unchanged since capture and confirms the write
// or the paste by the expected whole field.
//
// The receipt is present only after a cleanup delivery written directly into an editor that
// lets a later restore select and replace the inserted text: it is what lets the user put the
// original transcript back. Every other success, and every paste, has none.
Result<std::optional<SystemInsertionReceipt>> insert_observed(const SystemInsertionTarget& target,
                                                              std::string_view text, bool cleanup_delivery,
                                                              bool& delivered);

}  // namespace zuv
