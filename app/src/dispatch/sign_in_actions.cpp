#include "zuv/app/dispatch/sign_in_actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dictation/dictation_stop.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

CommandFailure recovery_failure(CloudError error) {
  if (error.code == kInvalidCredentialsCode) return CommandFailure(kInvalidCredentialsCode, kPasswordIncorrectMessage);
  if (error.code == kInvalidRecoveryCodeCode) return CommandFailure(kInvalidRecoveryCodeCode, kUsedRecoveryCodeMessage);
  return cloud_failure(std::move(error));
}

// A refusal the cloud gave for good, as opposed to a failure that says nothing about the code.
bool definitive(const CloudError& error) {
  if (!error.status || *error.status < 400 || *error.status > 499) return false;
  for (std::string_view code :
       {"rate_limited", "invalid_email", "too_many_attempts", "invalid_credentials", "invalid_recovery_code"}) {
    if (error.code == code) return true;
  }
  return false;
}

}  // namespace

CommandResult<void> login_warning(AppState& state, const AuthTicket& ticket, std::string_view message) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (auto current = require_auth_ticket(*guard, ticket); !current) return current;
  set_value(guard->snapshot, "/startupError", std::string(message));
  return {};
}

CommandResult<void> handle_mfa_recovery(AppState& state, ZuvCommandRequest& request) {
  // The secrets leave the payload first, whichever value below is refused.
  auto password = take_secret(request, "password");
  auto recovery_code = take_secret(request, "recoveryCode");
  auto email = payload_owned_string(request.payload, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  if (!recovery_code) return std::unexpected(std::move(recovery_code.error()));
  const SecretString code(trim_white_space(recovery_code->view()));
  recovery_code->clear();
  if (code.view().size() < kMinRecoveryCodeBytes || code.view().size() > kMaxRecoveryCodeBytes) {
    return command_failure(kInvalidRecoveryCodeCode, kIncompleteRecoveryCodeMessage);
  }
  auto cloud = configured_cloud(state);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  if (auto stopped = stop_active_dictation(state); !stopped) return stopped;

  const std::string trimmed(trim_white_space(*email));
  const std::string lowered = to_lower_ascii(trimmed);
  std::string flow_id(kDefaultRecoveryFlowId);
  if (request.payload.is_object()) {
    if (const auto found = request.payload.find("flowId"); found != request.payload.end() && found->is_string()) {
      flow_id = found->get<std::string>();
    }
  }

  bool earlier_checkpoint = false;
  AuthTicket ticket;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto recovery = require_recovery_account(inner.secure, *email); !recovery) return recovery;
    stage_local_session_clear(inner);
    earlier_checkpoint = inner.secure.checkpoint_mfa_recovery(lowered);
    set_onboarding_step(inner.snapshot, "mfa_recovery_pending");
    set_value(inner.snapshot, "/onboarding/email", trimmed);
    set_value(inner.snapshot, "/onboarding/mfaReenrollmentRequired", true);
    set_value(inner.snapshot, "/security", nullptr);
    set_value(inner.snapshot, "/onboarding/notice", std::string(kRecoveryCheckpointNotice));
    // The checkpoint is on disk before the request: a restart during the wait resumes from it.
    if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) return saved;
    ticket = inner.auth_flows.begin(std::move(flow_id), lowered);
  }

  auto answer = [&] {
    json::Value::Members members;
    members.push_back(member("email", json::Value::string(trimmed)));
    members.push_back(member("password", json::Value::string(std::move(*password))));
    members.push_back(member("recovery_code", json::Value::string(SecretString(code.view()))));
    const json::Value body = json::Value::object(std::move(members));
    return cloud->send<json::Value>(HttpMethod::Post, "v1/auth/mfa/totp/recover", &body, nullptr);
  }();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  SecureState& secure = inner.secure;
  if (answer) {
    if (!inner.auth_flows.is_current(ticket)) {
      // The code is spent at the cloud: the protected state keeps that, the screen is the newer
      // flow's.
      if (secure.mfa_reenrollment_phase == MfaReenrollmentPhase::RecoveryPending &&
          secure.mfa_reenrollment_email == lowered) {
        secure.mark_mfa_recovery_succeeded();
        if (auto saved = save_secure(inner.secure_store, secure, inner.observability); !saved) return saved;
      }
      return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
    }
    secure.mark_mfa_recovery_succeeded();
    set_onboarding_step(inner.snapshot, "mfa_recovery_success");
    set_value(inner.snapshot, "/onboarding/email", trimmed);
    set_value(inner.snapshot, "/onboarding/mfaReenrollmentRequired", true);
    set_value(inner.snapshot, "/security", nullptr);
    secure.onboarding_email = trimmed;
    if (!save_secure(inner.secure_store, secure, inner.observability)) {
      set_value(inner.snapshot, "/onboarding/notice", std::string(kRecoveryKeptCheckpointNotice));
    }
    return {};
  }
  CommandFailure failure = recovery_failure(answer.error());
  if (auto current = require_auth_ticket(inner, ticket); !current) return current;
  if (definitive(answer.error()) && !earlier_checkpoint) {
    secure.cancel_mfa_recovery_checkpoint();
    set_onboarding_step(inner.snapshot, "mfa");
    set_value(inner.snapshot, "/onboarding/mfaReenrollmentRequired", false);
    set_value(inner.snapshot, "/onboarding/notice", nullptr);
    if (auto saved = save_secure(inner.secure_store, secure, inner.observability); !saved) return saved;
    return std::unexpected(std::move(failure));
  }
  // The checkpoint stays; the pending-recovery screen comes from the snapshot.
  return {};
}

}  // namespace zuv::app
