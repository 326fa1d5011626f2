#include "zuv/app/core/local_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

using fixtures::command;
using fixtures::kAuthCancelled;
using fixtures::kProtectedStateUnavailable;
using fixtures::kStateUnavailable;
using fixtures::value_required_failure;
using fixtures::with;

class LocalCommands : public fixtures::AppFixture {
 protected:
  CommandResult<void> run(std::string action, nlohmann::json payload = nlohmann::json::object()) {
    return handle_local_command(command(std::move(action), std::move(payload)), *state_, shell_);
  }
  std::uint64_t wake_generation() { return lock()->wake.generation(); }
  std::optional<nlohmann::json> saved_settings() { return lock()->secure.settings; }
};

CommandFailure failure(std::string_view code, std::string_view message) { return CommandFailure(code, message); }

// ----- the frame -------------------------------------------------------------------------------

TEST_F(LocalCommands, AccountBindingIsCheckedBeforeThePayload) {
  const nlohmann::json binding = sign_in();
  const std::string generation = binding["expectedSession"];
  struct Case {
    const char* name;
    std::string action;
    nlohmann::json payload;
  };
  const std::vector<Case> refused = {
      // Neither the key's value nor "enabled" is looked at before the binding.
      {"no binding", "settings.set_boolean", {{"key", "useNearbyText"}}},
      {"e-mail in another case", "settings.set_boolean",
       {{"key", "learnFromCorrections"}, {"enabled", true}, {"expectedEmail", "ada@example.com"},
        {"expectedSession", generation}}},
      {"earlier session", "settings.set_boolean",
       {{"key", "encryptedSync"}, {"enabled", false}, {"expectedEmail", "Ada@Example.com"},
        {"expectedSession", new_session_generation()}}},
      {"session not a text", "app_behaviour.set",
       {{"id", "slack"}, {"enabled", true}, {"expectedEmail", "Ada@Example.com"}, {"expectedSession", nullptr}}},
      {"missing e-mail", "app_behaviour.set", {{"id", "slack"}, {"enabled", true}, {"expectedSession", generation}}},
      {"list edit", "vocabulary.add", {{"word", "Zuv"}}},
  };
  const nlohmann::json before = snapshot();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = run(c.action, c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kAuthCancelled);
  }
  EXPECT_EQ(snapshot(), before);

  EXPECT_TRUE(run("settings.set_boolean", with(binding, {{"key", "appBehaviour"}, {"enabled", false}})));
  EXPECT_EQ(at("/settings/appBehaviour"), false);
}

TEST_F(LocalCommands, BindingNeedsASignedInSession) {
  const std::string generation = lock()->secure.session_generation;
  auto result = run("settings.set_boolean", {{"key", "useNearbyText"},
                                             {"enabled", false},
                                             {"expectedEmail", "Ada@Example.com"},
                                             {"expectedSession", generation}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kAuthCancelled);
}

TEST_F(LocalCommands, UnknownActionsQuoteTheActionAsSent) {
  for (const std::string action : {"Settings.set_wake_phrase", "settings.set_wake_phrase ", "shortcut.recor", "", "it's"}) {
    auto result = run(action, {{"enabled", false}});
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), failure("unsupported_command", "This action is unavailable: '" + action + "'."));
  }
}

