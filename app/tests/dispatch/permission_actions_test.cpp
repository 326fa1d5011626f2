// The four permission actions through the dispatcher, on Linux and on the macOS branch with a
// fake of the system's permission services.
#include "zuv/app/dispatch/permission_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/platform/fake_system_permissions.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::command;
using fixtures::kStateUnavailable;
using fixtures::value_required_failure;
using Outcome = CommandResult<std::optional<CommandEffect>>;

class PermissionActions : public fixtures::AppFixture {
 protected:
  // The command runs on a task thread as in the program; this thread runs the main loop.
  Outcome execute(std::string action, nlohmann::json payload = nlohmann::json::object()) {
    std::optional<Outcome> outcome;
    std::atomic<bool> done{false};
    std::thread task([&] {
      outcome =
          execute_command_inner(*state_, shell_, command(std::move(action), std::move(payload)));
      done = true;
    });
    shell_.run_until([&] { return done.load(); }, 10s);
    task.join();
    return std::move(*outcome);
  }
  void use_macos() {
    auto inner = lock();
    inner->permissions = NativePermissions("macos", system_);
    inner->native.desktop.accessibility_required = true;
    inner->native.desktop.started = true;
  }
  bool saved() { return std::filesystem::exists(dir_ / kSecureStateFileName); }
  std::pair<PermissionStatus, PermissionStatus> microphone_copies() {
    auto inner = lock();
    return {inner->native.microphone, inner->native.desktop.microphone};
  }
  std::pair<PermissionStatus, PermissionStatus> accessibility_copies() {
    auto inner = lock();
    return {inner->native.accessibility, inner->native.desktop.accessibility};
  }

  std::shared_ptr<platform::FakeSystemPermissions> system_ =
      std::make_shared<platform::FakeSystemPermissions>();
};

TEST_F(PermissionActions, ThePermissionNameIsReadExactly) {
  const CommandFailure invalid("invalid_permission", "Zuv does not recognise that permission.");
  struct Case {
    nlohmann::json payload;
    CommandFailure failure;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::object(), value_required_failure("permission")},
      {{{"permission", 1}}, value_required_failure("permission")},
      {{{"permission", nullptr}}, value_required_failure("permission")},
      {{{"permission", "Microphone"}}, invalid},
      {{{"permission", "camera"}}, invalid},
      {{{"permission", " microphone"}}, invalid},
  };
  const nlohmann::json before = snapshot();
  for (const std::string action :
       {"permission.request", "permission.open_settings", "permission.continue"}) {
    for (const Case& c : cases) {
      auto result = execute(action, c.payload);
      ASSERT_FALSE(result) << action << " " << c.payload.dump();
      EXPECT_EQ(result.error(), c.failure) << action << " " << c.payload.dump();
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(requested_permission(command("x", {{"permission", "accessibility"}})),
            PermissionKind::Accessibility);
}

TEST_F(PermissionActions, LinuxRequestAnswersAtOnceAndPersists) {
  put("/permissions/microphone", "unknown");
  for (const char* kind : {"microphone", "accessibility"}) {
    auto result = execute("permission.request", {{"permission", kind}});
    ASSERT_TRUE(result) << kind << ": " << result.error().message;
  }
  EXPECT_EQ(at("/permissions"),
            (nlohmann::json{{"accessibility", "allowed"}, {"microphone", "not_required"}}));
  EXPECT_EQ(microphone_copies(),
            std::pair(PermissionStatus::NotRequired, PermissionStatus::NotRequired));
  EXPECT_TRUE(saved());
  ASSERT_TRUE(execute("permission.open_settings", {{"permission", "microphone"}}));
  EXPECT_TRUE(shell_.opened_urls().empty());
}

TEST_F(PermissionActions, MacosRequestStoresTheAnswerInBothCopies) {
  use_macos();
  system_->set_process_trusted(true);
  system_->set_microphone_authorization(0);
  ASSERT_TRUE(execute("permission.request", {{"permission", "microphone"}}));
  EXPECT_EQ(system_->access_requests(), 1u);
  EXPECT_EQ(microphone_copies(), std::pair(PermissionStatus::Unknown, PermissionStatus::Unknown));
  EXPECT_EQ(at("/permissions/microphone"), "unknown");
  EXPECT_EQ(at("/status"), "needs_attention");
  EXPECT_EQ(at("/statusDetail"), "Microphone access is required");
  EXPECT_TRUE(saved());

  system_->answer_request(true);
  ASSERT_TRUE(execute("permission.request", {{"permission", "microphone"}}));
  EXPECT_EQ(microphone_copies(), std::pair(PermissionStatus::Allowed, PermissionStatus::Allowed));
  EXPECT_EQ(at("/permissions/microphone"), "allowed");
}

TEST_F(PermissionActions, AFailedRoundTripChangesNothing) {
  use_macos();
  system_->set_microphone_authorization(3);
  const nlohmann::json before = snapshot();
  struct Case {
    void (shell::HeadlessShell::*arrange)();
    std::string action;
    CommandFailure failure;
  };
  const std::vector<Case> cases = {
      {&shell::HeadlessShell::refuse_next_post,
       "permission.request",
       {"permission_request_failed",
        "Zuv could not start the permission action. Reopen Zuv and try again."}},
      {&shell::HeadlessShell::drop_next_post,
       "permission.request",
       {"permission_request_failed",
        "Zuv closed the permission action before it could start. Reopen Zuv and try again."}},
      {&shell::HeadlessShell::refuse_next_post,
       "permission.open_settings",
       {"permission_settings_failed",
        "Zuv could not start the permission action. Reopen Zuv and try again."}},
      {&shell::HeadlessShell::drop_next_post,
       "permission.open_settings",
       {"permission_settings_failed",
        "Zuv closed the permission action before it could start. Reopen Zuv and try again."}},
  };
  for (const Case& c : cases) {
    (shell_.*c.arrange)();
    auto result = execute(c.action, {{"permission", "microphone"}});
    ASSERT_FALSE(result) << c.action;
    EXPECT_EQ(result.error(), c.failure) << c.action;
  }
  // The platform's own refusal is the message.
  system_->set_process_trusted(false);
  system_->set_open_result(platform::SystemPermissions::OpenUrl::InvalidUrl);
  auto request = execute("permission.request", {{"permission", "accessibility"}});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(),
            CommandFailure("permission_request_failed",
                           "Zuv could not create the system permission settings link."));
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(saved());
}

