// The account-bound parts of the frontend snapshot rebuilt from the protected state: at start-up
// (the account view only) and after a sign-in (the view, the settings, the personal lists and
// the local privacy state).
#pragma once

#include <nlohmann/json.hpp>

namespace zuv::app {

struct AppStateInner;
struct SecureState;

// With a signed-in session: "/account" (authenticated, email, sessionGeneration, displayName,
// emailVerified, mfaEnabled) and the five onboarding fields ("/onboarding/email", "complete",
// "step", "recoveryKitDeferred", "mfaReenrollmentRequired"). The step is "mfa_reenroll" while a
// re-enrolment is required, else "recovery_kit" once onboarding is complete, else a stored setup
// step, else "microphone". Without a session nothing changes. Answers whether it wrote.
bool restore_signed_in_view(const SecureState& secure, nlohmann::json& snapshot);

// With the state lock held, after a sign-in installed its session: restore_signed_in_view, then
// "/settings" from the stored copy (its language selection migrated; kept as it is when none is
// stored), then "/transcripts", "/vocabulary", "/corrections", "/learned" and "/applications"
// from their stored copies (an empty list when none is stored), then the account's local privacy
// state; when that fails the personal lists are hidden and the failure shown as the local sync
// error. Without a session nothing changes. Saves nothing.
void restore_account_state(AppStateInner& state);

}  // namespace zuv::app
