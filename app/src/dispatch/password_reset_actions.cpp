#include "zuv/app/dispatch/password_reset_actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {

CommandResult<void> handle_request_password_reset(const ZuvCommandRequest& request, AppState& state) {
  auto email = payload_owned_string(request.payload, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  json::Value::Members members;
  members.push_back(json::Member{"email", std::nullopt, json::Value::string(trim_white_space(*email))});
  const json::Value body = json::Value::object(std::move(members));
  auto answer = client->send<json::Value>(HttpMethod::Post, "v1/auth/password/reset/request", &body, nullptr);
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  set_value(guard->snapshot, "/onboarding/notice", std::string(kResetInstructionsSentNotice));
  return {};
}

CommandResult<void> handle_reset_password(ZuvCommandRequest& request, AppState& state) {
  // Both are taken out before anything can fail, so the payload never keeps either.
  auto password = take_secret(request, "password");
  std::optional<CommandResult<SecretString>> given;
  if (request.payload.is_object() && request.payload.contains("token")) given = take_secret(request, "token");
  if (!password) return std::unexpected(std::move(password.error()));
  if (given && !*given) return std::unexpected(std::move(given->error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));

  SecretString token;
  std::uint64_t generation = 0;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (given) {
      token = std::move(**given);
    } else if (inner.reset_link_token) {
      token = std::move(*inner.reset_link_token);
    } else {
      return command_failure(kResetLinkRequiredCode, kResetLinkRequiredMessage);
    }
    inner.password_reset.invalidate();
    inner.reset_link_token.reset();  // a held token the payload's replaced is wiped too
    generation = inner.password_reset.reset_generation;
  }

  auto answer = client->reset_password(token, *password);
  password->clear();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  // A sign-in attempt, a sign-out or a code reset meanwhile: this outcome no longer counts.
  if (inner.password_reset.reset_generation != generation) {
    return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  }
  if (answer) {
    inner.password_reset.invalidate();
    inner.reset_link_token.reset();
    set_onboarding_step(inner.snapshot, "sign_in");
    set_value(inner.snapshot, "/onboarding/notice", std::string(kPasswordChangedNotice));
    return {};
  }
  const std::string& code = answer.error().code;
  if (code != "invalid_or_expired_token" && code != "invalid_or_expired_challenge") {
    // No network, a refused password: the same link can be tried again without opening it anew.
    inner.reset_link_token = std::move(token);
  }
  return std::unexpected(cloud_failure(std::move(answer.error())));
}

}  // namespace zuv::app
