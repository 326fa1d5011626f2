#include "zuv/app/sync/privacy_sync.hpp"

#include <limits>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

CommandResult<void> restore_local(AppStateInner&) { return {}; }

void quarantine_display(AppStateInner& state, const CommandFailure& failure) {
  for (const char* pointer : {"/vocabulary", "/corrections", "/learned", "/contextGraph", "/snippets"}) {
    set_value(state.snapshot, pointer, nlohmann::json::array());
  }
  set_value(state.snapshot, "/privacyLocalReady", false);
  set_value(state.snapshot, "/syncError", failure.message);
  set_value(state.snapshot, "/syncErrorScope", "local");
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
