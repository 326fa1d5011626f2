#include "zuv/app/core/derived_status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"

namespace zuv::app {
namespace {

using nlohmann::json;

// An idle-ready document: dictation available, online, wake phrase off, no errors.
json ready_document() {
  return json::parse(R"({
    "capabilities": {"localDictationAvailable": true},
    "online": true,
    "settings": {"wakePhraseEnabled": false}
  })");
}

struct StatusCase {
  std::string name;
  std::uint8_t runtime_status;
  bool preparing;
  std::string wake_state;
  json patch;  // JSON merge patch applied to ready_document()
  std::string status;
  std::string detail;
};

// Parameterised test names already say which case this is; print only that name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

std::vector<StatusCase> status_cases() {
  const json dictation_error_offline = {{"dictationError", "Microphone stopped"}, {"online", false}};
  return {
      {"not_started", 0, false, "listening", dictation_error_offline, "needs_attention", "Zuv is still starting"},
      {"unknown_code_counts_as_not_started", 9, true, "off", json::object(), "needs_attention",
       "Zuv is still starting"},
      {"language_unsupported", 1, false, "off", json::object(), "needs_attention",
       "The selected language is not supported"},
      {"microphone_missing", 2, false, "off", json::object(), "needs_attention", "Microphone access is required"},
      {"accessibility_missing", 3, false, "off", json::object(), "needs_attention",
       "Accessibility access is required"},
      {"no_model", 4, false, "off", json::object(), "needs_attention", "Install a speech model to dictate"},
      {"insertion_pending", 5, false, "off", json::object(), "needs_attention",
       "A completed dictation still needs to be inserted"},
      {"recording_while_preparing", 7, true, "off", json::object(), "preparing",
       "Loading your local speech model. Wait for Listening before speaking."},
      {"recording", 7, false, "off", dictation_error_offline, "listening", "Speak now"},
      {"processing", 8, true, "off", dictation_error_offline, "processing", "Writing your text"},
      // Idle: the tests in their order of precedence.
      {"idle_dictation_error_beats_everything", 6, false, "listening",
       {{"dictationError", "Microphone stopped"},
        {"wakeError", "Wake failed"},
        {"settings", {{"wakePhraseEnabled", true}}},
        {"capabilities", {{"localDictationAvailable", false}}},
        {"online", false}},
       "needs_attention", "Microphone stopped"},
      {"idle_wake_error_while_enabled", 6, false, "listening",
       {{"wakeError", "Wake failed"},
        {"settings", {{"wakePhraseEnabled", true}}},
        {"capabilities", {{"localDictationAvailable", false}}},
        {"online", false}},
       "ready", "Wake failed"},
      {"idle_wake_error_ignored_while_disabled", 6, false, "off", {{"wakeError", "Wake failed"}}, "ready",
       "Use your shortcut to start"},
      {"idle_wake_error_ignored_unless_enabled_is_boolean_true", 6, false, "off",
       {{"wakeError", "Wake failed"}, {"settings", {{"wakePhraseEnabled", "true"}}}}, "ready",
       "Use your shortcut to start"},
      {"idle_non_text_dictation_error_ignored", 6, false, "off", {{"dictationError", 5}}, "ready",
       "Use your shortcut to start"},
      {"idle_dictation_unavailable", 6, false, "listening",
       {{"capabilities", {{"localDictationAvailable", false}}}, {"online", false}}, "needs_attention",
       "Dictation is currently unavailable"},
      {"idle_capability_as_text_is_unavailable", 6, false, "off",
       {{"capabilities", {{"localDictationAvailable", "true"}}}}, "needs_attention",
       "Dictation is currently unavailable"},
      {"idle_offline", 6, false, "listening", {{"online", false}}, "offline",
       "Available features keep working offline"},
      {"idle_online_absent_counts_as_online", 6, false, "off", {{"online", nullptr}}, "ready",
       "Use your shortcut to start"},
      {"idle_online_not_boolean_counts_as_online", 6, false, "off", {{"online", "no"}}, "ready",
       "Use your shortcut to start"},
      {"idle_wake_listening", 6, false, "listening", json::object(), "waiting_for_wake_phrase",
       "Say \"Hey, Zuv\" to start"},
      {"idle_wake_starting", 6, false, "starting", json::object(), "ready",
       "Starting wake phrase detection. Your shortcut is available."},
      {"idle_wake_paused", 6, false, "paused", json::object(), "ready", "Use your shortcut to start"},
      {"idle_wake_error_state", 6, false, "error", json::object(), "ready", "Use your shortcut to start"},
  };
}

class ChooseStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ChooseStatus, FollowsTheRuntimeStatusThenTheIdleTests) {
  const auto& c = GetParam();
  json doc = ready_document();
  doc.merge_patch(c.patch);
  const auto got = choose_status(doc, c.runtime_status, c.preparing, c.wake_state);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.detail, c.detail);
}

