// Encrypted personalisation sync as the application core sees it. This build synchronises
// nothing: the local privacy state has nothing to restore, and marking data dirty only moves the
// counters and the sync status.
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppStateInner;

inline constexpr std::string_view kLocalDeletionPendingMessage =
    "Local forgetting is complete. Cloud forgetting is pending until this device reconnects and verifies the "
    "deletion receipts.";

// Restores the signed-in account's local privacy state at start-up. Nothing to restore in this
// build: succeeds.
CommandResult<void> restore_local(AppStateInner& state);

// Blanks "/vocabulary", "/corrections", "/learned", "/contextGraph" and "/snippets", sets
// "/privacyLocalReady" false and shows the failure as the local sync error ("/syncError" with
// "/syncErrorScope" "local").
void quarantine_display(AppStateInner& state, const CommandFailure& failure);

// Invalidates the learning scope and shows that data was removed on this device while its cloud
// deletion is pending ("/privacyDeletion" {"state": "cloud_pending", "message": …}).
void local_deleted(AppStateInner& state);

// Adds 1 to the protected sync_generation (held at the largest value once there); when
// "/settings/encryptedSync" is true also sets sync_dirty and "/syncStatus" "syncing". Does not
// save.
void mark_sync_dirty_locked(AppStateInner& state);

}  // namespace zuv::app
