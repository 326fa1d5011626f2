#include "zuv/app/dispatch/security_actions.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/account/mfa_enrollment.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dictation/dictation_stop.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

// Whether the cloud certainly did not turn the factor on: a refusal (4xx) with one of the codes
// that say the code or the caller was not accepted. Anything else (no answer, 5xx, another
// code) leaves it open.
bool is_definite_rejection(const CloudError& error) {
  static constexpr std::array<std::string_view, 6> kCodes = {"invalid_mfa",        "rate_limited",
                                                             "unauthorized",       "too_many_attempts",
                                                             "mfa_not_configured", "invalid_credentials"};
  if (!error.status || *error.status < 400 || *error.status > 499) return false;
  for (std::string_view code : kCodes) {
    if (error.code == code) return true;
  }
  return false;
}

}  // namespace

CommandResult<void> handle_begin_mfa(ZuvCommandRequest& request, AppState& state) {
  // Taken out before anything can fail, so the payload never keeps them; reported in order.
  auto password = take_secret(request, "password");
  const std::optional<SecretString> totp = take_optional_secret(request, "totp");
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));

  std::uint64_t number = 0;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    auto begun = begin_mfa_request(*guard, *token);
    if (!begun) return std::unexpected(std::move(begun.error()));
    number = *begun;
  }

  const json::Value body = Body().secret("password", *password).secret("totp", totp).value();
  auto enrollment = client->send<MfaEnrollment>(HttpMethod::Post, "v1/auth/mfa/totp/begin", &body, &*token);
  if (!enrollment) return std::unexpected(cloud_failure(std::move(enrollment.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return apply_mfa_enrollment(*guard, *token, number, std::move(enrollment->otpauth_uri));
}

CommandResult<std::optional<CommandEffect>> handle_confirm_mfa(ZuvCommandRequest& request, AppState& state) {
  auto code = take_secret(request, "code");
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!code) return std::unexpected(std::move(code.error()));
  if (auto valid = validate_totp(code->view()); !valid) return std::unexpected(std::move(valid.error()));
  if (auto stopped = stop_active_dictation_for_session(state, *token); !stopped) {
    return std::unexpected(std::move(stopped.error()));
  }
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));

  std::uint64_t number = 0;
  bool earlier_checkpoint = false;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    auto begun = begin_mfa_request(inner, *token);
    if (!begun) return std::unexpected(std::move(begun.error()));
    number = *begun;
    // The checkpoint must be on disk before the code leaves the device. It is made on a copy that
    // replaces the state only once saved: when it cannot be saved nothing is sent, and a
    // checkpoint that never reached the disk must not pass for an earlier attempt's next time.
    SecureState candidate = inner.secure;
    earlier_checkpoint = candidate.checkpoint_mfa_confirmation();
    if (auto saved = save_secure(inner.secure_store, candidate, inner.observability); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    inner.secure = std::move(candidate);
  }

  const json::Value body = Body().secret("code", *code).value();
  auto confirmed = client->send<MfaConfirmation>(HttpMethod::Post, "v1/auth/mfa/totp/confirm", &body, &*token);
  code->clear();

  if (confirmed) {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();  // the codes are wiped with the answer
    return finalise_mfa_confirmation(*guard, *token, number, std::move(confirmed->recovery_codes));
  }

  const bool definite = is_definite_rejection(confirmed.error());
  CommandFailure failure = cloud_failure(std::move(confirmed.error()));
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_mfa_request(inner, *token, number); !current) {
    return std::unexpected(std::move(current.error()));
  }
  if (!definite || earlier_checkpoint) {
    // The cloud may have turned the factor on: keep the checkpoint and resume at the next
    // sign-in instead of leaving an account whose authenticator this device never confirmed.
    set_mfa_confirmation_resume_snapshot(inner);
    return std::optional<CommandEffect>();
  }
  inner.secure.cancel_mfa_confirmation_checkpoint();
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return std::unexpected(std::move(failure));
}

CommandResult<void> handle_disable_mfa(ZuvCommandRequest& request, AppState& state) {
  auto password = take_secret(request, "password");
  auto totp = take_secret(request, "totp");
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  if (!totp) return std::unexpected(std::move(totp.error()));
  if (auto valid = validate_totp(totp->view()); !valid) return std::unexpected(std::move(valid.error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));

  const json::Value body = Body().secret("password", *password).secret("totp", *totp).value();
  auto disabled = client->send<json::Value>(HttpMethod::Post, "v1/auth/mfa/totp/disable", &body, &*token);
  if (!disabled) return std::unexpected(cloud_failure(std::move(disabled.error())));
  return clear_session_if_current(state, *token, kMfaOffNotice);
}

