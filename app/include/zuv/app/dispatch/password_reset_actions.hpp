// The link-based password reset: "auth.request_password_reset" asks Zuv Cloud to e-mail the
// reset link, "auth.reset_password" sets the new password with the link's token (from the
// payload, or the one the reset-password link left in the state).
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kResetInstructionsSentNotice =
    "If an account exists for this email, Zuv sent reset instructions.";
inline constexpr std::string_view kPasswordChangedNotice = "Password changed. Sign in with your new password.";
inline constexpr std::string_view kResetLinkRequiredCode = "reset_link_required";
inline constexpr std::string_view kResetLinkRequiredMessage = "Open the password-reset link from your email again.";

// "auth.request_password_reset": "email" (a string); POST v1/auth/password/reset/request
// {email: trimmed of white space, letters as typed} without the lock; a refusal is its
// cloud_failure and changes nothing; otherwise "/onboarding/notice" := the notice. No flow is
// touched.
CommandResult<void> handle_request_password_reset(const ZuvCommandRequest& request, AppState& state);

// "auth.reset_password": "password" (required) and "token" (optional; present, it must be a
// non-empty string), both taken out of the payload and wiped. The payload's token, else the held
// link token; with neither, kResetLinkRequiredCode. Under the lock the code reset is ended, the
// held link token emptied and the reset generation kept; POST v1/auth/password/reset without the
// lock; then a moved generation fails "auth_cancelled" (the sign-in sentence) whatever the cloud
// did. Success: the reset ended again, the link token emptied, the onboarding at "sign_in" with
// kPasswordChangedNotice. A failure other than "invalid_or_expired_token" /
// "invalid_or_expired_challenge" puts the token back as the link token for a retry; the answer
// is its cloud_failure.
CommandResult<void> handle_reset_password(ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
