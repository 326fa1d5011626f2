// Registration with an e-mailed code: the shell commands request_email_code, verify_email_code
// and cancel_auth_flow. Verification ends at the sign-in step with the address filled in; no
// session is installed here.
#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

CommandFailure invalid_account() {
  return CommandFailure(kInvalidCloudResponseCode, kInvalidCloudAccountMessage);
}

CommandResult<nlohmann::json> request_code(AppState& state, EmailCodeRequest& args) {
  const auto name = normalize_display_name(args.display_name ? std::optional<std::string_view>(*args.display_name)
                                                             : std::nullopt);
  if (!name) return std::unexpected(cloud_failure(CloudError{std::string(kInvalidDisplayNameCode), std::nullopt}));
  auto begun = begin_auth_attempt(state, std::move(args.flow_id), args.email);
  if (!begun) return std::unexpected(std::move(begun.error()));
  const CloudClient& client = begun->first;
  const AuthTicket& ticket = begun->second;

  CloudResult<EmailCodeChallenge> answer = [&] {
    // The password is copied into the body's own wiping buffer; both copies are wiped when released.
    Body fields;
    fields.text("email", ticket.email).secret("password", args.password);
    if (*name) fields.text("display_name", **name);
    const json::Value body = fields.value();
    return client.send<EmailCodeChallenge>(HttpMethod::Post, "v1/auth/email-code/request", &body, nullptr);
  }();
  args.password.clear();

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    // A newer attempt, a cancel or a screen change wins over whatever the cloud answered.
    if (auto current = require_auth_ticket(inner, ticket); !current) return std::unexpected(std::move(current.error()));
    if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
    if (answer->challenge_id.empty() || !equal_ignoring_ascii_case(answer->email, ticket.email)) {
      return command_failure(kInvalidCloudResponseCode, kInvalidCloudResponseMessage);
    }
    inner.auth_flows.set_challenge(ticket, answer->challenge_id);
  }
  return nlohmann::json::parse(std::move(*answer).into_page_json());
}

CommandResult<nlohmann::json> verify_code(AppState& state, CodeVerification& args) {
  // Checked before the state is touched: a malformed code never reaches the cloud.
  if (!is_six_ascii_digits(args.code.view())) {
    return std::unexpected(cloud_failure(CloudError{std::string(kInvalidOrExpiredCodeCode), std::nullopt}));
  }
  std::optional<CloudClient> client;
  std::optional<AuthTicket> ticket;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (!inner.cloud) return command_failure(kCloudUnavailableCode, kCloudUnavailableMessage);
    client = inner.cloud->clone();
    // A second verification of the same flow finds it verifying and sends nothing.
    ticket = inner.auth_flows.verify(args.flow_id, args.challenge_id);
    if (!ticket) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
    if (auto allowed = require_recovery_account(inner.secure, ticket->email); !allowed) {
      inner.auth_flows.retry(*ticket);
      return std::unexpected(std::move(allowed.error()));
    }
  }

  CloudResult<CloudAccount> answer = [&] {
    const json::Value body = Body().text("challenge_id", args.challenge_id).secret("code", args.code).value();
    return client->send<CloudAccount>(HttpMethod::Post, "v1/auth/email-code/verify", &body, nullptr);
  }();
  args.code.clear();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_auth_ticket(inner, *ticket); !current) return std::unexpected(std::move(current.error()));
  // Whatever the answer, the flow leaves Verifying: a rejected code can be entered again.
  inner.auth_flows.retry(*ticket);
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  const CloudAccount& account = *answer;
  if (!account.email_verified || account.disabled || !equal_ignoring_ascii_case(account.email, ticket->email)) {
    return std::unexpected(invalid_account());
  }
  if (auto allowed = require_recovery_account(inner.secure, account.email); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  set_onboarding_step(inner.snapshot, "sign_in");
  set_value(inner.snapshot, "/onboarding/email", account.email);
  set_value(inner.snapshot, "/onboarding/notice", std::string(kEmailCodeVerifiedNotice));
  inner.secure.onboarding_email = account.email;
  inner.secure.onboarding_step = "sign_in";
  // A failed save is the answer: the snapshot keeps what was written and the flow stays
  // Challenged.
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  inner.auth_flows.finish(*ticket);
  return frontend_snapshot(inner);
}

}  // namespace

CommandResult<nlohmann::json> request_email_code(AppState& state, EmailCodeRequest args) {
  auto operation = begin_observed_operation(state, "auth.request_code");
  auto result = request_code(state, args);
  finish_observed_operation(state, std::move(operation), result);
  return result;
}

CommandResult<nlohmann::json> verify_email_code(AppState& state, CodeVerification args) {
  auto operation = begin_observed_operation(state, "auth.verify_code");
  auto result = verify_code(state, args);
  finish_observed_operation(state, std::move(operation), result);
  return result;
}

CommandResult<nlohmann::json> cancel_auth_flow(AppState& state, std::string flow_id) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  const std::optional<bool> cancelled = inner.auth_flows.cancel(flow_id);
  if (!cancelled) return nullptr;
  // A flow that had installed a session leaves it abandoned: cleared here, revoked at the cloud.
  std::optional<SecretString> abandoned;
  if (*cancelled) {
    if (inner.secure.session) abandoned = inner.secure.session->token;
    stage_local_session_clear(inner);
  }
  std::optional<CloudClient> client;
  if (inner.cloud) client = inner.cloud->clone();
  revoke_abandoned_session(std::move(client), std::move(abandoned));
  if (*cancelled) {
    if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return nullptr;
}

}  // namespace zuv::app
