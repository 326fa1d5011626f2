// The microphone and accessibility permissions of the native runtime: reading them, asking the
// system for them, opening the system's privacy settings, bringing Zuv to the front, and the
// round trip that carries these calls to the main thread and their one answer back.
//
// On "macos" the answers come from the system (platform::SystemPermissions). Linux gives a
// native program neither a microphone permission nor a per-process accessibility trust, so on
// "linux" the microphone is NotRequired, the process is trusted, a request answers at once
// without a prompt, opening the settings has nothing to open and succeeds, and bringing Zuv to
// the front presents the main window. The main-thread check holds on every platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zuv/base/concurrency.hpp"
#include "zuv/dictation/desktop_runtime.hpp"
#include "zuv/platform/system_permissions.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

using zuv::PermissionStatus;

enum class PermissionKind : std::uint8_t { Microphone = 0, Accessibility = 1 };

inline constexpr std::string_view kPermissionOffMainThreadMessage =
    "Zuv could not start the permission action on its main window. Reopen Zuv and try again.";
inline constexpr std::string_view kMissingUsageDescriptionMessage =
    "This Zuv build is missing its microphone usage description. Reinstall the complete Zuv.app "
    "bundle "
    "before requesting access.";
inline constexpr std::string_view kSettingsLinkMessage =
    "Zuv could not create the system permission settings link.";
// Both holes name the place: "Accessibility" or "Microphone".
inline constexpr std::string_view kSettingsNotOpenedMessage =
    "macOS could not open Privacy & Security → {}. Open System Settings, choose Privacy & Security "
    "→ {}, and enable Zuv.";
inline constexpr std::string_view kAccessibilitySettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view kMicrophoneSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// The main-thread round trip's own failures.
inline constexpr std::string_view kMainThreadRefusedMessage =
    "Zuv could not start the permission action. Reopen Zuv and try again.";
inline constexpr std::string_view kMainThreadDroppedMessage =
    "Zuv closed the permission action before it could start. Reopen Zuv and try again.";

// Where the permission answers come from: the platform name ("macos" or "linux") and, on
// "macos", the system's permission services. One value per process; copies share the flag of
// the pending microphone request.
struct NativePermissions {
  NativePermissions() = default;
  NativePermissions(std::string platform_name,
                    std::shared_ptr<platform::SystemPermissions> services)
      : platform(std::move(platform_name)), system(std::move(services)) {}

  // This program's platform unless a test sets another.
  std::string platform = "linux";
  std::shared_ptr<platform::SystemPermissions> system;
  // Set while the system's microphone request is open; cleared only by its completion.
  std::shared_ptr<std::atomic<bool>> request_pending = std::make_shared<std::atomic<bool>>(false);

  // The macOS branch is taken only with the system's services at hand.
  bool is_macos() const { return platform == "macos" && system != nullptr; }
};

// The snapshot's word for a status: "allowed", "denied", "restricted", "not_required",
// "unknown".
std::string_view permission_text(PermissionStatus status);

// The microphone authorisation: on macOS not determined gives Unknown, restricted Restricted,
// denied Denied, authorised Allowed, anything else Unknown; on Linux NotRequired.
PermissionStatus macos_microphone_status(const NativePermissions& permissions);
// Whether the process may use the accessibility interface, without a prompt.
bool process_is_trusted(const NativePermissions& permissions);
// Allowed when trusted, else Denied.
PermissionStatus accessibility_status(const NativePermissions& permissions);

// Asks for the permission (main thread only, else kPermissionOffMainThreadMessage). macOS:
// accessibility answers Allowed when trusted, else opens its settings pane with the system's
// prompt and answers Denied; the microphone answers Allowed at once, opens the settings pane for
// Denied or Restricted (answering that status), and for Unknown makes one system request (none
// while one is pending) and answers the status read afterwards.
std::expected<PermissionStatus, std::string> request_native_permission(
    NativePermissions& permissions, shell::Shell& shell, PermissionKind kind);
// Opens the permission's privacy settings pane (main thread only). macOS: for accessibility
// while untrusted, Zuv comes to the front and the system's trust prompt is shown first.
std::expected<void, std::string> open_system_permission_settings(NativePermissions& permissions,
                                                                 shell::Shell& shell,
                                                                 PermissionKind kind);
// macOS: activates Zuv ahead of other applications unless it is active. Linux: shows and
// focuses the main window. Main thread.
void activate_macos_application(NativePermissions& permissions, shell::Shell& shell);

// The two permission calls carried to the main thread: the command waits, with no lock held,
// for the one answer. The shell refusing the task gives kMainThreadRefusedMessage; the task
// destroyed unrun gives kMainThreadDroppedMessage; an answer that comes after the waiter is
// gone is dropped with the channel.
std::expected<PermissionStatus, std::string> dispatch_permission_request(
    shell::Shell& shell, NativePermissions permissions, PermissionKind kind);
std::expected<void, std::string> dispatch_permission_settings(shell::Shell& shell,
                                                              NativePermissions permissions,
                                                              PermissionKind kind);

}  // namespace zuv::app
