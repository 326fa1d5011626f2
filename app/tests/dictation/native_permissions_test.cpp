#include "zuv/app/dictation/native_permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "zuv/platform/fake_system_permissions.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using platform::FakeSystemPermissions;
using OpenUrl = platform::SystemPermissions::OpenUrl;

class NativePermissionsTest : public ::testing::Test {
 protected:
  NativePermissions macos() { return NativePermissions("macos", system_); }

  std::shared_ptr<FakeSystemPermissions> system_ = std::make_shared<FakeSystemPermissions>();
  shell::HeadlessShell shell_{shell::build_context()};
};

TEST_F(NativePermissionsTest, LinuxAnswersWithoutAskingAnything) {
  NativePermissions plain;
  // Even with system services at hand, only "macos" asks them.
  NativePermissions other("linux", system_);
  for (NativePermissions* permissions : {&plain, &other}) {
    EXPECT_EQ(macos_microphone_status(*permissions), PermissionStatus::NotRequired);
    EXPECT_EQ(accessibility_status(*permissions), PermissionStatus::Allowed);
    EXPECT_EQ(request_native_permission(*permissions, shell_, PermissionKind::Microphone),
              PermissionStatus::NotRequired);
    EXPECT_EQ(request_native_permission(*permissions, shell_, PermissionKind::Accessibility),
              PermissionStatus::Allowed);
    EXPECT_TRUE(open_system_permission_settings(*permissions, shell_, PermissionKind::Microphone));
    EXPECT_TRUE(
        open_system_permission_settings(*permissions, shell_, PermissionKind::Accessibility));
  }
  EXPECT_EQ(system_->access_requests(), 0u);
  EXPECT_EQ(system_->trust_prompts(), 0u);
  EXPECT_TRUE(system_->opened_urls().empty());
  EXPECT_TRUE(shell_.opened_urls().empty());

  // Bringing Zuv to the front presents the main window.
  shell_.hide_window(shell::kMainWindow);
  activate_macos_application(plain, shell_);
  EXPECT_TRUE(shell_.is_window_visible(shell::kMainWindow));
  EXPECT_EQ(shell_.focused_window(), std::string(shell::kMainWindow));
  EXPECT_EQ(system_->activations(), 0u);
}

TEST_F(NativePermissionsTest, OffTheMainThreadEveryPlatformRefusesWithoutTouchingTheSystem) {
  for (NativePermissions permissions : {NativePermissions{}, macos()}) {
    std::thread([&] {
      EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone).error(),
                kPermissionOffMainThreadMessage);
      EXPECT_EQ(
          request_native_permission(permissions, shell_, PermissionKind::Accessibility).error(),
          kPermissionOffMainThreadMessage);
      EXPECT_EQ(open_system_permission_settings(permissions, shell_, PermissionKind::Accessibility)
                    .error(),
                "Zuv could not start the permission action on its main window. Reopen Zuv and try "
                "again.");
    }).join();
  }
  EXPECT_EQ(system_->access_requests(), 0u);
  EXPECT_EQ(system_->trust_prompts(), 0u);
  EXPECT_TRUE(system_->opened_urls().empty());
}

TEST_F(NativePermissionsTest, MacosMicrophoneStatusMapsTheSystemCodes) {
  const std::vector<std::pair<long, PermissionStatus>> cases = {
      {0, PermissionStatus::Unknown}, {1, PermissionStatus::Restricted},
      {2, PermissionStatus::Denied},  {3, PermissionStatus::Allowed},
      {4, PermissionStatus::Unknown}, {-1, PermissionStatus::Unknown},
  };
  for (const auto& [code, status] : cases) {
    system_->set_microphone_authorization(code);
    EXPECT_EQ(macos_microphone_status(macos()), status) << code;
  }
  system_->set_process_trusted(false);
  EXPECT_EQ(accessibility_status(macos()), PermissionStatus::Denied);
  system_->set_process_trusted(true);
  EXPECT_EQ(accessibility_status(macos()), PermissionStatus::Allowed);
}

TEST_F(NativePermissionsTest, MacosAccessibilityPromptsOnlyAnUntrustedProcess) {
  NativePermissions permissions = macos();
  system_->set_process_trusted(true);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Accessibility),
            PermissionStatus::Allowed);
  EXPECT_TRUE(system_->opened_urls().empty());

  system_->set_process_trusted(false);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Accessibility),
            PermissionStatus::Denied);
  EXPECT_EQ(system_->trust_prompts(), 1u);
  EXPECT_EQ(system_->activations(), 1u);
  EXPECT_EQ(system_->opened_urls(),
            std::vector<std::string>{std::string(kAccessibilitySettingsUrl)});
}

