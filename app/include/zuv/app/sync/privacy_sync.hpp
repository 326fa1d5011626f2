// Encrypted personalisation sync as the application core sees it. This build synchronises
// nothing: the local privacy state is the account's stores as they are, and marking data dirty
// only moves the counters and the sync status. Every function here runs with the state lock held.
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppStateInner;

inline constexpr std::string_view kLocalDeletionPendingMessage =
    "Local forgetting is complete. Cloud forgetting is pending until this device reconnects and verifies the "
    "deletion receipts.";

// Verifies the local privacy state of the signed-in account and shows its personal lists: with a
// session, "/privacyLocalReady" becomes true (a vocabulary list blanked by a quarantine comes
// back from its saved copy); then the learned, correction and graph rows are rebuilt from the
// stores (reconcile_learning_display) and the snippets refreshed (refresh_snippet_snapshot), the
// first failure returned unchanged; on success the local sync error is cleared. Called at
// start-up, after a sign-in and before a dictation while the lists are quarantined; on failure
// the caller quarantines.
CommandResult<void> restore_local(AppStateInner& state);

// Invalidates the learning scope, blanks "/vocabulary", "/corrections", "/learned",
// "/contextGraph" and "/snippets", sets "/privacyLocalReady" false and records the failure's
// message as the local sync error ("syncLocalError", shown before any other).
void quarantine_display(AppStateInner& state, const CommandFailure& failure);

// Invalidates the learning scope and shows that data was removed on this device while its cloud
// deletion is pending ("/privacyDeletion" {"state": "cloud_pending", "message": …}).
void local_deleted(AppStateInner& state);

// Adds 1 to the protected sync_generation (held at the largest value once there); when
// "/settings/encryptedSync" is true also sets sync_dirty and "/syncStatus" "syncing". Does not
// save.
void mark_sync_dirty_locked(AppStateInner& state);

}  // namespace zuv::app
