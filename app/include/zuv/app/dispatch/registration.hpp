// Registration by verification link: "auth.register" creates the account and moves the
// onboarding to the verification step; "auth.resend_verification" asks for a new link and
// "auth.verify_email" verifies the address with the link's token. None installs a session: the
// user signs in with the password afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kDefaultRegisterFlowId = "legacy-register";
inline constexpr std::string_view kVerificationLinkSentNotice = "Check your inbox for Zuv's verification link.";
inline constexpr std::string_view kVerificationResentNotice = "If this email can be verified, Zuv sent a new link.";
inline constexpr std::string_view kEmailLinkVerifiedNotice = "Email verified. Sign in to finish setting up Zuv.";

// The optional "displayName" of a registration: none for no value or JSON null; for a string,
// normalize_display_name's result; anything else, or a refused name, fails
// "invalid_display_name" / "Enter a name with 1–100 characters.".
CommandResult<std::optional<std::string>> registration_display_name(const nlohmann::json* value);

// "auth.register": "email" (string), "password" (taken out of the payload and wiped whatever
// happens), "displayName", "flowId" (any other type than a string counts as absent:
// kDefaultRegisterFlowId). Starts a sign-in flow (begin_auth_attempt), sends POST
// v1/auth/register {display_name?, email (trimmed, letters as typed), password} without the
// lock; a refusal is its cloud_failure and changes nothing. After the answer the flow must still
// be current ("auth_cancelled", nothing written); then the onboarding moves to "verify_email"
// with the trimmed address and kVerificationLinkSentNotice, also in the protected state, which
// is saved (the save's failure is the answer). The flow stays active.
CommandResult<void> handle_register(ZuvCommandRequest& request, AppState& state);

// "auth.resend_verification": POST v1/auth/verification/resend {email (trimmed)}; on success
// "/onboarding/notice" := kVerificationResentNotice, the same for every address. Saves nothing.
CommandResult<void> handle_resend_verification(const ZuvCommandRequest& request, AppState& state);

// "auth.verify_email": the "token" (taken out and wiped, sent exactly as received) goes to POST
// v1/auth/verify; on success the onboarding moves to "sign_in" with kEmailLinkVerifiedNotice,
// whatever happened meanwhile. A refusal leaves the state untouched. Saves nothing.
CommandResult<void> handle_verify_email(ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
