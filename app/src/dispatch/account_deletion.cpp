#include "zuv/app/dispatch/account_deletion.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

}  // namespace

CommandResult<void> handle_delete_account(ZuvCommandRequest& request, AppState& state) {
  std::optional<SecretString> token;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto bound = require_requested_account(inner, request); !bound) return bound;
    // Checked once, here: the deletion never stops a dictation of its own accord.
    if (dictation_is_active(inner)) {
      return command_failure(kDeletionDictationActiveCode, kDeletionDictationActiveMessage);
    }
    token = SecretString(inner.secure.session->token.view());
  }
  auto password = take_secret(request, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  std::optional<SecretString> totp = take_optional_secret(request, "totp");
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));

  CloudResult<json::Value> answer = [&] {
    json::Value::Members members;
    members.push_back(member("password", json::Value::string(std::move(*password))));
    if (totp) members.push_back(member("totp", json::Value::string(std::move(*totp))));
    const json::Value body = json::Value::object(std::move(members));
    return cloud->send<json::Value>(HttpMethod::Post, "v1/account/delete", &body, &*token);
  }();
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  answer->wipe();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_session(inner, *token); !current) return current;
  // Everything below happens under this one hold, so no command sees a half-cleared account.
  inner.wake.stop();
  const std::string account_id = inner.secure.session->account.id;
  const bool files_remain = delete_account_stores_failed(inner.app_data_dir, account_id);
  inner.observability.clear_identity();
  reset_transient_dictation(inner);
  stop_model_job(inner);
  inner.secure = SecureState::create();
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) return saved;
  inner.snapshot = initial_snapshot(inner.cloud.has_value(), true);
  set_value(inner.snapshot, "/onboarding/notice", std::string(kAccountDeletedNotice));
  if (files_remain) set_value(inner.snapshot, "/startupError", std::string(kAccountFilesRemainMessage));
  return {};
}

}  // namespace zuv::app