TEST_F(PermissionActions, OpenSettingsChangesNoStateUntilARefresh) {
  use_macos();
  put("/permissions/microphone", "denied");
  system_->set_microphone_authorization(3);  // granted in the system settings meanwhile
  const nlohmann::json before = snapshot();
  ASSERT_TRUE(execute("permission.open_settings", {{"permission", "microphone"}}));
  EXPECT_EQ(system_->opened_urls(), std::vector<std::string>{std::string(kMicrophoneSettingsUrl)});
  EXPECT_EQ(snapshot(), before);

  break_saves();  // a refresh persists nothing, so it still succeeds
  ASSERT_TRUE(execute("permission.refresh"));
  EXPECT_EQ(at("/permissions/microphone"), "allowed");
  EXPECT_EQ(microphone_copies(), std::pair(PermissionStatus::Allowed, PermissionStatus::Allowed));
}

TEST_F(PermissionActions, ContinueAdvancesOnlyTheRequestedKindsStep) {
  use_macos();
  put("/onboarding/complete", false);
  put("/onboarding/platform", "macos");
  system_->set_microphone_authorization(3);
  system_->set_process_trusted(false);

  // Another kind's step: both refreshed, nothing advanced, success.
  put("/onboarding/step", "accessibility");
  ASSERT_TRUE(execute("permission.continue", {{"permission", "microphone"}}));
  EXPECT_EQ(at("/onboarding/step"), "accessibility");
  EXPECT_EQ(at("/permissions"),
            (nlohmann::json{{"accessibility", "denied"}, {"microphone", "allowed"}}));

  // Its own step while untrusted: refused, the refreshed statuses kept, nothing persisted.
  std::filesystem::remove(dir_ / kSecureStateFileName);
  put("/permissions/accessibility", "allowed");
  auto refused = execute("permission.continue", {{"permission", "accessibility"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CommandFailure(
                "permission_not_granted",
                "Access has not been confirmed. Enable Zuv in system settings, then check again."));
  EXPECT_EQ(at("/permissions/accessibility"), "denied");
  EXPECT_EQ(accessibility_copies(), std::pair(PermissionStatus::Denied, PermissionStatus::Denied));
  EXPECT_EQ(at("/onboarding/step"), "accessibility");
  EXPECT_FALSE(saved());

  system_->set_process_trusted(true);
  ASSERT_TRUE(execute("permission.continue", {{"permission", "accessibility"}}));
  EXPECT_EQ(at("/onboarding/step"), "language");
  EXPECT_TRUE(saved());

  // Finished onboarding: nothing to advance, nothing refused.
  put("/onboarding/complete", true);
  put("/onboarding/step", "microphone");
  system_->set_microphone_authorization(2);
  ASSERT_TRUE(execute("permission.continue", {{"permission", "microphone"}}));
  EXPECT_EQ(at("/onboarding/step"), "microphone");
  EXPECT_EQ(at("/permissions/microphone"), "denied");
}

TEST_F(PermissionActions, LinuxContinueAcceptsTheMicrophoneAsNotRequired) {
  put("/onboarding/complete", false);
  put("/onboarding/platform", "linux");
  put("/onboarding/step", "microphone");
  ASSERT_TRUE(execute("permission.continue", {{"permission", "microphone"}}));
  EXPECT_EQ(at("/onboarding/step"), "language");
  EXPECT_EQ(at("/permissions/microphone"), "not_required");
}

TEST_F(PermissionActions, PoisonedStateIsUnavailable) {
  poison();
  for (const std::string action :
       {"permission.request", "permission.refresh", "permission.continue"}) {
    auto result = execute(action, {{"permission", "microphone"}});
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), kStateUnavailable) << action;
  }
  // Opening a pane touches no state.
  EXPECT_TRUE(execute("permission.open_settings", {{"permission", "microphone"}}));
}

}  // namespace
}  // namespace zuv::app