TEST_F(LocalCommands, FamiliesHandledElsewhereFailWithoutChange) {
  struct Case {
    const char* action;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"dictation.start", "dictation_runtime_unavailable", "Audio capture and speech recognition are currently unavailable."},
      {"dictation.stop", "dictation_runtime_unavailable", "Audio capture and speech recognition are currently unavailable."},
      {"dictation.cancel", "dictation_runtime_unavailable", "Audio capture and speech recognition are currently unavailable."},
      {"recovery.retry_insertion", "dictation_runtime_unavailable",
       "Audio capture and speech recognition are currently unavailable."},
      {"security.change_password", "security_flow_unavailable", "This security option is currently unavailable."},
      {"security.begin_mfa", "security_flow_unavailable", "This security option is currently unavailable."},
      {"security.manage_mfa", "security_flow_unavailable", "This security option is currently unavailable."},
      {"account.delete", "recent_auth_required", "Account deletion is currently unavailable."},
      {"update.check", "update_adapter_unavailable", "Automatic updates are currently unavailable."},
      {"model.download", "model_manager_unavailable", "Speech model downloads are currently unavailable."},
  };
  put("/onboarding/notice", "keep me");
  const nlohmann::json before = snapshot();
  for (const auto& c : cases) {
    auto result = run(c.action);
    ASSERT_FALSE(result) << c.action;
    EXPECT_EQ(result.error(), failure(c.code, c.message)) << c.action;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LocalCommands, PersonalListsAndSnippetsRefuseARequestWithoutTheBinding) {
  sign_in();
  put("/transcripts", nlohmann::json::array({{{"id", "t1"}}}));
  for (const std::string action : {"vocabulary.add", "vocabulary.remove", "correction.remove", "learning.remove",
                                   "learning.clear", "graph.remove", "graph.correct", "snippet.add",
                                   "snippet.update", "snippet.remove"}) {
    auto result = run(action, {{"word", "Zuv"}, {"id", "x"}, {"trigger", "t"}, {"expansion", "e"}});
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), kAuthCancelled) << action;
  }
  EXPECT_EQ(lock()->secure.sync_generation, 0u);
  // Deleting a transcript needs no account.
  ASSERT_TRUE(run("transcript.delete", {{"id", "t1"}}));
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array());
}

TEST_F(LocalCommands, PoisonedStateIsUnavailable) {
  poison();
  auto result = run("shortcut.record");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kStateUnavailable);
}

TEST_F(LocalCommands, ShortcutRecordOnlyClearsTheNoticeAndSavesNothing) {
  put("/onboarding/notice", "Press your shortcut");
  break_saves();
  ASSERT_TRUE(run("shortcut.record"));
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
}

