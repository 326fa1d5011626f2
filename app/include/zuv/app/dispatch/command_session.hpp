// What every account-bound command uses: the readers that take a secret (a password, a code, a
// token) out of a command's payload, and the checks that find the signed-in session and prove
// that a command, or a step that resumes after a wait, still belongs to it.
//
// Secrets and session tokens handed out here live in SecretString, which wipes them when
// released.
#pragma once

#include <optional>
#include <string_view>

#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

inline constexpr std::string_view kInvalidRequestCode = "invalid_request";
inline constexpr std::string_view kNotAuthenticatedCode = "not_authenticated";
inline constexpr std::string_view kNotAuthenticatedMessage = "Sign in to Zuv first.";

// "invalid_request" / "The '{key}' value is required.".
CommandFailure value_required(std::string_view key);

// Removes `key` from the payload whatever the outcome, overwriting the text it held. Returns the
// text, untrimmed, when it was a JSON string of at least one byte; otherwise (absent, another
// type, the empty string) fails with value_required(key).
CommandResult<SecretString> take_secret(ZuvCommandRequest& request, std::string_view key);

// Removes `key` from the payload whatever the outcome, overwriting the text it held. Returns the
// whole text, untrimmed, when it was a JSON string holding at least one character that is not
// Unicode white space; otherwise nothing. Never fails.
std::optional<SecretString> take_optional_secret(ZuvCommandRequest& request, std::string_view key);

// A copy of the signed-in session's token, locking the state for the copy only. Fails with
// "state_unavailable" (poisoned lock) or "not_authenticated" / "Sign in to Zuv first." (no
// session).
CommandResult<SecretString> session_token(AppState& state);

// A copy of the session's token after the request's "expectedEmail" and "expectedSession" were
// found equal, byte for byte, to the session account's e-mail and to the protected state's
// session generation; locks the state for the check and the copy only. Fails with
// "state_unavailable" (poisoned lock) or "auth_cancelled" (no session, either value missing,
// not a string or different).
CommandResult<SecretString> requested_session(AppState& state, const ZuvCommandRequest& request);

// For a step that resumes after a wait, with the state lock held: succeeds when the signed-in
// session still holds exactly `token`; otherwise "auth_cancelled". Changes nothing.
CommandResult<void> require_session(const AppStateInner& state, const SecretString& token);

}  // namespace zuv::app
