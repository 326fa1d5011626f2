#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/app/learning/runtime_learning.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/snippets/snippet_store.hpp"

namespace zuv::app {

namespace {

using Manager = SnippetManager<StateKeyStore>;

CommandResult<void> change_snippets(Manager& manager, std::string_view action, const nlohmann::json& payload,
                                    std::string_view device_id, std::uint64_t now_ms) {
  if (action == "snippet.add") {
    auto trigger = payload_string(payload, "trigger");
    if (!trigger) return std::unexpected(std::move(trigger.error()));
    auto expansion = payload_string(payload, "expansion");
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    if (!manager.create(*trigger, *expansion, device_id, now_ms)) {
      return command_failure(kSnippetUpdateFailedCode, kSnippetSaveFailedMessage);
    }
    return {};
  }
  auto id = payload_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (action == "snippet.update") {
    // An unknown snippet is reported before its new values are looked at.
    if (manager.state().get(*id) == nullptr) return command_failure(kItemNotFoundCode, kSnippetNotFoundMessage);
    auto trigger = payload_string(payload, "trigger");
    if (!trigger) return std::unexpected(std::move(trigger.error()));
    auto expansion = payload_string(payload, "expansion");
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    if (!manager.upsert(*id, *trigger, *expansion, device_id, now_ms)) {
      return command_failure(kSnippetUpdateFailedCode, kSnippetSaveFailedMessage);
    }
    return {};
  }
  if (!manager.remove(*id, device_id, now_ms)) {
    return command_failure(kSnippetUpdateFailedCode, kSnippetDeleteFailedMessage);
  }
  return {};
}

bool is_false_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

CommandResult<void> handle_snippet_command(const ZuvCommandRequest& request, AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto bound = require_requested_account(inner, request); !bound) return bound;
  auto path = snippet_store_path(inner);
  if (!path) return std::unexpected(std::move(path.error()));
  auto manager = Manager::open(*path, account_key_store(inner));
  if (!manager) return command_failure(kSnippetStateUnavailableCode, kSnippetStateUnavailableMessage);
  const std::uint64_t now_ms = unix_time_ms();
  const std::string device_id = inner.secure.device_id;
  if (auto changed = change_snippets(*manager, request.action, request.payload, device_id, now_ms); !changed) {
    return changed;
  }
  set_value(inner.snapshot, "/snippets",
            is_false_at(inner.snapshot, "/privacyLocalReady") ? nlohmann::json::array()
                                                              : snippet_state_json(manager->state()));
  if (request.action == "snippet.remove") local_deleted(inner);
  mark_sync_dirty_locked(inner);
  return persist_snapshot(inner, false);
}

}  // namespace zuv::app