TEST_F(LocalCommands, AFailingArmLeavesItsEditsUnsavedUntilTheNextSave) {
  const nlohmann::json binding = sign_in();
  put("/applications", nlohmann::json::array());
  put("/onboarding/notice", "still here");
  const auto saved_before = lock()->secure.applications;

  auto missing = run("app_behaviour.set", with(binding, {{"id", "no-such-app"}, {"enabled", true}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), failure("item_not_found", "That application is no longer available."));
  // The catalog repair happened in memory; the tail did not run.
  const nlohmann::json repaired = at("/applications");
  EXPECT_FALSE(repaired.empty());
  EXPECT_EQ(at("/onboarding/notice"), "still here");
  EXPECT_EQ(lock()->secure.applications, saved_before);

  ASSERT_TRUE(run("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_EQ(lock()->secure.applications, repaired);
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
}

TEST_F(LocalCommands, ASaveFailureKeepsTheChangeInMemory) {
  break_saves();
  const auto saved_before = saved_settings();
  auto result = run("settings.set_wake_phrase", {{"enabled", false}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kProtectedStateUnavailable);
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), false);
}

// A value the protected state cannot hold must not become part of it: the change is refused
// (or the value left out where it enters), and the changes before and after it are saved.
TEST_F(LocalCommands, AValueTheStateCannotSaveLosesNoOtherChangeOfTheRun) {
  const nlohmann::json binding = sign_in();
  auto entry = [&](std::string action, nlohmann::json payload) {
    return zuv_command(command(std::move(action), std::move(payload)), *state_, shell_);
  };
  auto saved = [&] {
    auto opened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    EXPECT_FALSE(opened.error.has_value()) << *opened.error;
    return std::move(opened.state);
  };
  ASSERT_TRUE(entry("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_EQ(saved().settings->at("wakePhraseEnabled"), false);

  // The sign-in screens keep the address as typed; one too long to store is left out.
  put("/onboarding/email", std::string(kMaxEmailBytes + 1, 'e'));
  auto longer = entry("settings.set_boolean", with(binding, {{"key", "appBehaviour"}, {"enabled", false}}));
  ASSERT_TRUE(longer) << longer.error().message;
  SecureState file = saved();
  EXPECT_EQ(file.settings->at("appBehaviour"), false);
  EXPECT_EQ(file.settings->at("wakePhraseEnabled"), false);
  EXPECT_FALSE(file.onboarding_email.has_value());
  put("/onboarding/email", std::string(kMaxEmailBytes - 12, 'e') + "@example.com");
  ASSERT_TRUE(entry("settings.set_boolean", with(binding, {{"key", "appBehaviour"}, {"enabled", true}})));
  EXPECT_EQ(saved().onboarding_email, std::string(kMaxEmailBytes - 12, 'e') + "@example.com");

  // Copies that would push the file past its size limit are refused and never become the
  // current state; the file keeps the earlier changes, and once the copies shrink the next
  // change is saved again.
  const auto transcripts_before = lock()->secure.transcripts;
  put("/transcripts", nlohmann::json::array({std::string(kMaxSecureStateBytes, 'x')}));
  auto oversized = entry("settings.set_wake_phrase", {{"enabled", false}});
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().code, kProtectedStateSaveFailedCode);
  EXPECT_EQ(lock()->secure.transcripts, transcripts_before);
  EXPECT_EQ(saved().settings->at("appBehaviour"), true);
  put("/transcripts", nlohmann::json::array({"short"}));
  ASSERT_TRUE(entry("settings.set_boolean", with(binding, {{"key", "useNearbyText"}, {"enabled", false}})));
  file = saved();
  EXPECT_EQ(file.transcripts, nlohmann::json::array({"short"}));
  EXPECT_EQ(file.settings->at("useNearbyText"), false);
  EXPECT_EQ(file.settings->at("appBehaviour"), true);
}

TEST_F(LocalCommands, TailMarksPersonalDataAndStopsTheWakeListenerAsFlagged) {
  const nlohmann::json binding = sign_in();
  const std::uint64_t wake_before = wake_generation();

  ASSERT_TRUE(run("settings.set_boolean", with(binding, {{"key", "learnFromCorrections"}, {"enabled", false}})));
  EXPECT_EQ(lock()->secure.sync_generation, 1u);
  EXPECT_EQ(wake_generation(), wake_before);

  ASSERT_TRUE(run("settings.set_boolean", with(binding, {{"key", "useNearbyText"}, {"enabled", false}})));
  EXPECT_EQ(lock()->secure.sync_generation, 1u);

  ASSERT_TRUE(run("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_GT(wake_generation(), wake_before);
  EXPECT_EQ(lock()->secure.sync_generation, 1u);
  EXPECT_EQ(saved_settings(), at("/settings"));
}

// ----- preference settings -----------------------------------------------------------------

TEST_F(LocalCommands, BooleanSettingsAcceptAndRefuse) {
  const nlohmann::json binding = sign_in();
  put("/capabilities/nearbyTextAvailable", false);
  put("/capabilities/encryptedSyncAvailable", false);
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::optional<CommandFailure> refusal;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"key missing", {{"enabled", true}}, value_required_failure("key")},
      {"key not a text", {{"key", 1}, {"enabled", true}}, value_required_failure("key")},
      {"enabled missing with an unknown key", {{"key", "nope"}}, value_required_failure("enabled")},
      {"enabled as the text true", {{"key", "appBehaviour"}, {"enabled", "true"}}, value_required_failure("enabled")},
      {"enabled as a number", {{"key", "appBehaviour"}, {"enabled", 1}}, value_required_failure("enabled")},
      {"enabled null", {{"key", "appBehaviour"}, {"enabled", nullptr}}, value_required_failure("enabled")},
      {"unknown key", {{"key", "wakePhraseEnabled"}, {"enabled", true}},
       failure("invalid_setting", "Zuv does not recognise that setting.")},
      {"cloud key locally", {{"key", "analytics"}, {"enabled", false}},
       failure("invalid_setting", "Zuv does not recognise that setting.")},
      {"key in another case", {{"key", "AppBehaviour"}, {"enabled", false}},
       failure("invalid_setting", "Zuv does not recognise that setting.")},
      {"nearby text on without capability", {{"key", "useNearbyText"}, {"enabled", true}},
       failure("nearby_text_unavailable", "Nearby-text context is currently unavailable.")},
      {"nearby text off without capability", {{"key", "useNearbyText"}, {"enabled", false}}, std::nullopt},
      {"sync on without capability", {{"key", "encryptedSync"}, {"enabled", true}},
       failure("encrypted_sync_unavailable", "Encrypted personalisation sync is currently unavailable.")},
      {"sync off without capability", {{"key", "encryptedSync"}, {"enabled", false}}, std::nullopt},
      {"application behaviour on", {{"key", "appBehaviour"}, {"enabled", true}}, std::nullopt},
      {"learning off", {{"key", "learnFromCorrections"}, {"enabled", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = at("/settings");
    auto result = run("settings.set_boolean", with(binding, c.payload));
    if (c.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
      EXPECT_EQ(at("/settings"), before);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(at("/settings/" + c.payload["key"].get<std::string>()), c.payload["enabled"]);
    }
  }

  put("/capabilities/nearbyTextAvailable", true);
  put("/capabilities/encryptedSyncAvailable", true);
  EXPECT_TRUE(run("settings.set_boolean", with(binding, {{"key", "useNearbyText"}, {"enabled", true}})));
  EXPECT_TRUE(run("settings.set_boolean", with(binding, {{"key", "encryptedSync"}, {"enabled", true}})));
  EXPECT_EQ(at("/settings/useNearbyText"), true);
  EXPECT_EQ(at("/settings/encryptedSync"), true);
}

TEST_F(LocalCommands, TurningLearningOnOrOffEndsTheLearningGeneration) {
  const nlohmann::json binding = sign_in();
  for (const bool enabled : {true, false}) {
    const auto earlier = lock()->learning_scope.current();
    ASSERT_TRUE(run("settings.set_boolean", with(binding, {{"key", "learnFromCorrections"}, {"enabled", enabled}})));
    EXPECT_FALSE(earlier->load());
    EXPECT_TRUE(lock()->learning_scope.current()->load());
  }
  const auto earlier = lock()->learning_scope.current();
  ASSERT_TRUE(run("settings.set_boolean", with(binding, {{"key", "appBehaviour"}, {"enabled", true}})));
  EXPECT_TRUE(earlier->load());
}

TEST_F(LocalCommands, WakePhraseSwitch) {
  put("/capabilities/wakePhraseAvailable", false);
  put("/wakeError", "listener failed");
  auto on = run("settings.set_wake_phrase", {{"enabled", true}});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), failure("wake_phrase_unavailable",
                                "Wake phrase detection is currently unavailable. Use the keyboard shortcut."));
  EXPECT_EQ(at("/wakeError"), "listener failed");

  for (const auto& payload : {nlohmann::json{{"enabled", "false"}}, nlohmann::json::array({false}),
                              nlohmann::json{{"Enabled", false}}}) {
    auto refused = run("settings.set_wake_phrase", payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error(), value_required_failure("enabled"));
  }

  ASSERT_TRUE(run("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), false);
  EXPECT_EQ(at("/wakeError"), nullptr);

  put("/capabilities/wakePhraseAvailable", true);
  ASSERT_TRUE(run("settings.set_wake_phrase", {{"enabled", true}}));
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), true);
}

TEST_F(LocalCommands, InputDeviceMustBeListedAndAvailable) {
  put("/audioDevices", nlohmann::json::array({
                           {{"id", "mic-a"}, {"name", "A"}, {"state", "available"}, {"selected", true}},
                           {{"id", "mic-b"}, {"name", "B"}, {"state", "busy"}, {"selected", false}},
                           {{"id", "mic-c"}, {"name", "C"}, {"state", "available"}},
                           "not an object",
                       }));
  put("/settings/inputDeviceId", "mic-a");
  put("/wakeError", "old");
  for (const auto& payload : {nlohmann::json{{"id", "mic-b"}}, nlohmann::json{{"id", "mic-z"}}}) {
    auto result = run("settings.set_input_device", payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), failure("input_device_unavailable", "That microphone is not currently available."));
    EXPECT_EQ(at("/settings/inputDeviceId"), "mic-a");
  }
  auto number = run("settings.set_input_device", {{"id", 3}});
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), value_required_failure("id"));

  ASSERT_TRUE(run("settings.set_input_device", {{"id", "mic-c"}}));
  EXPECT_EQ(at("/settings/inputDeviceId"), "mic-c");
  EXPECT_EQ(at("/wakeError"), nullptr);
  const nlohmann::json devices = at("/audioDevices");
  EXPECT_EQ(devices[0]["selected"], false);
  EXPECT_EQ(devices[1]["selected"], false);
  EXPECT_EQ(devices[2]["selected"], true);
  EXPECT_EQ(devices[3], "not an object");
}

TEST_F(LocalCommands, ApplicationBehaviourSwitch) {
  const nlohmann::json binding = sign_in();
  ASSERT_TRUE(run("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", false}})));
  bool found = false;
  for (const auto& row : at("/applications")) {
    if (row["id"] == "slack") {
      found = true;
      EXPECT_EQ(row["enabled"], false);
    }
  }
  EXPECT_TRUE(found);
  const nlohmann::json applications = at("/applications");
  EXPECT_EQ(lock()->secure.applications, applications);
  EXPECT_EQ(lock()->secure.sync_generation, 1u);

  auto text = run("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", "false"}}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), value_required_failure("enabled"));
}