INSTANTIATE_TEST_SUITE_P(Table, ChooseStatus, testing::ValuesIn(status_cases()),
                         [](const auto& info) { return info.param.name; });

// ----- /modelSetup -------------------------------------------------------------------------------

struct ModelSetupCase {
  std::string name;
  json model_setup;  // the current /modelSetup
  json settings;     // the current /settings
  bool all_ready;
  bool preparing;
  json expected;
};

// Parameterised test names already say which case this is; print only that name.
void PrintTo(const ModelSetupCase& c, std::ostream* os) { *os << c.name; }

std::vector<ModelSetupCase> model_setup_cases() {
  const json failure = {{"state", "failed"}, {"code", "disk_full"}, {"message", "Free some space."}};
  const json progress = {{"state", "downloading"}, {"progress", 40}};
  return {
      {"all_ready_wins_over_everything", json{{"state", "failed"}}, {{"modelSetupPaused", true}}, true, true,
       {{"state", "ready"}}},
      {"paused", json{{"state", "idle"}}, {{"modelSetupPaused", true}, {"modelSetupFailure", failure}}, false, false,
       {{"state", "paused"}}},
      {"paused_only_when_boolean_true", json{{"state", "idle"}}, {{"modelSetupPaused", "true"}}, false, false,
       {{"state", "idle"}}},
      {"stored_failure_is_copied", json{{"state", "idle"}}, {{"modelSetupFailure", failure}}, false, false, failure},
      {"stored_failure_needs_failed_state", json{{"state", "idle"}},
       {{"modelSetupFailure", {{"state", "paused"}, {"code", "x"}}}}, false, false, {{"state", "idle"}}},
      {"stored_failure_must_be_an_object", json{{"state", "paused"}}, {{"modelSetupFailure", "failed"}}, false, false,
       {{"state", "idle"}}},
      {"idle_by_default", json{{"state", "ready"}}, json::object(), false, false, {{"state", "idle"}}},
      {"preparation_in_progress_keeps_its_value", progress, {{"modelSetupPaused", true}}, false, true, progress},
      {"failed_state_kept_without_stored_failure", json{{"state", "failed"}, {"code", "c"}}, json::object(), false,
       false, json{{"state", "failed"}, {"code", "c"}}},
  };
}

class RefreshModelSetup : public testing::TestWithParam<ModelSetupCase> {};

