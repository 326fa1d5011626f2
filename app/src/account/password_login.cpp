// Password sign-in and the installation of its session. See password_login.hpp.
#include "zuv/app/account/password_login.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/account_analytics_commands.hpp"
#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/hydration.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dictation/dictation_stop.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dispatch/sign_in_actions.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/app/sync/account_state.hpp"
#include "zuv/app/sync/sync_error_state.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

CommandFailure auth_cancelled() { return CommandFailure(kAuthCancelledCode, kAuthCancelledMessage); }

// The ticket test as a section of its own.
CommandResult<void> ticket_current(AppState& state, const AuthTicket& ticket) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return require_auth_ticket(*guard, ticket);
}

// The second-factor and e-mail verification steps of a sign-in that is still current.
CommandResult<void> move_to_step(AppState& state, const AuthTicket& ticket, std::string_view step,
                                 const std::string& email, std::optional<std::string_view> notice) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_auth_ticket(inner, ticket); !current) return current;
  set_onboarding_step(inner.snapshot, step);
  set_value(inner.snapshot, "/onboarding/email", email);
  if (notice) set_value(inner.snapshot, "/onboarding/notice", std::string(*notice));
  inner.secure.onboarding_email = email;
  inner.secure.onboarding_step = std::string(step);
  return save_secure(inner.secure_store, inner.secure, inner.observability);
}

// Steps 1 to 5 of the installation: everything up to the saved session.
// Installs the received session. A session still stored under an interrupted authenticator
// confirmation (the only one a sign-in may replace) is handed back so its token can be revoked.
CommandResult<std::optional<SecretString>> install_session(AppState& state, const LoginResult& login,
                                                           const AuthTicket& ticket) {
  const CloudAccount& account = login.account;
  if (account.disabled) return command_failure(kAccountDisabledCode, kAccountDisabledMessage);
  if (auto current = ticket_current(state, ticket); !current) return std::unexpected(current.error());
  if (auto stopped = stop_active_dictation(state); !stopped) return std::unexpected(stopped.error());

  StoredSession session{.token = login.token,
                        .expires_at = login.expires_at,
                        .account = StoredAccount{.id = account.id,
                                                 .email = account.email,
                                                 .display_name = account.display_name,
                                                 .email_verified = account.email_verified,
                                                 .mfa_enabled = account.mfa_enabled}};

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  SecureState& secure = inner.secure;
  if (auto current = require_auth_ticket(inner, ticket); !current) return std::unexpected(current.error());
  if (auto recovery = require_recovery_account(secure, account.email); !recovery) {
    return std::unexpected(recovery.error());
  }
  if (!equal_ignoring_ascii_case(account.email, ticket.email) || !account.email_verified) {
    return command_failure(kInvalidCloudResponseCode, kInvalidCloudAccountMessage);
  }
  if (secure.device_account_id && *secure.device_account_id != account.id &&
      (secure.recovery_install || secure.recovery_export)) {
    return command_failure(kRecoveryAccountSwitchBlockedCode, kRecoveryAccountSwitchBlockedMessage);
  }
  stop_model_job(inner);
  inner.auth_flows.committed(ticket);
  reset_transient_dictation(inner);
  // Before the new session: another account's device identity, keys and copies must be gone
  // before this device registers for the new one.
  account_analytics_commands::bind_account_with_analytics_boundary(inner, account.id);
  secure.session_generation = new_session_generation();
  std::optional<SecretString> replaced;
  if (secure.session && secure.session->token.view() != login.token.view()) replaced = std::move(secure.session->token);
  secure.session = std::move(session);
  sync_error_state::clear_account(inner.snapshot);
  if (secure.mfa_reenrollment_required) secure.resume_mfa_reenrollment();
  restore_account_state(inner);
  set_value(inner.snapshot, "/onboarding/notice", nullptr);
  set_value(inner.snapshot, "/startupError", nullptr);
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    return std::unexpected(saved.error());
  }
  return replaced;
}

// The warning of a failed follow-up step; its own failure (stale ticket, poisoned lock) is the
// sign-in's.
CommandResult<void> warn(AppState& state, const AuthTicket& ticket, const CommandFailure& failure) {
  return login_warning(state, ticket, failure.message);
}

}  // namespace