// ----- language selection ------------------------------------------------------------------

class LanguageSelection : public LocalCommands {
 protected:
  // Three selectable languages, "xx" listed but disabled.
  void offer_languages() {
    nlohmann::json rows = nlohmann::json::array();
    for (const char* id : {"en-IN", "hi-IN", "hi-en"}) rows.push_back({{"id", id}, {"enabled", true}});
    rows.push_back({{"id", "xx"}, {"enabled", false}});
    put("/languages", rows);
  }
  void select(nlohmann::json ids, std::string primary) {
    put("/settings/languageIds", std::move(ids));
    put("/settings/languageId", std::move(primary));
  }
  CommandResult<void> choose(std::string_view action, nlohmann::json payload) {
    offer_languages();
    return run(std::string(action), std::move(payload));
  }
};

TEST_F(LanguageSelection, SetLanguageReplacesThePrimarySlot) {
  struct Case {
    const char* name;
    nlohmann::json ids;
    std::string primary;
    std::string chosen;
    nlohmann::json expected_ids;
  };
  const Case cases[] = {
      {"primary second", {"en-IN", "hi-IN"}, "hi-IN", "hi-en", {"en-IN", "hi-en"}},
      {"primary first", {"en-IN", "hi-IN"}, "en-IN", "hi-en", {"hi-en", "hi-IN"}},
      {"primary not listed", {"en-IN", "hi-IN"}, "hi-en-old", "hi-en", {"hi-en", "hi-IN"}},
      {"already selected", {"en-IN", "hi-IN"}, "en-IN", "hi-IN", {"en-IN", "hi-IN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.ids, c.primary);
    ASSERT_TRUE(choose("settings.set_language", {{"id", c.chosen}}));
    EXPECT_EQ(at("/settings/languageIds"), c.expected_ids);
    EXPECT_EQ(at("/settings/languageId"), c.chosen);
  }
}

TEST_F(LanguageSelection, AnOlderSingleLanguageSettingIsReadAsTheSelection) {
  {
    auto inner = lock();
    inner->snapshot["settings"].erase("languageIds");
  }
  put("/settings/languageId", "en-IN");
  ASSERT_TRUE(choose("settings.set_language", {{"id", "hi-IN"}}));
  EXPECT_EQ(at("/settings/languageIds"), nlohmann::json({"hi-IN"}));
  EXPECT_EQ(at("/settings/languageId"), "hi-IN");

  // No selection at all: the language becomes the selection.
  {
    auto inner = lock();
    inner->snapshot["settings"].erase("languageIds");
    inner->snapshot["settings"].erase("languageId");
  }
  ASSERT_TRUE(choose("settings.set_language", {{"id", "en-IN"}}));
  EXPECT_EQ(at("/settings/languageIds"), nlohmann::json({"en-IN"}));
}

TEST_F(LanguageSelection, ANewSelectionResetsTheModelSetUpUnlessAPreparationRuns) {
  select({"en-IN", "hi-IN"}, "en-IN");
  put("/settings/modelSetupPaused", true);
  put("/settings/modelSetupFailure", {{"state", "failed"}});
  lock()->model_download = model_download::Failed{};

  // Choosing a language already selected only moves the primary.
  ASSERT_TRUE(choose("settings.set_language", {{"id", "hi-IN"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), true);
  EXPECT_TRUE(std::holds_alternative<model_download::Failed>(lock()->model_download));

  ASSERT_TRUE(choose("settings.set_language", {{"id", "hi-en"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), false);
  EXPECT_EQ(at("/settings/modelSetupFailure"), nullptr);
  EXPECT_TRUE(std::holds_alternative<model_download::Idle>(lock()->model_download));
  EXPECT_EQ(at("/modelSetup/state"), "idle");

  // While a preparation runs, its download state and "/modelSetup" stay.
  lock()->model_progress = std::make_shared<ModelJob>();
  lock()->model_download = model_download::Verifying{};
  put("/modelSetup", {{"state", "downloading"}, {"progress", 40}});
  for (const auto& [action, payload] : {std::pair{"settings.set_language", nlohmann::json{{"id", "en-IN"}}},
                                        std::pair{"settings.set_languages", nlohmann::json{{"ids", {"hi-IN"}}}}}) {
    ASSERT_TRUE(choose(action, payload));
    EXPECT_TRUE(std::holds_alternative<model_download::Verifying>(lock()->model_download));
    EXPECT_EQ(at("/modelSetup"), (nlohmann::json{{"state", "downloading"}, {"progress", 40}}));
  }
}

TEST_F(LanguageSelection, SetLanguagesKeepsThePrimaryWhenStillSelected) {
  select({"en-IN", "hi-IN"}, "en-IN");
  ASSERT_TRUE(choose("settings.set_languages", {{"ids", {"hi-IN", "en-IN"}}}));
  EXPECT_EQ(at("/settings/languageIds"), nlohmann::json({"hi-IN", "en-IN"}));
  EXPECT_EQ(at("/settings/languageId"), "en-IN");

  ASSERT_TRUE(choose("settings.set_languages", {{"ids", {"hi-IN"}}}));
  EXPECT_EQ(at("/settings/languageIds"), nlohmann::json({"hi-IN"}));
  EXPECT_EQ(at("/settings/languageId"), "hi-IN");
}

TEST_F(LanguageSelection, RefusalsNameTheActionsOwnCode) {
  select({"en-IN"}, "en-IN");
  const std::string one_or_two = "Choose one or two languages.";
  struct Case {
    const char* name;
    const char* action;
    nlohmann::json payload;
    CommandFailure refusal;
  };
  const std::vector<Case> cases = {
      {"three ids", "settings.set_languages", {{"ids", {"en-IN", "hi-IN", "hi-en"}}},
       failure("invalid_languages", one_or_two)},
      {"empty list", "settings.set_languages", {{"ids", nlohmann::json::array()}}, failure("invalid_languages", one_or_two)},
      {"a number", "settings.set_languages", {{"ids", 7}}, failure("invalid_languages", one_or_two)},
      {"no ids", "settings.set_languages", nlohmann::json::object(), failure("invalid_languages", one_or_two)},
      {"not a text", "settings.set_languages", {{"ids", {"en-IN", 3}}},
       failure("invalid_languages", "Choose a supported language.")},
      {"repeated", "settings.set_languages", {{"ids", {"hi-IN", "hi-IN"}}},
       failure("invalid_languages", "Choose each language only once.")},
      {"disabled in list", "settings.set_languages", {{"ids", {"xx"}}},
       failure("invalid_languages", "That language is currently unavailable.")},
      {"disabled", "settings.set_language", {{"id", "xx"}},
       failure("language_unavailable", "That language is currently unavailable.")},
      {"unknown", "settings.set_language", {{"id", "fr-FR"}},
       failure("language_unavailable", "That language is currently unavailable.")},
      {"id not a text", "settings.set_language", {{"id", 5}}, value_required_failure("id")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = at("/settings");
    auto result = choose(c.action, c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.refusal);
    EXPECT_EQ(at("/settings"), before);
  }
}

TEST_F(LanguageSelection, DictationRefusesBeforeThePayloadIsRead) {
  ASSERT_TRUE(lock()->dictation.begin());
  auto one = choose("settings.set_language", {{"id", 5}});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), failure("dictation_active", "Stop dictation before changing its language."));
  auto many = choose("settings.set_languages", {{"ids", "nonsense"}});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), failure("dictation_active", "Stop dictation before changing its languages."));
}

TEST_F(LanguageSelection, AFailedSaveRollsTheSettingsBackButNotTheModelSetUp) {
  select({"en-IN"}, "en-IN");
  put("/settings/modelSetupPaused", true);
  lock()->model_download = model_download::Failed{};
  const nlohmann::json before = at("/settings");
  break_saves();
  for (const auto& [action, payload] : {std::pair{"settings.set_language", nlohmann::json{{"id", "hi-IN"}}},
                                        std::pair{"settings.set_languages", nlohmann::json{{"ids", {"hi-en"}}}}}) {
    SCOPED_TRACE(action);
    auto result = choose(action, payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kProtectedStateUnavailable);
    EXPECT_EQ(at("/settings"), before);
    // The failed save had already copied the new settings into the protected state.
    EXPECT_EQ(saved_settings(), before);
    EXPECT_TRUE(std::holds_alternative<model_download::Idle>(lock()->model_download));
    lock()->model_download = model_download::Failed{};
  }

  // Other actions keep their change in memory when the save fails.
  auto wake = run("settings.set_wake_phrase", {{"enabled", false}});
  ASSERT_FALSE(wake);
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), false);
}

// ----- onboarding and the sign-in screens ---------------------------------------------------

TEST_F(LocalCommands, FinishingSetupNeedsTheRecoveryKitStep) {
  put("/onboarding/step", "try_zuv");
  for (const char* action : {"onboarding.finish", "onboarding.defer_recovery_kit"}) {
    auto result = run(action);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              failure("onboarding_step_required", "Complete the current setup step before finishing setup."));
    EXPECT_EQ(at("/onboarding/complete"), false);
    EXPECT_FALSE(lock()->secure.onboarding_complete);
  }
}

