// The local actions: every interface action that the dispatcher does not route to a handler of
// its own. They edit the preferences, the language selection, the global shortcut, the
// onboarding position and the sign-in screens in the snapshot, and the personal lists in the
// snapshot and the account's stores (personal_lists.hpp), under the application state lock.
//
// One frame runs them all. Matching is exact, byte for byte. Personal-data actions are bound to
// the session the interface showed ("expectedEmail", "expectedSession"). A successful action ends
// with the common tail: personal data marked for sync, the wake listener stopped (and reconciled
// once the lock is released), "/onboarding/notice" cleared, the derived status refreshed, the
// lasting parts saved and the analytics event recorded, as each action's flags say.
//
// A failing action returns at once: whatever it had already changed in the snapshot stays in
// memory unsaved (the next successful save writes it). Only the two language actions roll
// "/settings" back when their save fails.
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

// ----- failures ------------------------------------------------------------------------------

// Families handled elsewhere that can still reach the local handler.
inline constexpr std::string_view kDictationRuntimeUnavailableCode = "dictation_runtime_unavailable";
inline constexpr std::string_view kDictationRuntimeUnavailableMessage =
    "Audio capture and speech recognition are currently unavailable.";
inline constexpr std::string_view kSecurityFlowUnavailableCode = "security_flow_unavailable";
inline constexpr std::string_view kSecurityFlowUnavailableMessage = "This security option is currently unavailable.";
inline constexpr std::string_view kRecentAuthRequiredCode = "recent_auth_required";
inline constexpr std::string_view kRecentAuthRequiredMessage = "Account deletion is currently unavailable.";
inline constexpr std::string_view kUpdateAdapterUnavailableCode = "update_adapter_unavailable";
inline constexpr std::string_view kUpdateAdapterUnavailableMessage = "Automatic updates are currently unavailable.";
inline constexpr std::string_view kModelManagerUnavailableCode = "model_manager_unavailable";
inline constexpr std::string_view kModelManagerUnavailableMessage = "Speech model downloads are currently unavailable.";

// Preference settings.
inline constexpr std::string_view kInvalidSettingCode = "invalid_setting";
inline constexpr std::string_view kInvalidSettingMessage = "Zuv does not recognise that setting.";
inline constexpr std::string_view kNearbyTextUnavailableCode = "nearby_text_unavailable";
inline constexpr std::string_view kNearbyTextUnavailableMessage = "Nearby-text context is currently unavailable.";
inline constexpr std::string_view kEncryptedSyncUnavailableCode = "encrypted_sync_unavailable";
inline constexpr std::string_view kEncryptedSyncUnavailableMessage =
    "Encrypted personalisation sync is currently unavailable.";
inline constexpr std::string_view kWakePhraseUnavailableCode = "wake_phrase_unavailable";
inline constexpr std::string_view kWakePhraseUnavailableMessage =
    "Wake phrase detection is currently unavailable. Use the keyboard shortcut.";
inline constexpr std::string_view kInputDeviceUnavailableCode = "input_device_unavailable";
inline constexpr std::string_view kInputDeviceUnavailableMessage = "That microphone is not currently available.";
inline constexpr std::string_view kItemNotFoundCode = "item_not_found";
inline constexpr std::string_view kApplicationNotFoundMessage = "That application is no longer available.";

// Language selection. The same refusal texts come back under two codes, one per action; while a
// dictation runs both fail with "dictation_active" (onboarding.hpp's code).
inline constexpr std::string_view kStopBeforeLanguageMessage = "Stop dictation before changing its language.";
inline constexpr std::string_view kStopBeforeLanguagesMessage = "Stop dictation before changing its languages.";
inline constexpr std::string_view kLanguageUnavailableCode = "language_unavailable";
inline constexpr std::string_view kInvalidLanguagesCode = "invalid_languages";

// ----- the handler -------------------------------------------------------------------------

// Runs one local action (the caller holds no lock). "settings.set_shortcut" talks to the
// shell's global-shortcut add-on with the lock released and runs its own save; every other
// action runs under one hold of the lock, then `reconcile_wake` on `shell` when its flags ask.
// Fails with "state_unavailable" for a poisoned lock, "auth_cancelled" for a missing or
// mismatched account binding, "invalid_request" for a missing or mistyped payload value, the
// action's own failure, the save's failure, the family guards' failures above, and
// "unsupported_command" for any other action. The three snippet actions run before the lock is
// taken, through handle_snippet_command (personal_lists.hpp), and skip the common tail.
CommandResult<void> handle_local_command(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell);

}  // namespace zuv::app