CommandResult<void> complete_login(AppState& state, shell::Shell& shell, const CloudClient& cloud,
                                   const LoginResult& login, const AuthTicket& ticket) {
  auto installed = install_session(state, login, ticket);
  if (!installed) return std::unexpected(installed.error());
  // The replaced session's token is signed out at the cloud in the background.
  revoke_abandoned_session(cloud.clone(), std::move(*installed));

  if (auto enrolled = enrol_current_device(cloud, state, login.token); !enrolled) {
    if (auto warned = warn(state, ticket, enrolled.error()); !warned) return warned;
  }

  auto hydrated = refresh_cloud_data_for_session(cloud, state, &login.token);
  if (!hydrated) {
    if (hydrated.error().code == kNetworkUnavailableCode) {
      auto guard = state.lock();
      if (guard.poisoned()) return state_unavailable_error();
      if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
      set_value(guard->snapshot, "/online", false);
      return {};
    }
    return warn(state, ticket, hydrated.error());
  }
  bool pending = false;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
    const nlohmann::json* status = resolve_pointer(guard->snapshot, "/currentDeviceKeyStatus");
    pending = status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "pending";
  }
  if (pending) {
    auto approved = check_device_approval_for_session(state, shell, &login.token);
    if (!approved && approved.error().code != kApprovalPendingCode) {
      if (auto warned = warn(state, ticket, approved.error()); !warned) return warned;
    }
  }

  const auto sync = shell.state<PersonalisationSync>();
  if (!sync) return ticket_current(state, ticket);  // this build has no sync to run
  if (auto flushed = sync->flush(state, login.token); !flushed) {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
    sync_error_state::record_privacy(guard->snapshot, flushed.error().message);
  }
  bool encrypted_sync = false;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
    const nlohmann::json* value = resolve_pointer(guard->snapshot, "/settings/encryptedSync");
    encrypted_sync = value != nullptr && value->is_boolean() && value->get<bool>();
  }
  if (!encrypted_sync) return {};
  if (auto synced = sync->sync_personalisation_for_session(state, login.token); !synced) {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
    sync_error_state::record_cloud(guard->snapshot, synced.error().message);
  }
  return {};
}

CommandResult<void> complete_auth_attempt(AppState& state, shell::Shell& shell, const CloudClient& cloud,
                                          const LoginResult& login, const AuthTicket& ticket) {
  CommandResult<void> result = complete_login(state, shell, cloud, login, ticket);
  if (result) {
    auto guard = state.lock();
    if (guard.poisoned()) {
      result = state_unavailable_error();
    } else if (!require_auth_ticket(*guard, ticket) || !require_session(*guard, login.token)) {
      result = std::unexpected(auth_cancelled());
    } else {
      guard->auth_flows.finish(ticket);
      return {};
    }
  }
  // Abandoned: nobody keeps the received token, so it is signed out at the cloud first and a
  // session installed from it is cleared here.
  revoke_abandoned_session(cloud.clone(), login.token);
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (inner.secure.session && inner.secure.session->token == login.token) {
    stage_local_session_clear(inner);
    if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) return saved;
  }
  return result;
}

CommandResult<void> handle_login(AppState& state, shell::Shell& shell, ZuvCommandRequest& request,
                                 bool code_required) {
  // The secrets leave the payload first, whichever value below is refused.
  auto password = take_secret(request, "password");
  std::optional<CommandResult<SecretString>> taken_code;
  if (code_required) {
    taken_code = take_secret(request, "code");
  } else {
    (void)take_optional_secret(request, "code");  // "auth.login" ignores a code: wiped, never sent
  }
  auto email = payload_owned_string(request.payload, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  std::optional<SecretString> code;
  if (taken_code) {
    if (!*taken_code) return std::unexpected(std::move(taken_code->error()));
    if (auto valid = validate_totp((*taken_code)->view()); !valid) return valid;
    code = std::move(**taken_code);
  }

  std::optional<std::string> reenrollment_email;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (guard->secure.mfa_reenrollment_required) reenrollment_email = guard->secure.mfa_reenrollment_email;
  }
  const std::string trimmed(trim_white_space(*email));
  if (reenrollment_email && !equal_ignoring_ascii_case(trimmed, *reenrollment_email)) {
    return command_failure(kMfaRecoveryAccountMismatchCode,
                           fill_message(kMfaRecoveryAccountMismatchMessage, *reenrollment_email));
  }
  std::string flow_id(kDefaultLoginFlowId);
  if (request.payload.is_object()) {
    if (const auto found = request.payload.find("flowId"); found != request.payload.end() && found->is_string()) {
      flow_id = found->get<std::string>();
    }
  }

  auto begun = begin_auth_attempt(state, std::move(flow_id), *email);
  if (!begun) return std::unexpected(std::move(begun.error()));
  const CloudClient& cloud = begun->first;
  const AuthTicket& ticket = begun->second;

  CloudResult<LoginResult> answer = [&] {
    json::Value::Members members;
    members.push_back(member("email", json::Value::string(trimmed)));
    members.push_back(member("password", json::Value::string(std::move(*password))));
    if (code) members.push_back(member("totp", json::Value::string(std::move(*code))));
    const json::Value body = json::Value::object(std::move(members));
    return cloud.send<LoginResult>(HttpMethod::Post, "v1/auth/login", &body, nullptr);
  }();
  if (!answer) {
    const std::string& failure = answer.error().code;
    if (failure == "mfa_required") return move_to_step(state, ticket, "mfa", trimmed, std::nullopt);
    if (failure == "email_not_verified") {
      return move_to_step(state, ticket, "verify_email", trimmed, kVerifyEmailBeforeSignInNotice);
    }
    if (failure == kInvalidCredentialsCode && code_required) {
      return command_failure(kInvalidMfaCode, kWrongAuthenticatorCodeMessage);
    }
    return std::unexpected(cloud_failure(std::move(answer.error())));
  }
  return complete_auth_attempt(state, shell, cloud, *answer, ticket);
}

}  // namespace zuv::app
