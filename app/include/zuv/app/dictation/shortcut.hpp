// The system-wide keyboard shortcut that starts and stops a dictation: the saved list of key
// names (`/settings/shortcut`, e.g. ["⌘", "Shift", "Space"]) turned into the accelerator text
// the shell's global-shortcut backend registers, and its registration at start-up.
//
// Key names (case-sensitive) and the accelerator word each becomes:
//   modifiers  "⌘" -> "Command", "Ctrl" -> "Control", "Alt" and "Option" -> "Alt", "Shift" -> "Shift"
//   keys       one ASCII letter or digit; "Tab", "End", "Home", "Space", "Enter", "Escape", "Delete",
//              "PageUp", "PageDown", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight";
//              "F1" to "F24" — each unchanged
// The words are joined with "+" in the order of the names: ["⌘", "Shift", "Space"] gives
// "Command+Shift+Space".
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

inline constexpr std::string_view kInvalidShortcutCode = "invalid_shortcut";
inline constexpr std::string_view kShortcutUnknownKeyMessage =
    "Choose a standard letter, number, function or navigation key.";
inline constexpr std::string_view kShortcutShapeMessage = "Use at least one modifier and exactly one key.";
// A key name in a requested shortcut that is not a text.
inline constexpr std::string_view kShortcutNotTextMessage = "Choose a valid keyboard shortcut.";
// An element of the saved shortcut that is not a text.
inline constexpr std::string_view kSavedShortcutInvalidMessage = "The saved keyboard shortcut is invalid.";
inline constexpr std::string_view kShortcutRegistrationFailedMessage =
    "Zuv could not register the saved keyboard shortcut. Choose another shortcut in Settings.";

// A dictation start that could not get its thread.
inline constexpr std::string_view kShortcutStartFailedMessage = "Zuv could not start recording. Try the shortcut again.";
// A release at least this long after the press that started a dictation stops it.
inline constexpr std::chrono::milliseconds kHoldToTalk{500};
inline constexpr std::string_view kShortcutStartThreadName = "zuv-shortcut-start";
// The short thread that stops a dictation for the shortcut.
inline constexpr std::string_view kShortcutStopThreadName = "zuv-shortcut-stop";

// The accelerator text of the key names. Fails with "invalid_shortcut" and
// kShortcutUnknownKeyMessage at the first name that is neither a modifier nor a key, or with
// kShortcutShapeMessage when the list is empty or does not hold at least one modifier and
// exactly one key.
CommandResult<std::string> shortcut_accelerator(std::span<const std::string> names);

// The same for the stored JSON array of key names. Fails with "invalid_shortcut" and
// kSavedShortcutInvalidMessage when an element is not a text (or `values` is not an array), else as
// shortcut_accelerator.
CommandResult<std::string> shortcut_accelerator_from_values(const nlohmann::json& values);

// Registers the saved shortcut with the shell's global-shortcut backend, then, under the state
// lock, sets `/capabilities/globalShortcutAvailable` to true and, when the saved value is
// missing, not an array, an invalid list or could not be registered (or the state lock was
// poisoned when reading it), adds kShortcutRegistrationFailedMessage to `/startupError` (after
// an existing text and one space); then
// refreshes the derived state. Does nothing when no AppState is managed, and stops before the
// writes when the lock is poisoned then. Called once by the set-up hook, on the main thread,
// with the state lock released. Never fails.
void configure_global_shortcut(shell::Shell& shell);

}  // namespace zuv::app
