#include "zuv/app/dictation/dictation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "command_fixtures.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/platform/fake_system_permissions.hpp"

namespace zuv::app {
namespace {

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
  EXPECT_EQ(NativeRuntime::create({{"inputDeviceId", "  alsa:usb  "}}, {}).input_device_id,
            "alsa:usb");
  EXPECT_FALSE(NativeRuntime::create({{"inputDeviceId", "   "}}, {}).input_device_id.has_value());
  EXPECT_FALSE(NativeRuntime::create({{"inputDeviceId", 3}}, {}).input_device_id.has_value());
  NativeRuntime runtime = NativeRuntime::create(nlohmann::json::object(), {});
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
  EXPECT_EQ(nlohmann::json(devices), nlohmann::json::parse(R"([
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

TEST(NativeRuntimeTest, ActivationReadsThePermissionsAndReportsTheDisplayText) {
  auto system = std::make_shared<platform::FakeSystemPermissions>();
  const NativePermissions macos("macos", system);
  system->set_process_trusted(true);
  system->set_microphone_authorization(2);
  NativeRuntime runtime = NativeRuntime::create(nlohmann::json::object(), macos);
  runtime.desktop.model_ready = true;
  EXPECT_TRUE(runtime.desktop.accessibility_required);
  EXPECT_EQ(runtime.activate(macos).error(), "state error: desktop cannot activate while status is "
                                             "needs_microphone_permission");
  EXPECT_EQ(runtime.microphone, PermissionStatus::Denied);

  // Granted meanwhile: activation reads the status again, into both copies.
  system->set_microphone_authorization(3);
  ASSERT_TRUE(runtime.activate(macos));
  EXPECT_EQ(runtime.microphone, PermissionStatus::Allowed);
  EXPECT_EQ(runtime.desktop.microphone, PermissionStatus::Allowed);
  EXPECT_TRUE(runtime.begin_processing());
  EXPECT_EQ(runtime.begin_processing().error(),
            "state error: desktop can begin processing only from listening state");

  // With the wake listener's microphone already open, an undecided answer keeps the stored one.
  runtime.desktop.activity = DictationActivity::Idle;
  system->set_microphone_authorization(0);
  ASSERT_TRUE(runtime.activate_with_open_microphone(macos));
  EXPECT_EQ(runtime.microphone, PermissionStatus::Allowed);
  runtime.desktop.activity = DictationActivity::Idle;
  EXPECT_FALSE(runtime.activate(macos));
  EXPECT_EQ(runtime.microphone, PermissionStatus::Unknown);
  EXPECT_EQ(runtime.desktop.microphone, PermissionStatus::Unknown);

  // Linux: nothing to grant, so a ready runtime activates.
  NativeRuntime linux_runtime =
      NativeRuntime::create(nlohmann::json::object(), NativePermissions{});
  linux_runtime.desktop.model_ready = true;
  ASSERT_TRUE(linux_runtime.activate(NativePermissions{}));
  EXPECT_EQ(linux_runtime.microphone, PermissionStatus::NotRequired);
  EXPECT_EQ(linux_runtime.accessibility, PermissionStatus::Allowed);
}

TEST(AudioLevelTest, ClampedAndWrittenOnlyToTheSelectedDevice) {
  nlohmann::json snapshot = {{"audioDevices", nlohmann::json::array({
                                                  {{"id", "a"}, {"selected", false}},
                                                  {{"id", "b"}, {"selected", true}},
                                                  "odd",
                                                  {{"id", "c"}, {"selected", "true"}},
                                              })}};
  const std::vector<std::pair<float, float>> levels = {{1.7F, 1.0F}, {-0.2F, 0.0F}, {0.25F, 0.25F}};
  for (const auto& [level, stored] : levels) {
    set_selected_audio_level(snapshot, level);
    EXPECT_EQ(snapshot["audioDevices"][1]["level"], stored) << level;
  }
  EXPECT_FALSE(snapshot["audioDevices"][0].contains("level"));
  EXPECT_FALSE(snapshot["audioDevices"][3].contains("level"));
  EXPECT_EQ(snapshot["audioDevices"][2], "odd");

  nlohmann::json none_selected = {
      {"audioDevices", {{{"id", "a"}, {"selected", false}}, {{"id", "b"}}}}};
  const nlohmann::json before = none_selected;
  set_selected_audio_level(none_selected, 0.5F);
  EXPECT_EQ(none_selected, before);
  nlohmann::json odd = {{"audioDevices", {{"selected", true}}}};
  set_selected_audio_level(odd, 0.5F);
  EXPECT_EQ(odd, (nlohmann::json{{"audioDevices", {{"selected", true}}}}));
}

class AudioLevelReports : public fixtures::AppFixture {
 protected:
  std::size_t emitted() { return shell_.events().size(); }
  nlohmann::json level() { return at("/audioDevices/0/level"); }
};

TEST_F(AudioLevelReports, OnlyTheCurrentUncancelledDictationWritesAndEmits) {
  put("/audioDevices", nlohmann::json::array({{{"id", "mic"}, {"selected", true}}}));
  auto control = lock()->dictation.begin();
  ASSERT_TRUE(control);
  const std::size_t base = emitted();
  apply_audio_level(*state_, shell_, *control, 0.5F);
  EXPECT_EQ(level(), 0.5);
  EXPECT_EQ(emitted(), base + 1);

  // A late report after a cancel changes nothing and emits nothing.
  ASSERT_TRUE((*control)->cancel());
  apply_audio_level(*state_, shell_, *control, 0.9F);
  EXPECT_EQ(level(), 0.5);
  EXPECT_EQ(emitted(), base + 1);

  // Nor does one from a dictation that is no longer the current one.
  lock()->dictation.finish(*control);
  auto next = lock()->dictation.begin();
  ASSERT_TRUE(next);
  apply_audio_level(*state_, shell_, *control, 0.9F);
  apply_audio_level(*state_, shell_, std::make_shared<DictationControl>(), 0.9F);
  EXPECT_EQ(level(), 0.5);
  EXPECT_EQ(emitted(), base + 1);
  apply_audio_level(*state_, shell_, *next, 0.75F);
  EXPECT_EQ(level(), 0.75);
  EXPECT_EQ(emitted(), base + 2);
}

TEST(DictationIsActiveTest, HostOrRuntimeActivity) {
  AppStateInner inner;
  EXPECT_FALSE(dictation_is_active(inner));
  inner.native.desktop.activity = DictationActivity::Processing;
  EXPECT_TRUE(dictation_is_active(inner));
  inner.native.desktop.activity = DictationActivity::Idle;
  ASSERT_TRUE(inner.dictation.begin());
  EXPECT_TRUE(dictation_is_active(inner));
}

}  // namespace
}  // namespace zuv::app
