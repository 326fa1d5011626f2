#include "zuv/app/dictation/native_permissions.hpp"

#include "zuv/app/dictation/insertion.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

std::string settings_not_opened(PermissionKind kind) {
  const std::string place = kind == PermissionKind::Accessibility ? "Accessibility" : "Microphone";
  std::string message(kSettingsNotOpenedMessage);
  for (std::size_t hole = message.find("{}"); hole != std::string::npos;
       hole = message.find("{}", hole)) {
    message.replace(hole, 2, place);
    hole += place.size();
  }
  return message;
}

// One answer from the main thread. The channel closes when the task is destroyed, run or not,
// so a waiter never outlives a task the loop dropped.
template <class T>
std::expected<T, std::string> round_trip(shell::Shell& shell,
                                         std::function<std::expected<T, std::string>()> call) {
  using Answer = std::expected<T, std::string>;
  auto channel = std::make_shared<Channel<Answer>>(1);
  struct CloseOnDrop {
    explicit CloseOnDrop(std::shared_ptr<Channel<Answer>> to_close)
        : channel(std::move(to_close)) {}
    CloseOnDrop(const CloseOnDrop&) = delete;
    CloseOnDrop& operator=(const CloseOnDrop&) = delete;
    ~CloseOnDrop() { channel->close(); }
    std::shared_ptr<Channel<Answer>> channel;
  };
  auto closer = std::make_shared<CloseOnDrop>(channel);
  const bool posted = shell.post_to_main([closer = std::move(closer), call = std::move(call)] {
    (void)closer->channel->try_send(call());
  });
  if (!posted) return std::unexpected(std::string(kMainThreadRefusedMessage));
  auto answer = channel->recv();
  if (!answer) return std::unexpected(std::string(kMainThreadDroppedMessage));
  return std::move(*answer);
}

}  // namespace

std::string_view permission_text(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Allowed: return "allowed";
    case PermissionStatus::Denied: return "denied";
    case PermissionStatus::Restricted: return "restricted";
    case PermissionStatus::NotRequired: return "not_required";
    case PermissionStatus::Unknown: break;
  }
  return "unknown";
}

PermissionStatus macos_microphone_status(const NativePermissions& permissions) {
  if (!permissions.is_macos()) return PermissionStatus::NotRequired;
  switch (permissions.system->microphone_authorization()) {
    case 1: return PermissionStatus::Restricted;
    case 2: return PermissionStatus::Denied;
    case 3: return PermissionStatus::Allowed;
    default: return PermissionStatus::Unknown;
  }
}

bool process_is_trusted(const NativePermissions& permissions) {
  return permissions.is_macos() ? permissions.system->process_trusted() : is_process_trusted();
}

PermissionStatus accessibility_status(const NativePermissions& permissions) {
  return process_is_trusted(permissions) ? PermissionStatus::Allowed : PermissionStatus::Denied;
}

void activate_macos_application(NativePermissions& permissions, shell::Shell& shell) {
  if (permissions.is_macos()) {
    if (!permissions.system->application_is_active()) permissions.system->activate_application();
    return;
  }
  shell.show_window(shell::kMainWindow);
  shell.focus_window(shell::kMainWindow);
}

std::expected<void, std::string> open_system_permission_settings(NativePermissions& permissions,
                                                                 shell::Shell& shell,
                                                                 PermissionKind kind) {
  if (!shell.on_main_thread()) return std::unexpected(std::string(kPermissionOffMainThreadMessage));
  // Linux has no privacy pane for either permission.
  if (!permissions.is_macos()) return {};
  platform::SystemPermissions& system = *permissions.system;
  std::string_view url = kMicrophoneSettingsUrl;
  if (kind == PermissionKind::Accessibility) {
    url = kAccessibilitySettingsUrl;
    if (!system.process_trusted()) {
      activate_macos_application(permissions, shell);
      system.prompt_for_trust();
    }
  }
  switch (system.open_url(url)) {
    case platform::SystemPermissions::OpenUrl::Opened: return {};
    case platform::SystemPermissions::OpenUrl::InvalidUrl:
      return std::unexpected(std::string(kSettingsLinkMessage));
    case platform::SystemPermissions::OpenUrl::Refused: break;
  }
  return std::unexpected(settings_not_opened(kind));
}

std::expected<PermissionStatus, std::string> request_native_permission(
    NativePermissions& permissions, shell::Shell& shell, PermissionKind kind) {
  if (!shell.on_main_thread()) return std::unexpected(std::string(kPermissionOffMainThreadMessage));
  if (kind == PermissionKind::Accessibility) {
    if (process_is_trusted(permissions)) return PermissionStatus::Allowed;
    auto opened = open_system_permission_settings(permissions, shell, kind);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return PermissionStatus::Denied;
  }
  const PermissionStatus status = macos_microphone_status(permissions);
  switch (status) {
    case PermissionStatus::Allowed:
    case PermissionStatus::NotRequired: return status;
    case PermissionStatus::Denied:
    case PermissionStatus::Restricted: {
      auto opened = open_system_permission_settings(permissions, shell, kind);
      if (!opened) return std::unexpected(std::move(opened.error()));
      return status;
    }
    case PermissionStatus::Unknown: break;
  }
  // Only macOS can answer Unknown.
  platform::SystemPermissions& system = *permissions.system;
  const auto description = system.microphone_usage_description();
  if (!description || description->empty())
    return std::unexpected(std::string(kMissingUsageDescriptionMessage));
  bool expected = false;
  if (permissions.request_pending->compare_exchange_strong(expected, true)) {
    activate_macos_application(permissions, shell);
    system.request_microphone_access(
        [pending = permissions.request_pending](bool) { pending->store(false); });
  }
  return macos_microphone_status(permissions);
}

std::expected<PermissionStatus, std::string> dispatch_permission_request(
    shell::Shell& shell, NativePermissions permissions, PermissionKind kind) {
  return round_trip<PermissionStatus>(
      shell, [&shell, permissions = std::move(permissions), kind]() mutable {
        return request_native_permission(permissions, shell, kind);
      });
}

std::expected<void, std::string> dispatch_permission_settings(shell::Shell& shell,
                                                              NativePermissions permissions,
                                                              PermissionKind kind) {
  return round_trip<void>(shell, [&shell, permissions = std::move(permissions), kind]() mutable {
    return open_system_permission_settings(permissions, shell, kind);
  });
}

}  // namespace zuv::app
