// The account session and device trust as the application core sees them: the sign-in and
// password-reset flows held in the state, the account binding of personal-data actions, the
// local sign-out, deep links and the bodies of the seven account commands.
//
// The account's deep links (zuv://auth/…) are in deep_links.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "zuv/app/account/auth_flow.hpp"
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

// ----- sign-in attempts -----------------------------------------------------------------------

inline constexpr std::size_t kMaxAuthFlowIdBytes = 128;
inline constexpr std::string_view kInvalidAuthFlowCode = "invalid_auth_flow";
inline constexpr std::string_view kInvalidAuthFlowMessage = "Start sign-in again.";
inline constexpr std::string_view kAlreadyAuthenticatedCode = "already_authenticated";
inline constexpr std::string_view kAlreadyAuthenticatedMessage = "Sign out before switching accounts.";
inline constexpr std::string_view kMfaRecoveryAccountMismatchCode = "mfa_recovery_account_mismatch";
inline constexpr std::string_view kMfaRecoveryAccountMismatchMessage = "Sign in as {} to finish account recovery.";
inline constexpr std::string_view kInvalidDisplayNameCode = "invalid_display_name";
inline constexpr std::string_view kInvalidDisplayNameMessage = "Enter a name with 1–100 characters.";

// The one start of every sign-in, registration and recovery attempt. A flow identifier that is
// empty or over kMaxAuthFlowIdBytes bytes fails kInvalidAuthFlowCode before the state is locked.
// Under one hold of the lock: the recovery account check; "cloud_unavailable" without a client;
// then every earlier attempt ends (end_auth_attempts, whose failed save is returned); a session
// still present fails kAlreadyAuthenticatedCode (the attempts stay ended), unless it is kept
// under an authenticator confirmation checkpoint (phase enrollment_confirmation_pending or
// confirmation_pending), which the sign-in is there to resume; otherwise a flow
// begins for the e-mail trimmed of white space and lower-cased in ASCII. Answers a copy of the
// client (with its privacy write context) and the flow's ticket. A poisoned lock:
// "state_unavailable".
CommandResult<std::pair<CloudClient, AuthTicket>> begin_auth_attempt(AppState& state, std::string flow_id,
                                                                     std::string_view email);

// With the state lock held: succeeds when `ticket` is current in the sign-in slot, else
// "auth_cancelled".
CommandResult<void> require_auth_ticket(const AppStateInner& state, const AuthTicket& ticket);

// While a second-factor re-enrolment is pending for a stored address, only that address may
// sign in: the entered e-mail, trimmed of white space, must equal it ignoring ASCII case, else
// kMfaRecoveryAccountMismatchCode naming the stored address exactly as stored. Without a pending
// re-enrolment every e-mail passes.
CommandResult<void> require_recovery_account(const SecureState& secure, std::string_view email);

// Ends every sign-in and password-reset attempt, with the state lock held: the password reset is
// invalidated, the reset-link token wiped, the sign-in slot invalidated. When the dropped flow
// had installed a session, that session is abandoned: the local session is cleared
// (stage_local_session_clear), its token is revoked at the cloud in the background, and the
// protected state is saved; that save's failure is the result (the resets stay in effect).
CommandResult<void> end_auth_attempts(AppStateInner& state);

// ----- session clearing ------------------------------------------------------------------------

// The one local sign-out reset, with the state lock held (it takes the wake host's lock inside):
// the account-analytics link withdrawn, a new telemetry identity, analytics off (also in the
// protected settings copy), the recovery marker released, the authenticator request counter
// moved on, "/security" emptied, the model preparation stopped, the transient dictation state
// cleared, both flow slots and the reset-link token ended, the wake listener stopped, the
// session dropped under a new session generation, and every account-bound part of the snapshot
// back at its signed-out value. Saves nothing and cannot fail. This device's identity, the sync
// key, the protected copies of the personal lists and the protected onboarding fields stay.
void stage_local_session_clear(AppStateInner& state);

// Clears the session when it still holds `token` (byte comparison): takes the running
// dictation's control, stage_local_session_clear, with a notice moves the onboarding to
// "sign_in" showing it (without one it stays at "welcome"), saves, unlocks, then cancels that
// dictation. Fails "state_unavailable" (poisoned lock), "auth_cancelled" (another or no
// session: nothing changes, nothing is cancelled), or with the save's failure (the reset stays
// in memory and the dictation is still cancelled).
CommandResult<void> clear_session_if_current(AppState& state, const SecretString& token,
                                             std::optional<std::string_view> notice);

// Signs `token` out of the cloud in the background when both a client and a token are given: a
// detached task on the async runtime sends POST v1/auth/logout with the body {} and drops
// whatever comes back. Otherwise nothing is sent. Returns at once; touches no state. The token
// is wiped when the task ends, or at once when none starts.
void revoke_abandoned_session(std::optional<CloudClient> cloud, std::optional<SecretString> token);

// After the account was deleted: removes that account's personal stores
// (delete_runtime_personalisation), then whatever else its runtime directory holds and the
// directory itself, never following a link out of it. True when both values are known and any
// removal failed; false otherwise, and false without touching the disk when either is missing.
bool delete_account_stores_failed(const std::optional<std::filesystem::path>& app_data_dir,
                                  std::optional<std::string_view> account_id);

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

// ----- registration with an e-mailed code ------------------------------------------------------

