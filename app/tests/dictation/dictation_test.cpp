#include "zuv/app/dictation/dictation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/platform/fake_audio_input.hpp"

namespace zuv::app {
namespace {

DesktopRuntime ready_runtime() {
  DesktopRuntime runtime;
  runtime.settings = core_settings(nlohmann::json{{"languageId", "en-IN"}});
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
      {"not started, whatever else", [](DesktopRuntime& r) { r.started = false; r.activity = DictationActivity::Recording; },
       kStatusNotStarted},
      {"unsupported language", [](DesktopRuntime& r) { r.settings.language_id = "fr"; }, kStatusLanguageUnsupported},
      {"recording without microphone", [](DesktopRuntime& r) {
         r.activity = DictationActivity::Recording;
         r.microphone = PermissionStatus::Denied;
       }, kStatusRecording},
      {"processing", [](DesktopRuntime& r) { r.activity = DictationActivity::Processing; }, kStatusProcessing},
      {"microphone denied", [](DesktopRuntime& r) { r.microphone = PermissionStatus::Denied; }, kStatusMicrophoneMissing},
      {"microphone unknown", [](DesktopRuntime& r) { r.microphone = PermissionStatus::Unknown; }, kStatusMicrophoneMissing},
      {"microphone not required", [](DesktopRuntime& r) { r.microphone = PermissionStatus::NotRequired; }, kStatusIdle},
      {"accessibility denied, not required here", [](DesktopRuntime& r) { r.accessibility = PermissionStatus::Denied; },
       kStatusIdle},
      {"accessibility denied, required", [](DesktopRuntime& r) {
         r.accessibility_required = true;
         r.accessibility = PermissionStatus::Denied;
       }, kStatusAccessibilityMissing},
      {"awaiting insertion", [](DesktopRuntime& r) { r.recoverable_failure = true; }, kStatusAwaitingInsertion},
      {"no speech model", [](DesktopRuntime& r) { r.model_ready = false; r.recoverable_failure = true; },
       kStatusNoSpeechModel},
  };
  for (const Case& c : cases) {
    DesktopRuntime runtime = ready_runtime();
    c.change(runtime);
    EXPECT_EQ(runtime.status(), c.expected) << c.name;
  }
}

TEST(CoreSettingsTest, ReadsTheSettingsObject) {
  const std::vector<std::pair<nlohmann::json, std::string>> languages = {
      {"hi", "hi"}, {"hi-IN", "hi"}, {"hinglish", "hi-en"}, {"hi-en", "hi-en"}, {"en-IN", "en"},
      {"HI", "en"}, {"Hinglish", "en"}, {7, "en"},        {nullptr, "en"},
  };
  for (const auto& [value, expected] : languages) {
    EXPECT_EQ(core_settings(nlohmann::json{{"languageId", value}}).language_id, expected) << value;
  }
  const ZuvSettings defaults = core_settings(nlohmann::json::object());
  EXPECT_FALSE(defaults.wake_phrase_enabled);
  EXPECT_FALSE(defaults.analytics_enabled);
  EXPECT_FALSE(defaults.encrypted_sync_enabled);
  EXPECT_TRUE(defaults.app_adaptation_enabled);
  const ZuvSettings set = core_settings(
      {{"wakePhraseEnabled", true}, {"analytics", true}, {"encryptedSync", true}, {"appBehaviour", false}});
  EXPECT_TRUE(set.wake_phrase_enabled && set.analytics_enabled && set.encrypted_sync_enabled);
  EXPECT_FALSE(set.app_adaptation_enabled);
  EXPECT_TRUE(core_settings({{"appBehaviour", "false"}}).app_adaptation_enabled);
}

TEST(NativeRuntimeTest, InputDeviceIsTrimmedAndBlankMeansNone) {
  EXPECT_EQ(NativeRuntime::create({{"inputDeviceId", "  alsa:usb  "}}).input_device_id, "alsa:usb");
  EXPECT_FALSE(NativeRuntime::create({{"inputDeviceId", "   "}}).input_device_id.has_value());
  EXPECT_FALSE(NativeRuntime::create({{"inputDeviceId", 3}}).input_device_id.has_value());
  NativeRuntime runtime = NativeRuntime::create(nlohmann::json::object());
  EXPECT_TRUE(runtime.desktop.started);
  EXPECT_FALSE(runtime.desktop.accessibility_required);
  runtime.refresh_settings({{"languageId", "hi"}, {"inputDeviceId", " mic "}});
  EXPECT_EQ(runtime.desktop.settings.language_id, "hi");
  EXPECT_EQ(runtime.input_device_id, "mic");
}

TEST(EnumerateInputDevicesTest, SelectsThePreferredThenTheDefaultThenTheFirst) {
  platform::FakeAudioInput host;
  host.set_devices({{.id = "out", .name = "Speakers", .supports_input = false},
                    {.id = "a", .name = "Built-in"},
                    {.id = "broken", .name = "Broken", .id_readable = false},
                    {.id = "b", .name = "USB"}});
  host.set_default_device("b");

  auto devices = enumerate_input_devices(host, "a");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(audio_devices_json(devices), nlohmann::json::parse(R"([
      {"id":"a","name":"Built-in","selected":true,"state":"available"},
      {"id":"b","name":"USB","selected":false,"state":"available"}])"));
  devices = enumerate_input_devices(host, std::nullopt);
  EXPECT_TRUE(devices[1].selected);
  EXPECT_FALSE(devices[0].selected);
  devices = enumerate_input_devices(host, "gone");
  EXPECT_TRUE(devices[0].selected);
  EXPECT_FALSE(devices[1].selected);

  host.fail_enumeration("no host");
  EXPECT_TRUE(enumerate_input_devices(host, std::nullopt).empty());
}

TEST(DictationDestinationTest, TestDestinationDuringTheTryStepOrAnExplicitTest) {
  using Kind = DictationDestination::Kind;
  const std::vector<std::pair<nlohmann::json, Kind>> cases = {
      {{{"dictationTestActive", true}, {"onboarding", {{"complete", true}}}}, Kind::Test},
      {{{"dictationTestActive", "true"}, {"onboarding", {{"complete", true}, {"step", "try_zuv"}}}}, Kind::Normal},
      {{{"onboarding", {{"complete", false}, {"step", "try_zuv"}}}}, Kind::Test},
      {{{"onboarding", {{"complete", "yes"}, {"step", "try_zuv"}}}}, Kind::Test},
      {{{"onboarding", {{"step", "try_zuv"}}}}, Kind::Test},
      {{{"onboarding", {{"complete", false}, {"step", "shortcut"}}}}, Kind::Normal},
      {nlohmann::json::object(), Kind::Normal},
  };
  for (const auto& [snapshot, kind] : cases) {
    EXPECT_EQ(DictationDestination::from_snapshot(snapshot).kind, kind) << snapshot;
  }
}

TEST(SnapshotHelpersTest, ClearRecoveryAndDraftSetEveryMemberToNull) {
  nlohmann::json snapshot = initial_snapshot(false, false);
  snapshot["currentDraftId"] = "d1";
  snapshot["recoveryText"] = "words";
  snapshot["recoveryId"] = "r1";
  clear_current_draft(snapshot);
  clear_recovery(snapshot);
  for (const char* key : {"currentDraftId", "currentDraftLanguageId", "recoveryText", "recoveryApplication",
                          "recoveryKind", "recoveryMessage", "recoveryId", "recoveryLanguageId",
                          "recoveryTranscriptId", "recoveryDelivery", "recoveryRouteDiagnostic"}) {
    ASSERT_TRUE(snapshot.contains(key)) << key;
    EXPECT_TRUE(snapshot[key].is_null()) << key;
  }
}

TEST(DictationIsActiveTest, HostOrRuntimeActivity) {
  AppStateInner inner;
  EXPECT_FALSE(dictation_is_active(inner));
  inner.native.desktop.activity = DictationActivity::Processing;
  EXPECT_TRUE(dictation_is_active(inner));
  inner.native.desktop.activity = DictationActivity::Idle;
  inner.dictation.has_current = true;
  EXPECT_TRUE(dictation_is_active(inner));
}

}  // namespace
}  // namespace zuv::app
