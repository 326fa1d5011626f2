// "account.delete": the cloud deletes the signed-in account first; only after it confirmed does
// this device forget everything of that account, under one hold of the state lock.
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kDeletionDictationActiveCode = "dictation_active";
inline constexpr std::string_view kDeletionDictationActiveMessage =
    "Finish the current dictation before deleting your account.";
inline constexpr std::string_view kAccountDeletedNotice = "Your Zuv account was deleted.";
inline constexpr std::string_view kAccountFilesRemainMessage =
    "Your account was deleted, but Zuv could not remove all protected personalisation files from this device.";

// The payload binds to the signed-in session ("auth_cancelled") and, under the same hold of the
// lock, a running dictation fails kDeletionDictationActiveCode before anything else is read.
// Then "password" (required secret), "totp" (optional secret: absent or blank sends the password
// alone) and a configured cloud; POST v1/account/delete. A refusal is its cloud_failure and
// nothing local changes. After the cloud confirmed, with the session still the same
// ("auth_cancelled" otherwise, nothing removed): the wake listener stops, the account's runtime
// directory is removed (delete_account_stores_failed), analytics fall back to an anonymous
// identity, the transient dictation fields and any model preparation end, the protected state is
// replaced by a fresh one and saved (a failed save is the answer: memory stays cleared, the
// snapshot is not rebuilt), and the snapshot becomes a fresh initial_snapshot with
// kAccountDeletedNotice (and kAccountFilesRemainMessage in "/startupError" when files remained).
// A poisoned lock: "state_unavailable".
CommandResult<void> handle_delete_account(ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