TEST_F(LocalCommands, FinishAndDeferMarkSetupComplete) {
  put("/onboarding/step", "recovery_kit");
  put("/onboarding/recoveryKitDeferred", false);
  ASSERT_TRUE(run("onboarding.finish"));
  EXPECT_EQ(at("/onboarding/complete"), true);
  EXPECT_EQ(at("/onboarding/recoveryKitDeferred"), false);
  EXPECT_TRUE(lock()->secure.onboarding_complete);
  EXPECT_FALSE(lock()->secure.recovery_kit_deferred);

  put("/onboarding/complete", false);
  lock()->secure.onboarding_complete = false;
  ASSERT_TRUE(run("onboarding.defer_recovery_kit"));
  EXPECT_EQ(at("/onboarding/complete"), true);
  EXPECT_EQ(at("/onboarding/recoveryKitDeferred"), true);
  EXPECT_TRUE(lock()->secure.onboarding_complete);
  EXPECT_TRUE(lock()->secure.recovery_kit_deferred);
}

TEST_F(LocalCommands, WakePhraseStepMovesToTheTest) {
  put("/onboarding/step", "wake_phrase");
  put("/capabilities/wakePhraseAvailable", false);
  auto refused = run("onboarding.enable_wake_phrase");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "wake_phrase_unavailable");
  EXPECT_EQ(at("/onboarding/step"), "wake_phrase");

  const std::uint64_t wake_before = wake_generation();
  put("/settings/wakePhraseEnabled", true);
  ASSERT_TRUE(run("onboarding.skip_wake_phrase"));
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), false);
  EXPECT_EQ(at("/onboarding/step"), "try_zuv");
  EXPECT_GT(wake_generation(), wake_before);

  put("/onboarding/step", "wake_phrase");
  put("/capabilities/wakePhraseAvailable", true);
  ASSERT_TRUE(run("onboarding.enable_wake_phrase"));
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), true);
  EXPECT_EQ(at("/onboarding/step"), "try_zuv");
  EXPECT_EQ(saved_settings(), at("/settings"));
}

