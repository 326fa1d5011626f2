#include "zuv/app/account/mfa_enrollment.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

bool same_session(const AppStateInner& state, const SecretString& token) {
  return state.secure.session.has_value() && state.secure.session->token == token;
}

void wipe_codes(std::vector<SecretString>& codes) {
  for (SecretString& code : codes) code.clear();
  codes.clear();
}

}  // namespace

SecretString recovery_codes_file_text(const std::vector<SecretString>& codes) {
  SecretString text;
  text.append(kRecoveryCodesFileHead);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i != 0) text.push_back('\n');
    text.append(codes[i].view());
  }
  text.append(kRecoveryCodesFileTail);
  return text;
}

CommandResult<std::uint64_t> begin_mfa_request(AppStateInner& state, const SecretString& token) {
  if (!same_session(state, token)) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  // Only equality with a remembered value matters, so wrapping is harmless.
  state.mfa_request_counter += 1;
  return state.mfa_request_counter;
}

CommandResult<void> require_mfa_request(const AppStateInner& state, const SecretString& token,
                                        std::uint64_t request) {
  if (!same_session(state, token)) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  if (request != state.mfa_request_counter) return command_failure(kAuthCancelledCode, kMfaRequestNotCurrentMessage);
  return {};
}

CommandResult<void> apply_mfa_enrollment(AppStateInner& state, const SecretString& token, std::uint64_t request,
                                         SecretString otpauth_uri) {
  if (auto current = require_mfa_request(state, token, request); !current) return current;
  // The interface shows the address as a QR code and as text, so it goes into the snapshot.
  set_value(state.snapshot, "/security", nlohmann::json{{"mfaSetupUri", std::string(otpauth_uri.view())}});
  return {};
}

CommandResult<std::optional<CommandEffect>> finalise_mfa_confirmation(AppStateInner& state, const SecretString& token,
                                                                      std::uint64_t request,
                                                                      std::vector<SecretString> codes) {
  if (auto current = require_mfa_request(state, token, request); !current) {
    wipe_codes(codes);
    return std::unexpected(std::move(current.error()));
  }
  if (codes.empty()) {
    // The cloud confirmed without codes to hand over: keep the checkpoint and let the next
    // sign-in resume, rather than leave the user without recovery codes.
    set_mfa_confirmation_resume_snapshot(state);
    return std::optional<CommandEffect>();
  }

  SecretString file_text = recovery_codes_file_text(codes);
  nlohmann::json shown = nlohmann::json::array();
  for (const SecretString& code : codes) shown.push_back(std::string(code.view()));

  stage_local_session_clear(state);

  SecureState& secure = state.secure;
  secure.session.reset();  // even if the local clear had left one
  secure.session_generation = new_session_generation();
  secure.mfa_reenrollment_required = false;
  secure.mfa_reenrollment_email.reset();
  secure.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
  secure.onboarding_step = "mfa_recovery_codes";
  secure.mfa_recovery_ceremony.reset();
  secure.mfa_recovery_ceremony = new_mfa_ceremony();
  wipe_codes(secure.mfa_recovery_codes);
  secure.mfa_recovery_codes = std::move(codes);

  nlohmann::json& snapshot = state.snapshot;
  set_onboarding_step(snapshot, "mfa_recovery_codes");
  set_value(snapshot, "/onboarding/mfaReenrollmentRequired", false);
  set_value(snapshot, "/security",
            nlohmann::json{{"mfaRecoveryCodes", std::move(shown)}, {"mfaRecoveryCeremony", *secure.mfa_recovery_ceremony}});
  set_value(snapshot, "/onboarding/notice", std::string(kMfaOnSaveCodesNotice));

  if (!save_secure(state.secure_store, state.secure, state.observability)) {
    // The codes are shown and offered all the same: the checkpoint saved before the request
    // lets the setup resume if this run ends before they are acknowledged.
    set_value(snapshot, "/onboarding/notice", std::string(kMfaCodesCheckpointNotice));
  }
  return std::optional<CommandEffect>(
      CommandEffect{DownloadText{std::string(kRecoveryCodesFileName), std::move(file_text)}});
}

void set_mfa_confirmation_resume_snapshot(AppStateInner& state) {
  // The account shows as signed out: work of the session before, dictation and learning alike,
  // must no longer commit.
  state.session_scope.invalidate();
  state.learning_scope.invalidate();
  nlohmann::json& snapshot = state.snapshot;
  set_value(snapshot, "/account", {{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}});
  set_onboarding_step(snapshot, "mfa_confirmation_pending");
  set_value(snapshot, "/onboarding/complete", false);
  set_value(snapshot, "/onboarding/mfaReenrollmentRequired", true);
  set_value(snapshot, "/security", nullptr);
  set_value(snapshot, "/onboarding/notice", std::string(kMfaConfirmationInterruptedNotice));
}

CommandResult<void> finalise_password_change(AppStateInner& state, const SecretString& token) {
  if (!same_session(state, token)) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  stage_local_session_clear(state);
  set_value(state.snapshot, "/onboarding/notice", std::string(kPasswordChangedSignInNotice));
  return {};
}

}  // namespace zuv::app