inline constexpr std::string_view kInvalidCloudResponseMessage = "Zuv Cloud returned an invalid response.";
inline constexpr std::string_view kInvalidCloudAccountMessage = "Zuv Cloud returned an invalid account.";
inline constexpr std::string_view kInvalidOrExpiredCodeCode = "invalid_or_expired_code";
inline constexpr std::string_view kEmailCodeVerifiedNotice = "Email verified. Sign in with your password to continue.";

// The account command bodies (run as tasks). Each answers JSON or a CommandFailure. None of the
// three below emits the snapshot.
//
// request_email_code (observed as "auth.request_code"): the display name must pass
// normalize_display_name (else kInvalidDisplayNameCode, nothing changed); begin_auth_attempt
// starts a flow; POST v1/auth/email-code/request {display_name?, email (the flow's), password}
// is sent without the lock. Then, under the lock: a flow no longer current fails
// "auth_cancelled" whatever the cloud answered; a refusal is its cloud_failure; a challenge with
// an empty identifier or for another address (ASCII case aside) fails
// kInvalidCloudResponseCode. Otherwise the challenge is stored in the flow (Challenged) and the
// answer is the challenge in the page's form. The password is wiped on every path.
CommandResult<nlohmann::json> request_email_code(AppState& state, EmailCodeRequest args);
// verify_email_code (observed as "auth.verify_code"): a code that is not six ASCII digits fails
// kInvalidOrExpiredCodeCode before the state is locked. Under the lock: "cloud_unavailable"
// without a client; the flow must be the active one with this challenge and not verifying or
// committed (else "auth_cancelled"), and becomes Verifying; the recovery-account guard on the
// flow's address (on failure the flow is Challenged again). POST v1/auth/email-code/verify
// {challenge_id, code} without the lock; then the ticket must still be current
// ("auth_cancelled") and the flow is Challenged again whatever the answer. A refusal is its
// cloud_failure; an account not verified, disabled or for another address fails
// kInvalidCloudResponseCode / kInvalidCloudAccountMessage; the guard runs on the account's
// address. Then the onboarding moves to "sign_in" with the account's address (as the cloud
// spelt it) and kEmailCodeVerifiedNotice, also in the protected state, which is saved (a failed
// save is the answer; the values written stay, the flow stays Challenged); the flow ends and
// the answer is a new frontend snapshot. The code is wiped on every path.
CommandResult<nlohmann::json> verify_email_code(AppState& state, CodeVerification args);
// cancel_auth_flow: ends the active sign-in flow when it has this identifier (else null, nothing
// changed). A flow that had installed a session abandons it: local session cleared, its token
// revoked at the cloud in the background, protected state saved (whose failure is the answer).
// Answers null.
CommandResult<nlohmann::json> cancel_auth_flow(AppState& state, std::string flow_id);
// ----- password reset by an e-mailed code ------------------------------------------------------
//
// The reset slot (PasswordResetFlows) holds the attempt and the grant; the page never sees the
// grant. These commands change no snapshot field and emit nothing. Staleness fails
// kAuthCancelledCode with kResetCancelledMessage.

inline constexpr std::string_view kResetCancelledMessage = "This password reset was cancelled. Start again.";
inline constexpr std::string_view kInvalidResetFlowMessage = "Start password reset again.";

// Whether a reset token (a grant, or a link's token) has an acceptable length: 32 to 4096 bytes.
bool is_reset_token_length(std::size_t bytes);

// request_password_reset_code: a flow id of 1 to kMaxAuthFlowIdBytes bytes (else
// kInvalidAuthFlowCode / kInvalidResetFlowMessage, nothing changed); "cloud_unavailable" without
// a client (nothing changed). Under the lock: the reset-link token is wiped, the reset slot
// invalidated and a new attempt begun for the e-mail trimmed and lower-cased in ASCII. POST
// v1/auth/password/code/request {email} without the lock. Then: a stale ticket fails
// "auth_cancelled"; a refusal is its cloud_failure; a challenge with an id of 0 or over 4096
// bytes, an empty expires_at or another address (ASCII case aside) fails
// kInvalidCloudResponseCode. Otherwise the challenge is stored (Challenged) and answered in the
// page's form.
// verify_password_reset_code: a code that is not six ASCII digits fails kInvalidOrExpiredCodeCode
// with nothing sent. Under the lock: a held grant, a completion in flight, or no attempt of this
// flow with this challenge that is not verifying already fails "auth_cancelled". POST
// v1/auth/password/code/verify {challenge_id, code}; then a stale ticket fails "auth_cancelled",
// the attempt is Challenged again, a refusal is its cloud_failure, a grant outside 32 to 4096
// bytes fails kInvalidCloudResponseCode; otherwise the grant is held. Answers null.
// complete_password_reset: under the lock the held grant of this flow is taken out (none, another
// flow or a completion in flight: "auth_cancelled") and the reset generation recorded. POST
// v1/auth/password/reset {password, token}; then a moved generation fails "auth_cancelled"
// whatever the cloud did. Success ends the attempt and wipes a waiting link token (null);
// "invalid_or_expired_token" / "invalid_or_expired_challenge" end the attempt; any other failure
// gives the grant back for another password. Failures are their cloud_failure.
// cancel_password_reset: ends the attempt when it has this flow id; null either way. A waiting
// link token stays.
CommandResult<nlohmann::json> request_password_reset_code(AppState& state, PasswordResetCodeRequest args);
CommandResult<nlohmann::json> verify_password_reset_code(AppState& state, CodeVerification args);
CommandResult<nlohmann::json> complete_password_reset(AppState& state, PasswordResetCompletion args);
CommandResult<nlohmann::json> cancel_password_reset(AppState& state, std::string flow_id);

}  // namespace zuv::app