TEST_F(LocalCommands, AdvanceRefusesToLeaveARunningTest) {
  put("/onboarding/complete", false);
  put("/onboarding/step", "try_zuv");
  ASSERT_TRUE(lock()->dictation.begin());
  for (const auto& payload : {nlohmann::json::object(), nlohmann::json{{"step", "try_zuv"}}, nlohmann::json{{"step", 4}}}) {
    auto result = run("onboarding.advance", payload);
    ASSERT_FALSE(result) << payload.dump();
    EXPECT_EQ(result.error(), failure("dictation_active", "Finish or cancel your test before continuing."));
  }
  // Another requested step is stale: nothing refuses and nothing moves.
  ASSERT_TRUE(run("onboarding.advance", {{"step", "shortcut"}}));
  EXPECT_EQ(at("/onboarding/step"), "try_zuv");
}

TEST_F(LocalCommands, AdvanceMovesToTheNextStepAndSaves) {
  put("/onboarding/step", "shortcut");
  ASSERT_TRUE(run("onboarding.advance", {{"step", "shortcut"}}));
  EXPECT_EQ(at("/onboarding/step"), "wake_phrase");
  EXPECT_EQ(lock()->secure.onboarding_step, "wake_phrase");
}

TEST_F(LocalCommands, SignInScreensWithoutAnAttemptOnlyChangeTheStep) {
  sign_in();
  const std::string expected_token = token();
  break_saves();
  lock()->reset_link_token = SecretString("reset-link-token");
  put("/onboarding/notice", "old notice");
  for (const auto& [action, step] : {std::pair{"auth.show_welcome", "welcome"}, std::pair{"auth.show_sign_in", "sign_in"},
                                     std::pair{"auth.show_create_account", "create_account"},
                                     std::pair{"auth.show_reset_password", "reset_password"}}) {
    ASSERT_TRUE(run(action)) << action;
    EXPECT_EQ(at("/onboarding/step"), step);
    EXPECT_EQ(at("/onboarding/notice"), nullptr);
  }
  auto inner = lock();
  EXPECT_FALSE(inner->reset_link_token.has_value());
  ASSERT_TRUE(inner->secure.session.has_value());
  EXPECT_EQ(inner->secure.session->token.view(), expected_token);
}

