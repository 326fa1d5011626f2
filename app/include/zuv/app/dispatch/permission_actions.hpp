// The interface's four permission actions: "permission.request" and "permission.open_settings"
// carry the platform call to the main thread and wait for its answer with no lock held;
// "permission.refresh" reads both permissions again; "permission.continue" is the onboarding
// step's continue button. The command entry reconciles the wake listener afterwards.
#pragma once

#include <string_view>

#include "zuv/app/dictation/native_permissions.hpp"
#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kInvalidPermissionCode = "invalid_permission";
inline constexpr std::string_view kInvalidPermissionMessage =
    "Zuv does not recognise that permission.";
inline constexpr std::string_view kPermissionRequestFailedCode = "permission_request_failed";
inline constexpr std::string_view kPermissionSettingsFailedCode = "permission_settings_failed";
inline constexpr std::string_view kPermissionNotGrantedCode = "permission_not_granted";
inline constexpr std::string_view kPermissionNotGrantedMessage =
    "Access has not been confirmed. Enable Zuv in system settings, then check again.";

// The payload's "permission": "microphone" or "accessibility" exactly. Missing or not text:
// invalid_request; any other text: invalid_permission.
CommandResult<PermissionKind> requested_permission(const ZuvCommandRequest& request);

// "permission.request": the platform's answer stored in both of the runtime's copies, the
// snapshot's permissions and derived state refreshed, the snapshot persisted.
CommandResult<void> handle_permission_request(const ZuvCommandRequest& request, AppState& state,
                                              shell::Shell& shell);
// "permission.open_settings": opens the pane; nothing else changes.
CommandResult<void> open_permission_settings(const ZuvCommandRequest& request, AppState& state,
                                             shell::Shell& shell);
// "permission.refresh": both permissions read again into the runtime and the snapshot; nothing
// persisted. The payload is not read.
CommandResult<void> handle_permission_refresh(AppState& state);
// "permission.continue": refreshes both permissions; on the requested kind's onboarding step
// advances when that kind shows "allowed" or "not_required", else fails with
// permission_not_granted, keeping the refreshed statuses but persisting nothing.
CommandResult<void> handle_permission_continue(const ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
