#include "zuv/app/account/account.hpp"

#include <array>
#include <system_error>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/sync/runtime_personalisation.hpp"
#include "zuv/app/sync/sync_error_state.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/shell/runtime.hpp"

namespace zuv::app {
namespace {

bool payload_text_equals(const nlohmann::json& payload, const char* key, std::string_view expected) {
  if (!payload.is_object()) return false;
  const auto found = payload.find(key);
  return found != payload.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

CommandResult<void> require_requested_account(const AppStateInner& state, const ZuvCommandRequest& request) {
  const auto& session = state.secure.session;
  if (!session || !payload_text_equals(request.payload, "expectedEmail", session->account.email) ||
      !payload_text_equals(request.payload, "expectedSession", state.secure.session_generation)) {
    return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  }
  return {};
}

CommandResult<void> require_personalisation_account(const AppStateInner& state, const ZuvCommandRequest& request) {
  static constexpr std::array<std::string_view, 8> kBound = {
      "graph.remove",      "graph.correct",  "learning.clear",    "learning.remove",
      "correction.remove", "vocabulary.add", "vocabulary.remove", "app_behaviour.set",
  };
  bool bound = false;
  for (std::string_view action : kBound) bound = bound || request.action == action;
  if (!bound && request.action == "settings.set_boolean") {
    for (const char* key : {"learnFromCorrections", "useNearbyText", "encryptedSync", "appBehaviour"}) {
      bound = bound || payload_text_equals(request.payload, "key", key);
    }
  }
  if (!bound) return {};
  return require_requested_account(state, request);
}

// ----- sign-in attempts -----------------------------------------------------------------------

CommandResult<void> require_recovery_account(const SecureState& secure, std::string_view email) {
  if (!secure.mfa_reenrollment_required || !secure.mfa_reenrollment_email) return {};
  const std::string& stored = *secure.mfa_reenrollment_email;
  if (to_lower_ascii(trim_white_space(email)) == to_lower_ascii(stored)) return {};
  return command_failure(kMfaRecoveryAccountMismatchCode, fill_message(kMfaRecoveryAccountMismatchMessage, stored));
}

CommandResult<void> require_auth_ticket(const AppStateInner& state, const AuthTicket& ticket) {
  if (state.auth_flows.is_current(ticket)) return {};
  return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
}

CommandResult<void> end_auth_attempts(AppStateInner& state) {
  state.password_reset.invalidate();
  state.reset_link_token.reset();  // the buffer is wiped when released
  std::optional<SecretString> abandoned;
  const bool committed = state.auth_flows.invalidate();
  if (committed) {
    if (state.secure.session) abandoned = state.secure.session->token;
    stage_local_session_clear(state);
  }
  std::optional<CloudClient> client;
  if (state.cloud) client = state.cloud->clone();
  revoke_abandoned_session(std::move(client), std::move(abandoned));
  if (committed) return save_secure(state.secure_store, state.secure, state.observability);
  return {};
}

CommandResult<std::pair<CloudClient, AuthTicket>> begin_auth_attempt(AppState& state, std::string flow_id,
                                                                     std::string_view email) {
  if (flow_id.empty() || flow_id.size() > kMaxAuthFlowIdBytes) {
    return command_failure(kInvalidAuthFlowCode, kInvalidAuthFlowMessage);
  }
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto recovery = require_recovery_account(inner.secure, email); !recovery) {
    return std::unexpected(std::move(recovery.error()));
  }
  if (!inner.cloud) return command_failure(kCloudUnavailableCode, kCloudUnavailableMessage);
  CloudClient client = inner.cloud->clone();
  if (auto ended = end_auth_attempts(inner); !ended) return std::unexpected(std::move(ended.error()));
  // A session kept under an authenticator confirmation checkpoint is not a sign-in: the screen
  // shows the account signed out and asks the user to sign in again to resume the enrolment, and
  // the recovery-account check above already limits the attempt to that account. The sign-in
  // replaces that session.
  const bool under_confirmation = inner.secure.mfa_reenrollment_phase == MfaReenrollmentPhase::ConfirmationPending ||
                                  inner.secure.mfa_reenrollment_phase ==
                                      MfaReenrollmentPhase::EnrollmentConfirmationPending;
  if (inner.secure.session && !under_confirmation) {
    return command_failure(kAlreadyAuthenticatedCode, kAlreadyAuthenticatedMessage);
  }
  AuthTicket ticket = inner.auth_flows.begin(std::move(flow_id), to_lower_ascii(trim_white_space(email)));
  return std::pair<CloudClient, AuthTicket>(std::move(client), std::move(ticket));
}

// ----- session clearing ------------------------------------------------------------------------

void stage_local_session_clear(AppStateInner& state) {
  auto& snapshot = state.snapshot;
  // Later events must not be attributed to the account that leaves.
  state.secure.account_analytics_state = {};
  state.observability.clear_identity();
  state.secure.rotate_telemetry_identity();
  set_value(snapshot, "/settings/analytics", false);
  if (state.secure.settings && state.secure.settings->is_object()) (*state.secure.settings)["analytics"] = false;
  state.recovery_running = {};
  ++state.mfa_request_counter;
  set_value(snapshot, "/security", nlohmann::json::object());
  stop_model_job(state);
  // A dictation or learning commit of the session being cleared must not land afterwards.
  reset_transient_dictation(state);
  state.password_reset.invalidate();
  state.reset_link_token.reset();
  state.auth_flows.invalidate();
  state.wake.stop();
  state.secure.session.reset();
  state.secure.session_generation = new_session_generation();
  set_value(snapshot, "/account", {{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}});
  set_value(snapshot, "/onboarding/complete", false);
  set_value(snapshot, "/onboarding/step", "welcome");
  set_value(snapshot, "/onboarding/notice", nullptr);
  set_value(snapshot, "/devices", nlohmann::json::array());
  set_value(snapshot, "/currentDeviceKeyStatus", nullptr);
  set_value(snapshot, "/capabilities/deviceKeyBound", false);
  sync_error_state::clear_account(snapshot);
  for (const char* pointer : {"/contextGraphError", "/privacyDeletion", "/privacyLocalReady"}) {
    set_value(snapshot, pointer, nullptr);
  }
  for (const char* pointer : {"/transcripts", "/vocabulary", "/corrections", "/learned", "/contextGraph",
                              "/applications", "/snippets"}) {
    set_value(snapshot, pointer, nlohmann::json::array());
  }
}

CommandResult<void> clear_session_if_current(AppState& state, const SecretString& token,
                                             std::optional<std::string_view> notice) {
  std::shared_ptr<DictationControl> dictation;
  CommandResult<void> saved;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (!inner.secure.session || !(inner.secure.session->token == token)) {
      return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
    }
    dictation = inner.dictation.current_control();
    stage_local_session_clear(inner);
    if (notice) {
      set_onboarding_step(inner.snapshot, "sign_in");
      inner.secure.onboarding_step = "sign_in";
      set_value(inner.snapshot, "/onboarding/notice", std::string(*notice));
    }
    saved = save_secure(inner.secure_store, inner.secure, inner.observability);
  }
  // Outside the lock: the dictation thread may need it to end.
  if (dictation) dictation->cancel();
  return saved;
}

void revoke_abandoned_session(std::optional<CloudClient> cloud, std::optional<SecretString> token) {
  if (!cloud || !token) return;  // whatever was given is dropped (a token wiped) here
  shell::spawn([cloud = std::move(*cloud), token = std::move(*token)]() mutable {
    // Best effort: a refused or failed sign-out leaves the session to expire at the cloud.
    (void)cloud.logout(token);
  });
}

bool delete_account_stores_failed(const std::optional<std::filesystem::path>& app_data_dir,
                                  std::optional<std::string_view> account_id) {
  if (!app_data_dir || !account_id) return false;
  const std::filesystem::path dir = account_runtime_dir(*app_data_dir, *account_id);
  bool failed = !delete_runtime_personalisation(dir);
  // The account is gone: nothing of it may stay on this device, not its privacy journal, lock
  // files or the directory. remove_all removes a link itself, never what it points to.
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return failed || static_cast<bool>(error);
}

}  // namespace zuv::app