TEST_F(LocalCommands, SignInScreenClearsASessionTheAbandonedAttemptCommitted) {
  sign_in();
  const std::string generation = lock()->secure.session_generation;
  const AuthTicket first = lock()->auth_flows.begin("flow-1", "ada@example.com");
  lock()->auth_flows.committed(first);
  ASSERT_TRUE(run("auth.show_welcome"));
  {
    auto inner = lock();
    EXPECT_FALSE(inner->secure.session.has_value());
    EXPECT_NE(inner->secure.session_generation, generation);
    EXPECT_FALSE(inner->auth_flows.active.has_value());
  }
  EXPECT_EQ(at("/onboarding/step"), "welcome");
  // The cleared session was saved.
  auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
  ASSERT_FALSE(reopened.error.has_value()) << *reopened.error;
  EXPECT_FALSE(reopened.state.session.has_value());

  // When that save fails, the failure is returned with the flows already ended.
  sign_in();
  const AuthTicket second = lock()->auth_flows.begin("flow-2", "ada@example.com");
  lock()->auth_flows.committed(second);
  put("/onboarding/step", "sign_in");
  break_saves();
  auto result = run("auth.show_create_account");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kProtectedStateUnavailable);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_FALSE(lock()->auth_flows.active.has_value());
  // The reset stays in memory: the signed-out interface starts at its first screen.
  EXPECT_EQ(at("/onboarding/step"), "welcome");
}

}  // namespace
}  // namespace zuv::app
