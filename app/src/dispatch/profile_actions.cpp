#include "zuv/app/dispatch/profile_actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/account/profile.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/dictation_stop.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::unexpected<CommandFailure> auth_cancelled() { return command_failure(kAuthCancelledCode, kAuthCancelledMessage); }

// The session token copy under one short hold of the lock, after the binding check.
CommandResult<SecretString> bound_token(AppState& state, const ZuvCommandRequest& request) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (auto bound = require_requested_account(*guard, request); !bound) return std::unexpected(std::move(bound.error()));
  return SecretString(guard->secure.session->token.view());
}

// "/security" as an object, whatever it held before.
void ensure_security_object(nlohmann::json& snapshot) {
  const nlohmann::json* security = resolve_pointer(snapshot, "/security");
  if (security == nullptr || !security->is_object()) set_value(snapshot, "/security", nlohmann::json::object());
}

}  // namespace

namespace profile_name {

CommandResult<std::optional<std::string>> stage_name_update(AppStateInner& state, const SecretString& token,
                                                            const CloudAccount& answer, std::string_view name) {
  auto& session = state.secure.session;
  if (!session || !(session->token == token)) return auth_cancelled();
  StoredAccount& account = session->account;
  const bool confirmed = answer.id == account.id && answer.email == account.email && answer.display_name &&
                         *answer.display_name == name && !answer.disabled;
  if (!confirmed) return command_failure(kInvalidCloudResponseCode, kNameNotConfirmedMessage);
  std::optional<std::string> previous = std::move(account.display_name);
  account.display_name = std::string(name);
  return previous;
}

}  // namespace profile_name

namespace profile {

CommandResult<void> update_name(const ZuvCommandRequest& request, AppState& state) {
  const auto raw = payload_string(request.payload, "displayName");
  if (!raw) return std::unexpected(raw.error());
  const auto normalised = normalize_display_name(*raw);
  if (!normalised || !*normalised) return command_failure(kInvalidDisplayNameCode, kInvalidDisplayNameMessage);
  const std::string name = **normalised;
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  auto token = bound_token(state, request);
  if (!token) return std::unexpected(std::move(token.error()));

  CloudResult<CloudAccount> answer = [&] {
    json::Value::Members members;
    members.push_back(member("display_name", json::Value::string(name)));
    const json::Value body = json::Value::object(std::move(members));
    return cloud->send<CloudAccount>(HttpMethod::Post, "v1/auth/profile/name", &body, &*token);
  }();
  if (!answer) return std::unexpected(profile_failure(std::move(answer.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  auto previous = profile_name::stage_name_update(inner, *token, *answer, name);
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    inner.secure.session->account.display_name = std::move(*previous);
    return saved;
  }
  set_value(inner.snapshot, "/account/displayName", name);
  return {};
}

CommandResult<void> request_email_change(ZuvCommandRequest& request, AppState& state) {
  // The secrets leave the payload first, so a refused request never keeps them there; the
  // failures are still reported in their order.
  auto password = take_secret(request, "currentPassword");
  std::optional<SecretString> totp = take_optional_secret(request, "totp");
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  auto new_email = payload_owned_string(request.payload, "newEmail");
  if (!new_email) return std::unexpected(std::move(new_email.error()));
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  const std::string request_id = new_uuid_v4();

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto current = require_session(inner, *token); !current) return current;
    ensure_security_object(inner.snapshot);
    set_value(inner.snapshot, "/security/emailChangeRequestId", request_id);
    set_value(inner.snapshot, "/security/pendingEmailChange", nullptr);
  }

  CloudResult<EmailChangeChallenge> answer = [&] {
    json::Value::Members members;
    members.push_back(member("new_email", json::Value::string(*new_email)));
    members.push_back(member("current_password", json::Value::string(std::move(*password))));
    members.push_back(member("totp", totp ? json::Value::string(std::move(*totp)) : json::Value::null()));
    const json::Value body = json::Value::object(std::move(members));
    return cloud->send<EmailChangeChallenge>(HttpMethod::Post, "v1/auth/email/change/request", &body, &*token);
  }();
  if (!answer) return std::unexpected(profile_failure(std::move(answer.error())));

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (email_request_is_current(inner, inner.snapshot, *token, request_id)) {
      set_value(inner.snapshot, "/security/pendingEmailChange", answer->snapshot_value());
      return {};
    }
  }
  // A newer request, a cancel or another session came in between: the code just sent must not
  // stay usable at the cloud. Awaited, so the failure below is answered only afterwards.
  (void)cloud->cancel_email_change(*token, answer->challenge_id);
  return auth_cancelled();
}

CommandResult<void> cancel_email_change(const ZuvCommandRequest& request, AppState& state) {
  std::optional<std::string> challenge_id;
  std::optional<CloudClient> cloud;
  std::optional<SecretString> token;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto bound = require_requested_account(inner, request); !bound) return bound;
    if (const nlohmann::json* id = resolve_pointer(inner.snapshot, "/security/pendingEmailChange/challengeId");
        id != nullptr && id->is_string()) {
      challenge_id = id->get<std::string>();
    }
    if (inner.cloud && inner.secure.session) {
      cloud = inner.cloud->clone();
      token = SecretString(inner.secure.session->token.view());
    }
    ensure_security_object(inner.snapshot);
    set_value(inner.snapshot, "/security/emailChangeRequestId", nullptr);
    set_value(inner.snapshot, "/security/pendingEmailChange", nullptr);
  }
  // The local cancel is final; the cloud's answer changes nothing.
  if (challenge_id && cloud && token) (void)cloud->cancel_email_change(*token, *challenge_id);
  return {};
}

CommandResult<void> verify_email_change(ZuvCommandRequest& request, AppState& state) {
  auto code = take_secret(request, "code");  // out of the payload before any refusal
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!code) return std::unexpected(std::move(code.error()));
  if (!is_six_ascii_digits(code->view())) return command_failure(kInvalidOrExpiredCodeCode, kEmailChangeCodeMessage);
  auto challenge_id = payload_owned_string(request.payload, "challengeId");
  if (!challenge_id) return std::unexpected(std::move(challenge_id.error()));
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  if (auto stopped = stop_active_dictation_for_session(state, *token); !stopped) return stopped;

  CloudResult<EmailChangeResult> answer = [&] {
    json::Value::Members members;
    members.push_back(member("challenge_id", json::Value::string(*challenge_id)));
    members.push_back(member("code", json::Value::string(std::move(*code))));
    const json::Value body = json::Value::object(std::move(members));
    return cloud->send<EmailChangeResult>(HttpMethod::Post, "v1/auth/email/change/verify", &body, &*token);
  }();
  if (!answer) return std::unexpected(profile_failure(std::move(answer.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_session(inner, *token); !current) return current;
  if (answer->id != inner.secure.session->account.id || answer->status != "email_changed") {
    return command_failure(kInvalidCloudResponseCode, kEmailChangeNotConfirmedMessage);
  }
  stage_local_session_clear(inner);
  set_value(inner.snapshot, "/security", nullptr);
  inner.secure.onboarding_email = answer->email;
  set_value(inner.snapshot, "/onboarding/email", answer->email);
  set_value(inner.snapshot, "/onboarding/notice", std::string(kEmailChangedNotice));
  return save_secure(inner.secure_store, inner.secure, inner.observability);
}

}  // namespace profile
}  // namespace zuv::app
