#include "zuv/app/dispatch/model_actions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/app/models/model_preparation.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/models/language_catalog.hpp"

namespace zuv::app {

namespace {

const std::string* text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The language actions' common start: the clean-up set-up must be readable, then the local
// command changes the selection.
CommandResult<void> change_selection(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  if (auto generation = cleanup_commands::setup_generation(state); !generation) {
    return std::unexpected(std::move(generation.error()));
  }
  return handle_local_command(request, state, shell);
}

}  // namespace

CommandResult<void> handle_set_languages(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  if (auto changed = change_selection(request, state, shell); !changed) return changed;
  return ensure_selected_models(state, shell);
}

CommandResult<void> handle_set_language(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  if (auto changed = change_selection(request, state, shell); !changed) return changed;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    // A paused or failed preparation is not restarted by a change of the primary language.
    const std::string* setup = text_at(guard->snapshot, "/modelSetup/state");
    if (setup != nullptr && (*setup == "paused" || *setup == "failed")) return {};
  }
  return ensure_selected_models(state, shell);
}

CommandResult<void> handle_model_ensure(AppState& state, shell::Shell& shell) {
  if (auto generation = cleanup_commands::setup_generation(state); !generation) {
    return std::unexpected(std::move(generation.error()));
  }
  return ensure_selected_models(state, shell);
}

CommandResult<void> handle_model_download(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    std::optional<std::string> wanted;
    if (const auto id = request.payload.is_object() ? request.payload.find("id") : request.payload.end();
        request.payload.is_object() && id != request.payload.end() && id->is_string()) {
      wanted = id->get<std::string>();
    } else if (const std::string* primary = text_at(guard->snapshot, "/settings/languageId")) {
      wanted = *primary;
    }
    const std::vector<std::string> selected = language_catalog::selected_ids(guard->snapshot);
    if (!wanted || std::find(selected.begin(), selected.end(), *wanted) == selected.end()) {
      return command_failure(kLanguageUnavailableCode, kSelectLanguageFirstMessage);
    }
  }
  return ensure_selected_models(state, shell);
}

CommandResult<void> handle_model_cancel(AppState& state) {
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    cleanup_commands::cancel_setup(*guard);
  }
  return cancel_model_setup(state);
}

CommandResult<void> handle_discard_recovery(const ZuvCommandRequest& request, AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;

  const std::string* shown_id = text_at(inner.snapshot, "/recoveryId");
  const std::optional<std::string> recovery_id = shown_id ? std::optional<std::string>(*shown_id) : std::nullopt;
  const std::string* shown_text = text_at(inner.snapshot, "/recoveryText");
  const std::optional<std::string> recovery_text =
      shown_text ? std::optional<std::string>(*shown_text) : std::nullopt;

  // The interface must have shown the text it asks to discard.
  if (request.payload.is_object()) {
    if (const auto expected = request.payload.find("expectedRecoveryId"); expected != request.payload.end()) {
      const nlohmann::json* current = resolve_pointer(inner.snapshot, "/recoveryId");
      const bool current_is_none = current == nullptr || current->is_null();
      const bool matches = expected->is_null()     ? current_is_none
                           : expected->is_string() ? recovery_id && *recovery_id == expected->get_ref<const std::string&>()
                                                   : false;
      if (!matches) return command_failure(kStaleRecoveryCode, kStaleRecoveryMessage);
    }
  }

  clear_recovery(inner.snapshot);
  if (recovery_id && recovery_text) {
    cloud_cleanup::dismiss_duplicate_draft_original(inner, *recovery_id, *recovery_text);
  }
  inner.native.desktop.recoverable_failure = false;
  refresh_derived_state(inner);
  return {};
}

}  // namespace zuv::app
