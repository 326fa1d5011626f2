#include "zuv/app/services/cleanup.hpp"

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

bool original_matches_visible_source(const nlohmann::json& snapshot, const CloudCleanupState& cleanup) {
  if (!cleanup.current) return false;
  const CloudCleanupResult& result = *cleanup.current;
  const auto text_at = [&](std::string_view pointer) -> const std::string* {
    const nlohmann::json* value = resolve_pointer(snapshot, pointer);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* visible = nullptr;
  const std::string* recovery_id = text_at("/recoveryId");
  if (recovery_id != nullptr && *recovery_id == result.source_id) {
    visible = text_at("/recoveryText");
  } else {
    const std::string* draft_id = text_at("/currentDraftId");
    const nlohmann::json* transcripts = resolve_pointer(snapshot, "/transcripts");
    if (draft_id != nullptr && *draft_id == result.source_id && transcripts != nullptr && transcripts->is_array()) {
      for (const nlohmann::json& entry : *transcripts) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != *draft_id) continue;
        const auto text = entry.find("text");
        if (text != entry.end() && text->is_string()) visible = text->get_ptr<const std::string*>();
        break;
      }
    }
  }
  return visible != nullptr && (*visible == result.original_text || *visible == result.cleaned_text);
}

namespace cloud_cleanup_flow {

bool Lease::active() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->generation == generation_;
}

Lease Epoch::issue() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->generation;
  return Lease(shared_, shared_->generation);
}

void Epoch::revoke() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->generation;
}

}  // namespace cloud_cleanup_flow

namespace cleanup_commands {
void refresh(AppStateInner&) {}

void invalidate(AppStateInner& state) {
  ++state.cleanup.setup_generation;
  refresh(state);
}

CommandResult<std::uint64_t> setup_generation(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return guard->cleanup.setup_generation;
}

void cancel_setup(AppStateInner& state) {
  state.cleanup.cancelled = true;
  ++state.cleanup.setup_generation;
  refresh(state);
}
}  // namespace cleanup_commands

namespace cloud_cleanup {
void refresh_snapshot(AppStateInner&) {}

void cancel_operation(AppStateInner& state) {
  ++state.cloud_cleanup.epoch;
  state.cloud_cleanup.current.reset();
  refresh_snapshot(state);
}

void invalidate(AppStateInner& state) {
  ++state.cloud_cleanup.epoch;
  ++state.cloud_cleanup.generation;
  state.cloud_cleanup.current.reset();
  state.cloud_cleanup.account_id.reset();
  refresh_snapshot(state);
}

void bind_current_draft_original(AppStateInner& state) { refresh_snapshot(state); }

void bind_current_recovery_original(AppStateInner& state) { refresh_snapshot(state); }

void dismiss_duplicate_draft_original(AppStateInner& state, std::string_view recovery_id, std::string_view text) {
  const std::optional<CloudCleanupResult>& current = state.cloud_cleanup.current;
  if (!current || current->source_id != recovery_id) return;
  if (current->original_text != text && current->cleaned_text != text) return;
  state.cloud_cleanup.current.reset();
  refresh_snapshot(state);
}
}  // namespace cloud_cleanup

namespace explicit_rewrite_commands {
void refresh(AppStateInner&) {}

void invalidate(AppStateInner& state, bool clear_result) {
  ++state.explicit_rewrite.epoch;
  if (clear_result) {
    ++state.explicit_rewrite.availability_generation;
    clear_current_draft(state.snapshot);
  }
  refresh(state);
}
}  // namespace explicit_rewrite_commands

}  // namespace zuv::app
