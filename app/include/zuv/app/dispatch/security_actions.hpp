// The account screen's security actions: linking an authenticator ("security.begin_mfa",
// "security.confirm_mfa"), switching it off ("security.disable_mfa"), acknowledging the recovery
// codes ("security.acknowledge_recovery_codes") and changing the password
// ("security.change_password").
//
// Each runs as the dispatcher's command task. The state lock is never held while a request is on
// the way; after each wait the session token (and, for the authenticator requests, the request
// number) is checked again under the lock. Passwords and codes are taken out of the payload as
// they are read and live in zeroing storage until the action ends.
#pragma once

#include <optional>
#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kMfaOffNotice = "Two-step verification is off. Sign in again to continue.";
inline constexpr std::string_view kMfaOnSignInNotice = "Two-step verification is on. Sign in with your new authenticator.";
inline constexpr std::string_view kRecoveryCodesNotSavedCode = "recovery_codes_not_saved";
inline constexpr std::string_view kRecoveryCodesNotSavedMessage =
    "Confirm that you saved your MFA recovery codes before continuing.";
inline constexpr std::string_view kRecoveryCodesUnavailableCode = "recovery_codes_unavailable";
inline constexpr std::string_view kRecoveryCodesUnavailableMessage =
    "Zuv no longer has the MFA recovery codes from this setup.";

// "security.begin_mfa" {password, totp?, expectedEmail, expectedSession}: POST
// v1/auth/mfa/totp/begin {password, totp when it holds more than blanks}; the answer's set-up
// address replaces "/security" while the session and the request are still current. Saves
// nothing.
CommandResult<void> handle_begin_mfa(ZuvCommandRequest& request, AppState& state);

// "security.confirm_mfa" {code, expectedEmail, expectedSession}: the code must be six ASCII
// digits (before anything else happens); a running dictation of the session is stopped; a
// confirmation checkpoint is saved (its failed save is the answer and nothing is sent); POST
// v1/auth/mfa/totp/confirm {code}. The codes answered become the recovery-codes file
// (finalise_mfa_confirmation). A definite rejection (400 to 499 with "invalid_mfa",
// "rate_limited", "unauthorized", "too_many_attempts", "mfa_not_configured" or
// "invalid_credentials") of a checkpoint made by this attempt undoes it and is the answer; any
// other failure, or one after an earlier interrupted attempt, keeps the checkpoint and shows the
// interrupted confirmation as a success.
CommandResult<std::optional<CommandEffect>> handle_confirm_mfa(ZuvCommandRequest& request, AppState& state);

// "security.disable_mfa" {password, totp, expectedEmail, expectedSession}: POST
// v1/auth/mfa/totp/disable {password, totp}; then the session is cleared when it is still the
// same one, with the step "sign_in" and kMfaOffNotice.
CommandResult<void> handle_disable_mfa(ZuvCommandRequest& request, AppState& state);

// "security.acknowledge_recovery_codes" {saved, expectedCeremony}: under one hold of the lock and
// without a request, closes the recovery-codes checkpoint of the open ceremony, wipes the codes
// and sends the user to sign in. A failed save puts the same ceremony and codes back.
CommandResult<void> handle_acknowledge_recovery_codes(const ZuvCommandRequest& request, AppState& state);

// "security.change_password" {currentPassword, newPassword, totp?, expectedEmail,
// expectedSession}: a running dictation of the session is stopped first (if it will not stop,
// nothing is sent); POST v1/auth/password/change {current_password, new_password, totp when it
// holds more than blanks}; then the device is signed out locally (when the session is still the
// same) with kPasswordChangedSignInNotice and the protected state saved.
CommandResult<void> handle_change_password(ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
