#include "zuv/app/sync/privacy_sync.hpp"

#include <limits>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/app/sync/sync_error_state.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

CommandResult<void> restore_local(AppStateInner& state) {
  // This build keeps no privacy journal and provisions no sync key: there is no accepted
  // provisioning to finish and no verified deletion history to replay, so the account's stores
  // are its whole local privacy state and reading them is what verifies it.
  if (state.secure.session) {
    const nlohmann::json* ready = resolve_pointer(state.snapshot, "/privacyLocalReady");
    if (ready != nullptr && ready->is_boolean() && !ready->get<bool>()) {
      // A quarantine blanked the vocabulary list while its saved copy stayed untouched; the list
      // must come back before the next save, or that save would store the blank list.
      set_value(state.snapshot, "/vocabulary",
                state.secure.vocabulary ? *state.secure.vocabulary : nlohmann::json::array());
    }
    set_value(state.snapshot, "/privacyLocalReady", true);
  }
  if (auto learned = reconcile_learning_display(state); !learned) return learned;
  if (auto snippets = refresh_snippet_snapshot(state); !snippets) return snippets;
  sync_error_state::verified(state.snapshot, "local", "syncLocalError");
  return {};
}

void quarantine_display(AppStateInner& state, const CommandFailure& failure) {
  // Learning begun while the lists were trusted must not write into stores that no longer verify.
  state.learning_scope.invalidate();
  for (const char* pointer : {"/vocabulary", "/corrections", "/learned", "/contextGraph", "/snippets"}) {
    set_value(state.snapshot, pointer, nlohmann::json::array());
  }
  set_value(state.snapshot, "/privacyLocalReady", false);
  sync_error_state::record_local(state.snapshot, failure.message);
}

void local_deleted(AppStateInner& state) {
  state.learning_scope.invalidate();
  set_value(state.snapshot, "/privacyDeletion",
            {{"state", "cloud_pending"}, {"message", std::string(kLocalDeletionPendingMessage)}});
}

void mark_sync_dirty_locked(AppStateInner& state) {
  if (state.secure.sync_generation < std::numeric_limits<std::uint64_t>::max()) ++state.secure.sync_generation;
  const nlohmann::json* enabled = resolve_pointer(state.snapshot, "/settings/encryptedSync");
  if (enabled != nullptr && enabled->is_boolean() && enabled->get<bool>()) {
    state.secure.sync_dirty = true;
    set_value(state.snapshot, "/syncStatus", "syncing");
  }
}

}  // namespace zuv::app
