// The account session and device trust as the application core sees them: the sign-in and
// password-reset flows held in the state, the account binding of personal-data actions, the
// local sign-out, deep links and the bodies of the seven account commands.
//
// This build talks to no account service: the account commands answer "unsupported_command",
// deep links are not handled, and an abandoned session is only wiped locally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/account/cloud.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;
struct AppStateInner;
struct SecureState;

inline constexpr std::string_view kAuthCancelledCode = "auth_cancelled";
inline constexpr std::string_view kAuthCancelledMessage = "This sign-in attempt was cancelled. Start again.";

// The password-reset flows: their generation and the attempt in progress with its held secret.
struct PasswordResetFlows {
  std::uint64_t generation = 0;
  std::optional<std::string> active_flow_id;
  std::optional<SecretString> secret;

  // Advances the generation, ends the active attempt and wipes its secret.
  void invalidate();
};

// The sign-in flow in progress.
struct ActiveFlow {
  std::string flow_id;
  std::uint64_t generation = 0;
  bool committed_session = false;
};

struct AuthFlows {
  // Advances the sign-in generation and ends the active attempt; whether that attempt had
  // committed a session (false when none was active).
  static bool invalidate(std::optional<ActiveFlow>& flow);
};

// Succeeds when a session is stored, the payload text "expectedEmail" equals its account's
// e-mail and "expectedSession" equals the protected state's session_generation; otherwise
// fails with kAuthCancelledCode. The caller holds the state lock.
CommandResult<void> require_requested_account(const AppStateInner& state, const ZuvCommandRequest& request);

// require_requested_account for the actions that change the signed-in account's personal data
// ("graph.remove", "graph.correct", "learning.clear", "learning.remove", "correction.remove",
// "vocabulary.add", "vocabulary.remove", "app_behaviour.set", and "settings.set_boolean" whose
// "key" is "learnFromCorrections", "useNearbyText", "encryptedSync" or "appBehaviour"); every
// other action succeeds.
CommandResult<void> require_personalisation_account(const AppStateInner& state, const ZuvCommandRequest& request);

// The protected-state half of a local sign-out: no session and a fresh session_generation. A
// change for apply_secure_change, so a sign-out the state cannot save is never half committed.
void clear_stored_session(SecureState& secure);

// The in-memory half of a local sign-out, without saving: the model job stopped, transient
// dictation state reset, both flows ended, the pending secret wiped. The caller clears the
// stored session with clear_stored_session through apply_secure_change.
void stage_local_session_clear(AppStateInner& state);

// Revokes an abandoned session at the cloud in the background when both a client and a token
// are given; the token is wiped in every case. No revocation request is sent in this build.
void revoke_abandoned_session(std::optional<CloudClient> cloud, std::optional<SecretString> token);

// Starts deep-link delivery and handles the links present at launch. Not handled in this build.
void configure_deep_links(shell::Shell& shell);

// The page arguments of the account commands.
struct EmailCodeRequest {
  std::string email;
  SecretString password;
  std::string flow_id;
  std::optional<std::string> display_name;
};
struct CodeVerification {
  std::string challenge_id;
  SecretString code;
  std::string flow_id;
};
struct PasswordResetCodeRequest {
  std::string email;
  std::string flow_id;
};
struct PasswordResetCompletion {
  SecretString password;
  std::string flow_id;
};

// The account command bodies (run as tasks). Each answers JSON or a CommandFailure; in this
// build every one fails with "unsupported_command".
CommandResult<nlohmann::json> request_email_code(AppState& state, EmailCodeRequest args);
CommandResult<nlohmann::json> verify_email_code(AppState& state, CodeVerification args);
CommandResult<nlohmann::json> cancel_auth_flow(AppState& state, std::string flow_id);
CommandResult<nlohmann::json> request_password_reset_code(AppState& state, PasswordResetCodeRequest args);
CommandResult<nlohmann::json> verify_password_reset_code(AppState& state, CodeVerification args);
CommandResult<nlohmann::json> complete_password_reset(AppState& state, PasswordResetCompletion args);
CommandResult<nlohmann::json> cancel_password_reset(AppState& state, std::string flow_id);

}  // namespace zuv::app
