// "auth.refresh": brings a signed-in device up to date with the cloud. The interface sends it
// once after loading when an account is signed in and the cloud is configured.
#pragma once

#include <string_view>

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kSessionExpiredCode = "session_expired";
inline constexpr std::string_view kSessionExpiredMessage = "Your Zuv session expired. Sign in again.";

// The request must name the signed-in session ("expectedEmail", "expectedSession") and a cloud
// must be configured. Then the account is hydrated (refresh_cloud_data_for_session):
// - "unauthorized": the session is cleared locally if it is still current (no notice) and the
//   action fails kSessionExpiredCode, or with the clearing's own failure ("auth_cancelled" when
//   another session was installed meanwhile);
// - "network_unavailable": "/online" becomes false and the action succeeds;
// - any other failure is the action's.
// When this device's key is "pending" only the approval check runs: "approval_pending" is
// silent, any other failure lands in "/startupError". Otherwise, with a PersonalisationSync
// managed, pending deletions are flushed (a failure recorded as the privacy sync error) and,
// with "/settings/encryptedSync" true, one sync runs (a failure recorded as the cloud sync
// error). None of these three fails the action; a session that changed during a wait does
// ("auth_cancelled"), as does a poisoned lock ("state_unavailable").
CommandResult<void> handle_cloud_refresh(AppState& state, shell::Shell& shell, const ZuvCommandRequest& request);

}  // namespace zuv::app
