#include "zuv/app/dispatch/account_refresh.hpp"

#include <memory>
#include <string>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/hydration.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/sync/sync_error_state.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

// After a wait: locks, checks that the session still holds `token` and, if so, runs `write`
// on the locked state.
template <class Write>
CommandResult<void> with_session(AppState& state, const SecretString& token, Write&& write) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (auto current = require_session(*guard, token); !current) return current;
  std::forward<Write>(write)(*guard);
  return {};
}

bool snapshot_holds(const nlohmann::json& snapshot, std::string_view pointer, const nlohmann::json& expected) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && *value == expected;
}

}  // namespace

CommandResult<void> handle_cloud_refresh(AppState& state, shell::Shell& shell, const ZuvCommandRequest& request) {
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));

  if (auto refreshed = refresh_cloud_data_for_session(*cloud, state, &*token); !refreshed) {
    const std::string& code = refreshed.error().code;
    if (code == "unauthorized") {
      if (auto cleared = clear_session_if_current(state, *token, std::nullopt); !cleared) return cleared;
      return std::unexpected(CommandFailure(kSessionExpiredCode, kSessionExpiredMessage));
    }
    if (code == kNetworkUnavailableCode) {
      return with_session(state, *token, [](AppStateInner& inner) { set_value(inner.snapshot, "/online", false); });
    }
    return refreshed;
  }

  bool pending = false;
  if (auto read = with_session(state, *token, [&](AppStateInner& inner) {
        pending = snapshot_holds(inner.snapshot, "/currentDeviceKeyStatus", "pending");
      });
      !read) {
    return read;
  }

  if (pending) {
    auto checked = check_device_approval_for_session(state, shell, &*token);
    if (checked || checked.error().code == kApprovalPendingCode) return {};
    return with_session(state, *token, [&](AppStateInner& inner) {
      set_value(inner.snapshot, "/startupError", checked.error().message);
    });
  }

  // Deletions and the sync belong to the personalisation sync; without one managed there is
  // nothing to send.
  const auto sync = shell.state<PersonalisationSync>();
  if (!sync) return {};
  if (auto flushed = sync->flush(state, *token); !flushed) {
    if (auto recorded = with_session(state, *token, [&](AppStateInner& inner) {
          sync_error_state::record_privacy(inner.snapshot, flushed.error().message);
        });
        !recorded) {
      return recorded;
    }
  }

  bool encrypted_sync = false;
  if (auto read = with_session(state, *token, [&](AppStateInner& inner) {
        encrypted_sync = snapshot_holds(inner.snapshot, "/settings/encryptedSync", true);
      });
      !read) {
    return read;
  }
  if (!encrypted_sync) return {};

  if (auto synced = sync->sync_personalisation_for_session(state, *token); !synced) {
    return with_session(state, *token, [&](AppStateInner& inner) {
      sync_error_state::record_cloud(inner.snapshot, synced.error().message);
    });
  }
  return {};
}

}  // namespace zuv::app
