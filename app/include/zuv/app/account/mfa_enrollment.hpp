// The steps of second-factor enrolment and of a password change that run under the state lock:
// numbering authenticator requests so that an answer overtaken by a newer request, a sign-out or
// another session is not applied, showing the set-up address, turning a confirmed authenticator
// into recovery codes with a resume checkpoint, showing an interrupted confirmation, and the
// local sign-out after a password change.
//
// Every function takes the locked AppStateInner and never waits. The session token given is the
// one the command read when it started; "the same session" means a session is stored and its
// token equals it byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppStateInner;

// A newer authenticator request was started, or the device was signed out locally since.
inline constexpr std::string_view kMfaRequestNotCurrentMessage = "This authenticator request is no longer current.";

inline constexpr std::string_view kRecoveryCodesFileName = "Zuv-Account-Recovery-Codes.txt";
inline constexpr std::string_view kRecoveryCodesFileHead = "Zuv account recovery codes\n\n";
inline constexpr std::string_view kRecoveryCodesFileTail =
    "\n\nEach code works once. These codes recover authenticator access; they are not your Zuv Recovery Kit.\n";

inline constexpr std::string_view kMfaOnSaveCodesNotice = "Two-step verification is on. Save these account recovery codes.";
inline constexpr std::string_view kMfaCodesCheckpointNotice =
    "Save these codes now. Zuv kept a secure resume checkpoint in case local storage is interrupted.";
inline constexpr std::string_view kMfaConfirmationInterruptedNotice =
    "Authenticator confirmation was interrupted. Sign in to resume without weakening account security.";
inline constexpr std::string_view kPasswordChangedSignInNotice = "Password changed. Sign in with your new password.";

// The text of the recovery-codes file: the codes joined by single line feeds between the head
// and the tail. Built straight into zeroing storage.
SecretString recovery_codes_file_text(const std::vector<SecretString>& codes);

// The same session, else "auth_cancelled" (kAuthCancelledMessage). The counter then moves on by
// one (wrapping) and its new value is the request number.
CommandResult<std::uint64_t> begin_mfa_request(AppStateInner& state, const SecretString& token);

// The same session (else "auth_cancelled", kAuthCancelledMessage) and `request` still the
// counter's value (else "auth_cancelled", kMfaRequestNotCurrentMessage). Changes nothing.
CommandResult<void> require_mfa_request(const AppStateInner& state, const SecretString& token,
                                        std::uint64_t request);

// require_mfa_request, then "/security" becomes {"mfaSetupUri": uri}: the whole object is
// replaced. On failure nothing changes.
CommandResult<void> apply_mfa_enrollment(AppStateInner& state, const SecretString& token, std::uint64_t request,
                                         SecretString otpauth_uri);

// require_mfa_request (the codes are wiped on failure). No codes: the interrupted-confirmation
// screen (set_mfa_confirmation_resume_snapshot), no effect, the protected state untouched.
// Otherwise the device is signed out locally (stage_local_session_clear) and the protected state
// moves to the phase recovery_codes: no session, a new session generation, no re-enrolment, step
// "mfa_recovery_codes", a new ceremony, these codes in place of the earlier ones (which are
// wiped). The snapshot shows the step, the codes in order with the ceremony in "/security" and
// kMfaOnSaveCodesNotice. The state is saved; a failed save is not a failure (the checkpoint
// saved before the request lets the setup resume) and only turns the notice into
// kMfaCodesCheckpointNotice. Answers the recovery-codes file as a download effect.
CommandResult<std::optional<CommandEffect>> finalise_mfa_confirmation(AppStateInner& state, const SecretString& token,
                                                                      std::uint64_t request,
                                                                      std::vector<SecretString> codes);

// Shows a confirmation whose outcome is unknown: learning work begun before can no longer commit,
// the account is shown signed out, the step is "mfa_confirmation_pending" with re-enrolment
// required, "/security" is null and the notice is kMfaConfirmationInterruptedNotice. The stored
// session and the saved checkpoint stay, so the next sign-in resumes the enrolment.
void set_mfa_confirmation_resume_snapshot(AppStateInner& state);

// The same session (else "auth_cancelled", nothing changed); then the local sign-out and the
// notice kPasswordChangedSignInNotice. The caller saves.
CommandResult<void> finalise_password_change(AppStateInner& state, const SecretString& token);

}  // namespace zuv::app
