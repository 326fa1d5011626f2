// The local action "settings.set_shortcut": replaces the system-wide keyboard shortcut that
// starts and stops a dictation. The shell's global-shortcut add-on is called with the state
// lock released; the state is locked only to read the current shortcut and to store the new one.
#pragma once

#include <string_view>

#include "zuv/app/dictation/shortcut.hpp"
#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

// Failures besides those of shortcut.hpp ("invalid_shortcut").
inline constexpr std::string_view kChooseShortcutMessage = "Choose a keyboard shortcut.";
inline constexpr std::string_view kShortcutLengthMessage = "Use at least one modifier and one key.";
inline constexpr std::string_view kShortcutUpdateFailedCode = "shortcut_update_failed";
inline constexpr std::string_view kShortcutUpdateFailedMessage = "Zuv could not release the previous keyboard shortcut.";
inline constexpr std::string_view kShortcutUnavailableCode = "shortcut_unavailable";
inline constexpr std::string_view kShortcutUnavailableMessage =
    "That keyboard shortcut is already in use. Choose another shortcut.";

// Reads the payload's "keys" (an array of 2 to 5 key-name texts), builds the new accelerator,
// releases the current shortcut, registers the new one and stores the keys in
// "/settings/shortcut", with "/capabilities/globalShortcutAvailable" true; then refreshes,
// saves and records "settings_changed". Does not clear "/onboarding/notice" and does not
// reconcile the wake listener.
//
// The accelerator released is the one the add-on holds (AppStateInner::registered_shortcut),
// whatever "/settings/shortcut" says now; when none is held nothing is released.
//
// Fails with "invalid_shortcut" (the keys, or the accelerator's own message),
// "state_unavailable" (poisoned lock), "shortcut_update_failed" (the current shortcut could not
// be released), "shortcut_unavailable" (the new one could not be registered; the current one is
// registered again) or the save's failure (the change stays in memory and registered).
CommandResult<void> change_global_shortcut(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);

}  // namespace zuv::app
