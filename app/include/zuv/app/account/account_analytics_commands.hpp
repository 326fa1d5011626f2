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