TEST_P(RefreshModelSetup, WritesTheSetUpState) {
  const auto& c = GetParam();
  json doc = {{"modelSetup", c.model_setup}, {"settings", c.settings}};
  refresh_model_setup(doc, c.all_ready, c.preparing);
  EXPECT_EQ(doc["modelSetup"], c.expected);
  EXPECT_EQ(doc["settings"], c.settings);
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshModelSetup, testing::ValuesIn(model_setup_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RefreshModelSetupDocument, CreatesTheMemberWhenMissingButNeverItsParent) {
  json doc = json::object();
  refresh_model_setup(doc, false, false);
  EXPECT_EQ(doc, json({{"modelSetup", {{"state", "idle"}}}}));

  json not_object = json::array();
  refresh_model_setup(not_object, true, false);
  EXPECT_EQ(not_object, json::array());
}

// ----- refresh_derived_state ---------------------------------------------------------------------

// A freshly started state on this platform, with a temporary data directory for model files.
class RefreshDerivedState : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuv-derived-status-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_.snapshot = initial_snapshot(false, false);
    state_.native = NativeRuntime::create(state_.snapshot["settings"], state_.permissions);
    state_.native.desktop.model_ready = false;  // whatever ZUV_MODEL_READY says
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A restored speech-model file that exists.
  void restore_model_file() {
    const auto path = dir_ / "ggml-model.bin";
    std::ofstream(path) << "model";
    state_.speech_model_path = path;
  }

  const json& doc() const { return state_.snapshot; }
  std::string model_state(std::string_view id) const {
    for (const auto& row : doc()["languages"]) {
      if (row["id"] == id) return row["modelState"].get<std::string>();
    }
    return "missing row";
  }

  std::filesystem::path dir_;
  AppStateInner state_;
};

TEST_F(RefreshDerivedState, WithoutSpeechModelAsksForOne) {
  state_.native.set_microphone(PermissionStatus::Unknown);
  state_.native.set_accessibility(PermissionStatus::Denied);
  state_.snapshot["permissions"] = {{"accessibility", "unknown"}, {"microphone", "unknown"}};
  state_.snapshot.erase("applications");
  refresh_derived_state(state_);

  EXPECT_EQ(model_state("en-IN"), "not_installed");
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "idle"}}));
  EXPECT_EQ(doc()["capabilities"]["localDictationAvailable"], false);
  EXPECT_FALSE(state_.native.desktop.model_ready);
  EXPECT_EQ(doc()["status"], "needs_attention");
  EXPECT_EQ(doc()["statusDetail"], "Install a speech model to dictate");
  // The permissions are asked again and written in both places.
  EXPECT_EQ(doc()["permissions"],
            json({{"accessibility", "allowed"}, {"microphone", "not_required"}}));
  EXPECT_EQ(state_.native.microphone, PermissionStatus::NotRequired);
  EXPECT_EQ(state_.native.desktop.microphone, PermissionStatus::NotRequired);
  EXPECT_EQ(state_.native.accessibility, PermissionStatus::Allowed);
  EXPECT_EQ(state_.native.desktop.accessibility, PermissionStatus::Allowed);
  // The application catalogue is restored.
  ASSERT_TRUE(doc()["applications"].is_array());
  EXPECT_FALSE(doc()["applications"].empty());
}

TEST_F(RefreshDerivedState, RestoredModelMakesTheSelectionReady) {
  restore_model_file();
  refresh_derived_state(state_);

  EXPECT_EQ(model_state("en-IN"), "installed");
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "ready"}}));
  EXPECT_EQ(doc()["capabilities"]["localDictationAvailable"], true);
  EXPECT_TRUE(state_.native.desktop.model_ready);
  EXPECT_EQ(doc()["status"], "ready");
  EXPECT_EQ(doc()["statusDetail"], "Use your shortcut to start");
}

TEST_F(RefreshDerivedState, ModelFileMustStillBeARegularFile) {
  state_.speech_model_path = dir_ / "gone.bin";
  refresh_derived_state(state_);
  EXPECT_EQ(model_state("en-IN"), "not_installed");

  state_.speech_model_path = dir_;  // a directory
  refresh_derived_state(state_);
  EXPECT_EQ(model_state("en-IN"), "not_installed");
  EXPECT_EQ(doc()["statusDetail"], "Install a speech model to dictate");
}

TEST_F(RefreshDerivedState, ModelReadyFlagFollowsTheLanguageListNotTheEnvironment) {
  state_.native.desktop.model_ready = true;
  refresh_derived_state(state_);
  EXPECT_FALSE(state_.native.desktop.model_ready);
  EXPECT_EQ(doc()["statusDetail"], "Install a speech model to dictate");
}