TEST_F(NativePermissionsTest, MacosSettingsLinkFailures) {
  NativePermissions permissions = macos();
  system_->set_process_trusted(true);
  system_->set_open_result(OpenUrl::InvalidUrl);
  EXPECT_EQ(
      open_system_permission_settings(permissions, shell_, PermissionKind::Microphone).error(),
      "Zuv could not create the system permission settings link.");
  system_->set_open_result(OpenUrl::Refused);
  EXPECT_EQ(
      open_system_permission_settings(permissions, shell_, PermissionKind::Accessibility).error(),
      "macOS could not open Privacy & Security → Accessibility. Open System Settings, choose "
      "Privacy & "
      "Security → Accessibility, and enable Zuv.");
  // A denied microphone sends the user to its pane; that pane's failure is the request's.
  system_->set_microphone_authorization(2);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone).error(),
            "macOS could not open Privacy & Security → Microphone. Open System Settings, choose "
            "Privacy & "
            "Security → Microphone, and enable Zuv.");
  // The trusted process was not prompted.
  EXPECT_EQ(system_->trust_prompts(), 0u);
}

TEST_F(NativePermissionsTest, MacosMicrophoneRequestByStatus) {
  NativePermissions permissions = macos();
  system_->set_microphone_authorization(3);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone),
            PermissionStatus::Allowed);
  EXPECT_TRUE(system_->opened_urls().empty());
  for (const auto& [code, status] :
       {std::pair{2L, PermissionStatus::Denied}, {1L, PermissionStatus::Restricted}}) {
    system_->set_microphone_authorization(code);
    EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone), status);
  }
  EXPECT_EQ(system_->opened_urls(),
            (std::vector<std::string>{std::string(kMicrophoneSettingsUrl),
                                      std::string(kMicrophoneSettingsUrl)}));
  EXPECT_EQ(system_->access_requests(), 0u);

  system_->set_microphone_authorization(0);
  for (const std::optional<std::string>& description :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    system_->set_usage_description(description);
    EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone).error(),
              "This Zuv build is missing its microphone usage description. Reinstall the complete "
              "Zuv.app "
              "bundle before requesting access.");
  }
  EXPECT_EQ(system_->access_requests(), 0u);
}

TEST_F(NativePermissionsTest, OneSystemRequestWhileOneIsPending) {
  NativePermissions permissions = macos();
  NativePermissions copy = permissions;  // another command's copy shares the pending flag
  system_->set_microphone_authorization(0);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone),
            PermissionStatus::Unknown);
  EXPECT_EQ(request_native_permission(copy, shell_, PermissionKind::Microphone),
            PermissionStatus::Unknown);
  EXPECT_EQ(system_->access_requests(), 1u);
  EXPECT_EQ(system_->activations(), 1u);

  // The answer clears the flag: a later undecided status may ask again.
  ASSERT_TRUE(system_->answer_request(false));
  EXPECT_FALSE(permissions.request_pending->load());
  system_->set_microphone_authorization(0);
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone),
            PermissionStatus::Unknown);
  EXPECT_EQ(system_->access_requests(), 2u);
  ASSERT_TRUE(system_->answer_request(true));
  EXPECT_EQ(request_native_permission(permissions, shell_, PermissionKind::Microphone),
            PermissionStatus::Allowed);
  EXPECT_EQ(system_->access_requests(), 2u);
}

TEST_F(NativePermissionsTest, TheRoundTripRunsTheCallOnTheMainThreadAndReportsAMissingAnswer) {
  system_->set_microphone_authorization(3);
  struct Case {
    void (shell::HeadlessShell::*arrange)();
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt},
      {&shell::HeadlessShell::refuse_next_post, std::string(kMainThreadRefusedMessage)},
      {&shell::HeadlessShell::drop_next_post, std::string(kMainThreadDroppedMessage)},
  };
  for (const Case& c : cases) {
    if (c.arrange) (shell_.*c.arrange)();
    std::optional<std::expected<PermissionStatus, std::string>> answer;
    std::atomic<bool> done{false};
    std::thread command([&] {
      answer = dispatch_permission_request(shell_, macos(), PermissionKind::Microphone);
      done = true;
    });
    shell_.run_until([&] { return done.load(); }, 10s);
    command.join();
    ASSERT_TRUE(answer.has_value());
    if (c.failure) {
      EXPECT_EQ(answer->error(), *c.failure);
    } else {
      EXPECT_EQ(*answer, PermissionStatus::Allowed);
    }
  }
  // The settings call through the same trip, with the platform's own failure text.
  system_->set_open_result(OpenUrl::InvalidUrl);
  std::optional<std::expected<void, std::string>> opened;
  std::atomic<bool> done{false};
  std::thread command([&] {
    opened = dispatch_permission_settings(shell_, macos(), PermissionKind::Microphone);
    done = true;
  });
  shell_.run_until([&] { return done.load(); }, 10s);
  command.join();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->error(), kSettingsLinkMessage);
}

}  // namespace
}  // namespace zuv::app
