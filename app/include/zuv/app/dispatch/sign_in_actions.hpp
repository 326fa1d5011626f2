// The dispatcher's sign-in actions: the two password sign-in rows (handled whole by handle_login,
// password_login.hpp), the sign-in with a saved recovery code when the authenticator is lost,
// and the warning that a finishing sign-in shows in "/startupError".
#pragma once

#include <string_view>

#include "zuv/app/account/auth_flow.hpp"
#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kDefaultRecoveryFlowId = "legacy-mfa-recovery";
inline constexpr std::string_view kInvalidRecoveryCodeCode = "invalid_recovery_code";
inline constexpr std::string_view kIncompleteRecoveryCodeMessage = "Enter one of the complete recovery codes you saved.";
inline constexpr std::string_view kUsedRecoveryCodeMessage = "That MFA recovery code is invalid or has already been used.";
inline constexpr std::string_view kInvalidCredentialsCode = "invalid_credentials";
inline constexpr std::string_view kPasswordIncorrectMessage = "The password is incorrect.";
inline constexpr std::string_view kRecoveryCheckpointNotice =
    "Zuv saved a secure recovery checkpoint before changing your authenticator.";
inline constexpr std::string_view kRecoveryKeptCheckpointNotice =
    "Recovery succeeded. Zuv kept the earlier secure checkpoint so setup can resume safely after a restart.";
inline constexpr std::size_t kMinRecoveryCodeBytes = 12;
inline constexpr std::size_t kMaxRecoveryCodeBytes = 128;

// "auth.use_recovery_code": "email", "password", "recoveryCode" (trimmed: 12 to 128 bytes, else
// kInvalidRecoveryCodeCode before anything changes), "flowId" (else kDefaultRecoveryFlowId).
// Stops the dictation, then under the lock: the recovery account, the local session cleared, the
// recovery checkpoint (step "mfa_recovery_pending" with its notice) saved before the request,
// and a flow begun. POST v1/auth/mfa/totp/recover {email, password, recovery_code}. Success on a
// current flow moves to "mfa_recovery_success" (saved); on a replaced flow the success is kept in
// the protected state only while the pending recovery is still this account's, and the action
// fails "auth_cancelled". A definitive refusal without an earlier checkpoint undoes it (step
// "mfa") and fails; any other failure keeps the checkpoint and the action succeeds.
CommandResult<void> handle_mfa_recovery(AppState& state, ZuvCommandRequest& request);

// Under the lock: the ticket must be current (else "auth_cancelled", nothing written); then
// "/startupError" := message. Saves nothing.
CommandResult<void> login_warning(AppState& state, const AuthTicket& ticket, std::string_view message);

}  // namespace zuv::app
