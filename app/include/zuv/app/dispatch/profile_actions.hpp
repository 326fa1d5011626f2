// The signed-in account's own details: its display name and its e-mail address.
//
// Every one of these binds to the session the page showed ("expectedEmail", "expectedSession")
// and never holds the state lock across a cloud request. Secrets (the session token copy, the
// current password, authenticator and e-mail codes) are taken out of the payload as they are
// read and live in SecretString, wiped on every path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zuv/app/cloud/account_records.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppState;
struct AppStateInner;

inline constexpr std::string_view kNameNotConfirmedMessage = "Zuv could not confirm the name change. Try again.";
inline constexpr std::string_view kEmailChangeNotConfirmedMessage =
    "Zuv could not confirm the email change. Sign in again to check your account.";
inline constexpr std::string_view kEmailChangeCodeMessage = "Enter the six-digit code sent to your new email.";
inline constexpr std::string_view kEmailChangedNotice =
    "Email changed. All sessions were signed out. Sign in with your new email and existing password.";

namespace profile_name {

// With the state lock held, after the cloud answered a name change: the session must still hold
// `token` (else "auth_cancelled"), and `answer` must name the stored account (id and e-mail
// equal byte for byte), carry exactly `name` and not be disabled (else "invalid_cloud_response"
// / kNameNotConfirmedMessage). Then the stored account's display name becomes `name` and the
// previous one (maybe none) is answered. Nothing changes on failure.
CommandResult<std::optional<std::string>> stage_name_update(AppStateInner& state, const SecretString& token,
                                                            const CloudAccount& answer, std::string_view name);

}  // namespace profile_name

namespace profile {

// "profile.update_name": "displayName" (a string, else "invalid_request") normalised
// (normalize_display_name, else "invalid_display_name"), a configured cloud, then the account
// binding; POST v1/auth/profile/name {"display_name"}; the answer staged by stage_name_update and
// the protected state saved. Only a successful save shows the name in "/account/displayName"; a
// failed one puts the previous name back and is the answer. Cloud errors: profile_failure.
CommandResult<void> update_name(const ZuvCommandRequest& request, AppState& state);

// "profile.request_email_change": the account binding, then "currentPassword" (required secret),
// "totp" (optional secret, sent as null when absent or blank) and "newEmail" (a string, sent as
// given). A new request identifier goes into "/security/emailChangeRequestId" (and
// "/security/pendingEmailChange" to null) before POST v1/auth/email/change/request. The answered
// challenge is shown in "/security/pendingEmailChange" only while that identifier and the session
// are still current; otherwise it is cancelled at the cloud (awaited, outcome ignored) and the
// command fails "auth_cancelled". Cloud errors: profile_failure.
CommandResult<void> request_email_change(ZuvCommandRequest& request, AppState& state);

// "profile.cancel_email_change": the account binding; both pending keys cleared at once; a shown
// challenge is then cancelled at the cloud, awaited, its outcome ignored. Always succeeds once
// the binding passed.
CommandResult<void> cancel_email_change(const ZuvCommandRequest& request, AppState& state);

// "profile.verify_email_change": the account binding; "code" must be six ASCII digits
// ("invalid_or_expired_code" / kEmailChangeCodeMessage, nothing stopped or sent); "challengeId"
// a string; the session's dictation stopped; POST v1/auth/email/change/verify. An answer for this
// account with status "email_changed" signs this device out (stage_local_session_clear),
// "/security" becomes null, the new address is the onboarding e-mail (protected and shown) with
// kEmailChangedNotice, and the save is the answer. Any other answer: "invalid_cloud_response" /
// kEmailChangeNotConfirmedMessage, nothing changed.
CommandResult<void> verify_email_change(ZuvCommandRequest& request, AppState& state);

}  // namespace profile
}  // namespace zuv::app
