// The account analytics consent as the rest of the account code uses it. Only the suspension is
// part of this build: fetching, installing and renewing a verified consent are not, so no
// consent is ever installed and account analytics stay off until one can be verified.
#pragma once

#include <string_view>


namespace zuv::app {
struct AppStateInner;
}

namespace zuv::app::account_analytics_commands {

inline constexpr std::string_view kVerifyOnlineNotice = "Analytics is off until Zuv can verify your choice online.";

// With the state lock held: turns account analytics off until a consent is verified again. The
// analytics identity is dropped (forced, so the consent epoch moves to its next even value), the
// account analytics state is emptied and keeps `notice` for the interface, and
// "/settings/analytics" becomes false. Never fails.
void suspend(AppStateInner& state, std::string_view notice);

}  // namespace zuv::app::account_analytics_commands

namespace zuv::app::account_analytics_commands {

// With the state lock held, when `account_id` signs in: nothing when this device already belongs
// to that account. Otherwise the analytics identity is dropped ("/settings/analytics" and the
// stored settings' "analytics" false, the consent state and the owed start-up event cleared, a
// new telemetry identity, analytics revoked locally exactly when a full withdrawal of that
// account still waits for the cloud), and the device starts over for the account: a new
// device_id, the credential, device secrets and sync key wiped, both Recovery Kit records
// dropped, sync counters and flags back at zero, the stored personal lists removed, and the
// onboarding back at "recovery_kit" (not complete) when another account had this device, or no
// stored step when none had. The caller saves.
void bind_account_with_analytics_boundary(AppStateInner& state, std::string_view account_id);

}  // namespace zuv::app::account_analytics_commands
