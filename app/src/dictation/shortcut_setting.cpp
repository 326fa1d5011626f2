#include "zuv/app/dictation/shortcut_setting.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/app/dictation/shortcut.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

namespace {

// Two changes at once would otherwise interleave their add-on calls and could leave the stored
// shortcut different from the registered one.
std::mutex g_shortcut_change;

CommandResult<std::vector<std::string>> shortcut_keys(const nlohmann::json& payload) {
  const auto keys = payload.is_object() ? payload.find("keys") : payload.end();
  if (keys == payload.end() || !keys->is_array()) return command_failure(kInvalidShortcutCode, kChooseShortcutMessage);
  if (keys->size() < 2 || keys->size() > 5) return command_failure(kInvalidShortcutCode, kShortcutLengthMessage);
  std::vector<std::string> names;
  names.reserve(keys->size());
  for (const auto& key : *keys) {
    if (!key.is_string()) return command_failure(kInvalidShortcutCode, kShortcutNotTextMessage);
    names.push_back(key.get<std::string>());
  }
  return names;
}

}  // namespace

CommandResult<void> change_global_shortcut(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  auto keys = shortcut_keys(request.payload);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto accelerator = shortcut_accelerator(*keys);
  if (!accelerator) return std::unexpected(std::move(accelerator.error()));

  std::lock_guard serial(g_shortcut_change);
  // The accelerator the add-on really holds for us, not one recomputed from "/settings": a
  // wholesale replacement of the settings would otherwise leave the old grab behind. Nothing is
  // held when start-up could not register the saved shortcut, so nothing is released then (and
  // nothing is restored if the new one is refused).
  std::optional<std::string> current;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    current = guard->registered_shortcut;
  }
  if (current) {
    if (auto released = shell.unregister_global_shortcut(*current); !released) {
      return command_failure(kShortcutUpdateFailedCode, kShortcutUpdateFailedMessage);
    }
  }
  if (!shell.register_global_shortcut(*accelerator)) {
    const bool restored = current && shell.register_global_shortcut(*current).has_value();
    auto guard = state.lock();
    if (!guard.poisoned()) guard->registered_shortcut = restored ? current : std::nullopt;
    return command_failure(kShortcutUnavailableCode, kShortcutUnavailableMessage);
  }

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  inner.registered_shortcut = *accelerator;
  set_value(inner.snapshot, "/settings/shortcut", *keys);
  inner.shortcut.rebind_shortcut();
  set_value(inner.snapshot, "/capabilities/globalShortcutAvailable", true);
  refresh_derived_state(inner);
  if (auto saved = persist_snapshot(inner, false); !saved) return saved;
  record_analytics(inner, kAnalyticsSettingsChanged, std::nullopt, kAnalyticsNoDetail);
  return {};
}

}  // namespace zuv::app