CommandResult<void> handle_acknowledge_recovery_codes(const ZuvCommandRequest& request, AppState& state) {
  auto saved_flag = payload_bool(request.payload, "saved");
  if (!saved_flag) return std::unexpected(std::move(saved_flag.error()));
  if (!*saved_flag) return command_failure(kRecoveryCodesNotSavedCode, kRecoveryCodesNotSavedMessage);

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  SecureState& secure = inner.secure;

  const auto expected = request.payload.is_object() ? request.payload.find("expectedCeremony") : request.payload.end();
  const bool names_open_ceremony = secure.mfa_recovery_ceremony && expected != request.payload.end() &&
                                   expected->is_string() &&
                                   expected->get_ref<const std::string&>() == *secure.mfa_recovery_ceremony &&
                                   secure.mfa_reenrollment_phase == MfaReenrollmentPhase::RecoveryCodes;
  if (!names_open_ceremony) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  const std::string ceremony = *secure.mfa_recovery_ceremony;

  std::vector<SecretString> codes;
  if (!secure.mfa_recovery_codes.empty()) {
    codes = std::move(secure.mfa_recovery_codes);
    secure.mfa_recovery_codes.clear();
  } else if (const nlohmann::json* shown = resolve_pointer(inner.snapshot, "/security/mfaRecoveryCodes");
             shown != nullptr && shown->is_array() && !shown->empty()) {
    for (const auto& item : *shown) {
      if (item.is_string()) codes.emplace_back(item.get_ref<const std::string&>());
    }
  } else {
    return command_failure(kRecoveryCodesUnavailableCode, kRecoveryCodesUnavailableMessage);
  }

  secure.mfa_reenrollment_required = false;
  secure.mfa_reenrollment_email.reset();
  secure.mfa_reenrollment_phase.reset();
  secure.onboarding_step = "sign_in";
  secure.mfa_recovery_ceremony.reset();
  for (SecretString& code : secure.mfa_recovery_codes) code.clear();
  secure.mfa_recovery_codes.clear();

  nlohmann::json& snapshot = inner.snapshot;
  set_onboarding_step(snapshot, "sign_in");
  set_value(snapshot, "/onboarding/mfaReenrollmentRequired", false);
  set_value(snapshot, "/security", nullptr);
  set_value(snapshot, "/onboarding/notice", std::string(kMfaOnSignInNotice));

  auto saved = save_secure(inner.secure_store, secure, inner.observability);
  if (saved) {
    for (SecretString& code : codes) code.clear();
    return {};
  }
  // Put the showing back as it was, so the same ceremony can be acknowledged again.
  nlohmann::json shown = nlohmann::json::array();
  for (const SecretString& code : codes) shown.push_back(std::string(code.view()));
  secure.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
  secure.onboarding_step = "mfa_recovery_codes";
  secure.mfa_recovery_codes = std::move(codes);
  secure.mfa_recovery_ceremony = ceremony;
  set_onboarding_step(snapshot, "mfa_recovery_codes");
  set_value(snapshot, "/security", nlohmann::json{{"mfaRecoveryCodes", std::move(shown)}, {"mfaRecoveryCeremony", ceremony}});
  return saved;
}

CommandResult<void> handle_change_password(ZuvCommandRequest& request, AppState& state) {
  auto current = take_secret(request, "currentPassword");
  auto replacement = take_secret(request, "newPassword");
  const std::optional<SecretString> totp = take_optional_secret(request, "totp");
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!current) return std::unexpected(std::move(current.error()));
  if (!replacement) return std::unexpected(std::move(replacement.error()));
  if (auto stopped = stop_active_dictation_for_session(state, *token); !stopped) return stopped;
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));

  // Passed on unchanged: the cloud alone judges a password.
  const json::Value body =
      Body().secret("current_password", *current).secret("new_password", *replacement).secret("totp", totp).value();
  auto changed = client->send<json::Value>(HttpMethod::Post, "v1/auth/password/change", &body, &*token);
  if (!changed) return std::unexpected(cloud_failure(std::move(changed.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  // A sign-out or another sign-in meanwhile wins: the newer local state is left alone.
  if (auto finalised = finalise_password_change(inner, *token); !finalised) return finalised;
  return save_secure(inner.secure_store, inner.secure, inner.observability);
}

}  // namespace zuv::app
