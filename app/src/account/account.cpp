#include "zuv/app/account/account.hpp"

#include <array>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"

namespace zuv::app {
namespace {

// Generations of sign-in attempts; an invalidated attempt never matches a later one.
std::atomic<std::uint64_t> g_auth_generation{0};

bool payload_text_equals(const nlohmann::json& payload, const char* key, std::string_view expected) {
  if (!payload.is_object()) return false;
  const auto found = payload.find(key);
  return found != payload.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

void PasswordResetFlows::invalidate() {
  ++generation;
  active_flow_id.reset();
  secret.reset();  // SecretString wipes itself when released
}

bool AuthFlows::invalidate(std::optional<ActiveFlow>& flow) {
  g_auth_generation.fetch_add(1);
  const bool committed = flow && flow->committed_session;
  flow.reset();
  return committed;
}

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

void clear_stored_session(SecureState& secure) {
  secure.session.reset();
  secure.session_generation = new_session_generation();
}

void stage_local_session_clear(AppStateInner& state) {
  if (state.model_job) state.model_job->abort();
  state.model_job.reset();
  state.model_progress.reset();
  // A dictation or learning commit of the session being cleared must not land afterwards.
  reset_transient_dictation(state);
  state.password_reset.invalidate();
  AuthFlows::invalidate(state.auth_flow);
  state.pending_secret.reset();
}

void revoke_abandoned_session(std::optional<CloudClient>, std::optional<SecretString> token) { token.reset(); }

void configure_deep_links(shell::Shell&) {}

CommandResult<nlohmann::json> request_email_code(AppState&, EmailCodeRequest) {
  return std::unexpected(unsupported_command("request_email_code"));
}
CommandResult<nlohmann::json> verify_email_code(AppState&, CodeVerification) {
  return std::unexpected(unsupported_command("verify_email_code"));
}
CommandResult<nlohmann::json> cancel_auth_flow(AppState&, std::string) {
  return std::unexpected(unsupported_command("cancel_auth_flow"));
}
CommandResult<nlohmann::json> request_password_reset_code(AppState&, PasswordResetCodeRequest) {
  return std::unexpected(unsupported_command("request_password_reset_code"));
}
CommandResult<nlohmann::json> verify_password_reset_code(AppState&, CodeVerification) {
  return std::unexpected(unsupported_command("verify_password_reset_code"));
}
CommandResult<nlohmann::json> complete_password_reset(AppState&, PasswordResetCompletion) {
  return std::unexpected(unsupported_command("complete_password_reset"));
}
CommandResult<nlohmann::json> cancel_password_reset(AppState&, std::string) {
  return std::unexpected(unsupported_command("cancel_password_reset"));
}

}  // namespace zuv::app