TEST_F(RefreshDerivedState, SettingsReachTheRuntime) {
  restore_model_file();
  state_.snapshot["settings"]["languageId"] = "hi-IN";
  state_.snapshot["settings"]["languageIds"] = {"hi-IN"};
  refresh_derived_state(state_);

  EXPECT_EQ(state_.native.desktop.settings.language_id, "hi");
  // Only English counts as installed without a model record.
  EXPECT_EQ(doc()["capabilities"]["localDictationAvailable"], false);
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "idle"}}));
  EXPECT_EQ(doc()["statusDetail"], "Install a speech model to dictate");
}

TEST_F(RefreshDerivedState, LanguageIdThatIsNotTextDisablesLocalDictation) {
  restore_model_file();
  state_.snapshot["settings"]["languageId"] = 7;
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "ready"}}));  // the list still reads "en-IN"
  EXPECT_EQ(doc()["capabilities"]["localDictationAvailable"], false);
  EXPECT_FALSE(state_.native.desktop.model_ready);
}

TEST_F(RefreshDerivedState, WithheldModelRecordStaysOutOfTheCatalogue) {
  restore_model_file();
  StoredModel hindi;
  hindi.id = "whisper-hi";
  hindi.version = "1";
  hindi.engine = "whisper.cpp";
  hindi.language = "hi-IN";
  hindi.size_bytes = 5;
  hindi.sha256 = std::string(64, 'a');
  state_.secure.beta_installed_model = hindi;

  refresh_derived_state(state_);
  EXPECT_EQ(model_state("hi-IN"), "installed");
  EXPECT_EQ(model_state("en-IN"), "not_installed");

  state_.withhold_beta_model = true;
  refresh_derived_state(state_);
  EXPECT_EQ(model_state("hi-IN"), "not_installed");
  EXPECT_EQ(model_state("en-IN"), "installed");
}

TEST_F(RefreshDerivedState, RunningPreparationKeepsItsSetUpState) {
  state_.model_progress = std::make_shared<ModelJob>();
  state_.snapshot["settings"]["modelSetupPaused"] = true;
  state_.snapshot["modelSetup"] = {{"state", "downloading"}, {"progress", 12}};
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "downloading"}, {"progress", 12}}));

  state_.model_progress.reset();
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["modelSetup"], json({{"state", "paused"}}));
}

TEST_F(RefreshDerivedState, IdleStatusReadsTheDocument) {
  restore_model_file();
  state_.snapshot["settings"]["wakePhraseEnabled"] = false;
  state_.snapshot["wakeError"] = "The wake phrase stopped.";
  state_.snapshot["online"] = false;
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "offline");

  state_.snapshot["settings"]["wakePhraseEnabled"] = true;
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "ready");
  EXPECT_EQ(doc()["statusDetail"], "The wake phrase stopped.");

  state_.snapshot["dictationError"] = "The microphone stopped.";
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "needs_attention");
  EXPECT_EQ(doc()["statusDetail"], "The microphone stopped.");
}

TEST_F(RefreshDerivedState, RecordingUsesThePreparingFlag) {
  restore_model_file();
  state_.native.desktop.activity = DictationActivity::Recording;
  state_.preparing = true;
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "preparing");

  state_.preparing = false;
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "listening");
  EXPECT_EQ(doc()["statusDetail"], "Speak now");
}

TEST_F(RefreshDerivedState, RuntimeNotStartedWinsOverEverything) {
  restore_model_file();
  state_.native.desktop.started = false;
  state_.snapshot["dictationError"] = "x";
  refresh_derived_state(state_);
  EXPECT_EQ(doc()["status"], "needs_attention");
  EXPECT_EQ(doc()["statusDetail"], "Zuv is still starting");
}

}  // namespace
}  // namespace zuv::app
