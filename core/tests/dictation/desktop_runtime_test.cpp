#include "zuv/dictation/desktop_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zuv {
namespace {

DesktopRuntime ready_runtime() {
  DesktopRuntime runtime;
  runtime.settings.language_id = "en";
  runtime.started = true;
  runtime.model_ready = true;
  runtime.microphone = PermissionStatus::Allowed;
  runtime.accessibility = PermissionStatus::Allowed;
  return runtime;
}

TEST(DesktopRuntimeTest, StatusFollowsItsPrecedence) {
  struct Case {
    const char* name;
    void (*change)(DesktopRuntime&);
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"ready", [](DesktopRuntime&) {}, kStatusIdle},
      {"not started, whatever else",
       [](DesktopRuntime& r) {
         r.started = false;
         r.activity = DictationActivity::Recording;
       },
       kStatusNotStarted},
      {"unsupported language", [](DesktopRuntime& r) { r.settings.language_id = "fr"; },
       kStatusLanguageUnsupported},
      {"recording without microphone",
       [](DesktopRuntime& r) {
         r.activity = DictationActivity::Recording;
         r.microphone = PermissionStatus::Denied;
       },
       kStatusRecording},
      {"processing", [](DesktopRuntime& r) { r.activity = DictationActivity::Processing; },
       kStatusProcessing},
      {"microphone denied", [](DesktopRuntime& r) { r.microphone = PermissionStatus::Denied; },
       kStatusMicrophoneMissing},
      {"microphone unknown", [](DesktopRuntime& r) { r.microphone = PermissionStatus::Unknown; },
       kStatusMicrophoneMissing},
      {"microphone not required",
       [](DesktopRuntime& r) { r.microphone = PermissionStatus::NotRequired; }, kStatusIdle},
      {"accessibility denied, not required here",
       [](DesktopRuntime& r) { r.accessibility = PermissionStatus::Denied; }, kStatusIdle},
      {"accessibility denied, required",
       [](DesktopRuntime& r) {
         r.accessibility_required = true;
         r.accessibility = PermissionStatus::Denied;
       },
       kStatusAccessibilityMissing},
      {"awaiting insertion", [](DesktopRuntime& r) { r.recoverable_failure = true; },
       kStatusAwaitingInsertion},
      {"no speech model",
       [](DesktopRuntime& r) {
         r.model_ready = false;
         r.recoverable_failure = true;
       },
       kStatusNoSpeechModel},
  };
  for (const Case& c : cases) {
    DesktopRuntime runtime = ready_runtime();
    c.change(runtime);
    EXPECT_EQ(runtime.status(), c.expected) << c.name;
  }
}

TEST(DesktopRuntimeTest, ActivateOnlyFromReadyAndProcessOnlyFromListening) {
  DesktopRuntime runtime = ready_runtime();
  auto processing = runtime.begin_processing();
  ASSERT_FALSE(processing);
  EXPECT_EQ(processing.error(),
            ZuvError::state("desktop can begin processing only from listening state"));
  EXPECT_EQ(runtime.activity, DictationActivity::Idle);
  ASSERT_TRUE(runtime.activate());
  EXPECT_EQ(runtime.activity, DictationActivity::Recording);
  auto again = runtime.activate();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ZuvError::state("desktop cannot activate while status is listening"));
  ASSERT_TRUE(runtime.begin_processing());
  EXPECT_EQ(runtime.activity, DictationActivity::Processing);
  EXPECT_EQ(runtime.activate().error().message,
            "desktop cannot activate while status is processing");

  const std::vector<std::pair<void (*)(DesktopRuntime&), std::string>> refusals = {
      {[](DesktopRuntime& r) { r.started = false; }, "starting"},
      {[](DesktopRuntime& r) { r.settings.language_id = "fr"; }, "unsupported_language"},
      {[](DesktopRuntime& r) { r.microphone = PermissionStatus::Denied; },
       "needs_microphone_permission"},
      {[](DesktopRuntime& r) {
         r.accessibility_required = true;
         r.accessibility = PermissionStatus::Denied;
       },
       "needs_accessibility_permission"},
      {[](DesktopRuntime& r) { r.model_ready = false; }, "needs_model"},
      {[](DesktopRuntime& r) { r.recoverable_failure = true; }, "recoverable_failure"},
  };
  for (const auto& [change, name] : refusals) {
    DesktopRuntime blocked = ready_runtime();
    change(blocked);
    auto refused = blocked.activate();
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, "desktop cannot activate while status is " + name);
    EXPECT_EQ(blocked.activity, DictationActivity::Idle) << name;
  }
}

}  // namespace
}  // namespace zuv
