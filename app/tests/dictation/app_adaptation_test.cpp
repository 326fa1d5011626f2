#include "zuv/app/dictation/app_adaptation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/clock.hpp"

namespace zuv::app {
namespace {

nlohmann::json ids(const nlohmann::json& applications) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : applications) out.push_back(row.is_object() && row.contains("id") ? row["id"] : nullptr);
  return out;
}

TEST(AppAdaptationTest, AFreshSnapshotGetsTheFourRows) {
  nlohmann::json snapshot = {{"applications", nlohmann::json::array()}};
  app_adaptation::ensure_catalog(snapshot);
  EXPECT_EQ(snapshot["applications"],
            nlohmann::json::parse(R"([
    {"available":true,"detail":"Conversational, keeps emoji as spoken","enabled":true,"id":"slack","name":"Slack"},
    {"available":true,"detail":"Uses complete sentences","enabled":true,"id":"mail","name":"Mail"},
    {"available":true,"detail":"Preserves literal commands and paths","enabled":false,"id":"terminal","name":"Terminal"},
    {"available":true,"detail":"Uses document formatting","enabled":true,"id":"notion","name":"Notion"}])"));
  const nlohmann::json before = snapshot;
  app_adaptation::ensure_catalog(snapshot);
  EXPECT_EQ(snapshot, before);
}

TEST(AppAdaptationTest, RepairKeepsExistingElementsAndAppendsMissingRows) {
  nlohmann::json snapshot = {{"applications", nlohmann::json::array({{{"id", "mail"}, {"enabled", false}},
                                                                      {{"id", "Slack"}},
                                                                      "stray",
                                                                      {{"id", "custom"}}})}};
  app_adaptation::ensure_catalog(snapshot);
  EXPECT_EQ(ids(snapshot["applications"]),
            nlohmann::json::parse(R"(["mail","Slack",null,"custom","slack","terminal","notion"])"));
  EXPECT_EQ(snapshot["applications"][0], (nlohmann::json{{"id", "mail"}, {"enabled", false}}));
  EXPECT_EQ(snapshot["applications"][2], "stray");

  for (const nlohmann::json& broken : {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json("x")}) {
    nlohmann::json doc = {{"applications", broken}};
    app_adaptation::ensure_catalog(doc);
    EXPECT_EQ(ids(doc["applications"]), nlohmann::json::parse(R"(["slack","mail","terminal","notion"])"));
  }
  nlohmann::json missing = nlohmann::json::object();
  app_adaptation::ensure_catalog(missing);
  EXPECT_EQ(missing["applications"].size(), 4u);
}

TEST(AppAdaptationTest, SetEnabledChangesTheFirstExactRow) {
  nlohmann::json snapshot = nlohmann::json::object();
  EXPECT_TRUE(app_adaptation::set_enabled(snapshot, "terminal", true));
  EXPECT_EQ(snapshot["applications"][2]["enabled"], true);
  EXPECT_FALSE(app_adaptation::set_enabled(snapshot, "Terminal", false));
  EXPECT_EQ(snapshot["applications"][2]["enabled"], true);

  nlohmann::json broken = {{"applications", "x"}};
  EXPECT_FALSE(app_adaptation::set_enabled(broken, "unknown", true));
  EXPECT_EQ(broken["applications"].size(), 4u);  // the repair stays
}

FocusedApplication app(std::optional<std::string> bundle_id, std::optional<std::string> name = std::nullopt) {
  return {std::move(bundle_id), std::move(name), std::nullopt};
}

nlohmann::json fresh() {
  nlohmann::json snapshot = {{"settings", nlohmann::json::object()}};
  app_adaptation::ensure_catalog(snapshot);
  return snapshot;
}

TEST(AppAdaptationTest, AFreshCatalogAdaptsEverythingButTheTerminal) {
  const nlohmann::json snapshot = fresh();
  struct Case {
    const char* name;
    FocusedApplication application;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"macOS Terminal by alias", app("com.apple.terminal", "Terminal"), false},
      {"alias after trimming and lower-casing", app("  Com.Apple.Terminal\t"), false},
      {"terminal known only by name", app(std::nullopt, "Terminal"), false},
      {"blank identifier falls back to the name", app("   ", "terminal"), false},
      {"Slack", app("com.tinyspeck.slackmacgap", "Slack"), true},
      {"unknown application", app("org.gnome.TextEditor", "Text Editor"), true},
      {"gnome-terminal is not an alias", app("gnome-terminal-server", "Terminal"), true},
      {"no identity at all", app(std::nullopt, std::nullopt), true},
  };
  for (const auto& c : cases) EXPECT_EQ(app_adaptation::enabled(snapshot, c.application), c.expected) << c.name;
}

TEST(AppAdaptationTest, MailKnownOnlyByItsNameUsesTheMailRow) {
  nlohmann::json snapshot = fresh();
  EXPECT_TRUE(app_adaptation::enabled(snapshot, app(std::nullopt, "Mail")));
  ASSERT_TRUE(app_adaptation::set_enabled(snapshot, "mail", false));
  EXPECT_FALSE(app_adaptation::enabled(snapshot, app(std::nullopt, "Mail")));
  EXPECT_FALSE(app_adaptation::enabled(snapshot, app("HxOutlook.exe")));
  EXPECT_TRUE(app_adaptation::enabled(snapshot, app(std::nullopt, "Mailspring")));
}

TEST(AppAdaptationTest, TheGlobalSwitchDecidesOnlyAsTheBooleanFalse) {
  for (const nlohmann::json& value : {nlohmann::json(false), nlohmann::json("false"), nlohmann::json(0),
                                      nlohmann::json(nullptr), nlohmann::json(true)}) {
    nlohmann::json snapshot = fresh();
    snapshot["settings"]["appBehaviour"] = value;
    const bool off = value == false;
    EXPECT_EQ(app_adaptation::enabled(snapshot, app("org.example.unknown")), !off) << value;
    EXPECT_EQ(app_adaptation::enabled(snapshot, app("com.tinyspeck.slackmacgap")), !off) << value;
    EXPECT_FALSE(app_adaptation::enabled(snapshot, app("com.apple.terminal"))) << value;  // the row decides
  }
  // No settings object at all: the rows decide.
  nlohmann::json bare = nlohmann::json::object();
  app_adaptation::ensure_catalog(bare);
  EXPECT_FALSE(app_adaptation::enabled(bare, app("com.apple.terminal")));
}

TEST(AppAdaptationTest, AHandAddedRowInAnotherCaseNeedsTheCatalogRowToo) {
  nlohmann::json snapshot = {
      {"applications", nlohmann::json::array({{{"id", "Terminal"}, {"enabled", true}, {"name", "mine"}}})}};
  app_adaptation::ensure_catalog(snapshot);
  EXPECT_EQ(ids(snapshot["applications"]), nlohmann::json::parse(R"(["Terminal","slack","mail","terminal","notion"])"));
  EXPECT_EQ(app_adaptation::row_enabled(snapshot, "terminal"), false);  // true and false
  EXPECT_FALSE(app_adaptation::enabled(snapshot, app("com.apple.Terminal")));
  ASSERT_TRUE(app_adaptation::set_enabled(snapshot, "terminal", true));
  EXPECT_EQ(app_adaptation::row_enabled(snapshot, "TERMINAL"), true);
  EXPECT_TRUE(app_adaptation::enabled(snapshot, app("com.apple.Terminal")));
}

TEST(AppAdaptationTest, ARowNamedAfterTheIdentifierDecidesBeforeTheAliases) {
  nlohmann::json snapshot = fresh();  // terminal row off
  snapshot["applications"].push_back({{"id", "COM.APPLE.TERMINAL"}, {"enabled", true}});
  EXPECT_TRUE(app_adaptation::enabled(snapshot, app("com.apple.terminal")));
  // A row for an application outside the catalog switches it off.
  snapshot["applications"].push_back({{"id", "org.gnome.TextEditor"}, {"enabled", false}});
  EXPECT_FALSE(app_adaptation::enabled(snapshot, app(" org.gnome.texteditor ")));
  // Without a boolean "enabled" the row is passed over and the alias decides.
  nlohmann::json passed_over = fresh();
  passed_over["applications"].push_back({{"id", "com.apple.terminal"}, {"enabled", "yes"}});
  EXPECT_FALSE(app_adaptation::enabled(passed_over, app("com.apple.terminal")));
}

TEST(AppAdaptationTest, RowEnabledIgnoresMalformedRowsAndNeverFails) {
  struct Case {
    const char* name;
    nlohmann::json applications;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"not an array", nlohmann::json::object({{"id", "slack"}}), std::nullopt},
      {"empty", nlohmann::json::array(), std::nullopt},
      {"id not text", nlohmann::json::parse(R"([{"id":1,"enabled":false}])"), std::nullopt},
      {"enabled not boolean", nlohmann::json::parse(R"([{"id":"slack","enabled":"false"}])"), std::nullopt},
      {"stray elements", nlohmann::json::parse(R"(["slack",null,[],{"id":"Slack","enabled":false}])"), false},
      {"all matching on", nlohmann::json::parse(R"([{"id":"slack","enabled":true},{"id":"SLACK","enabled":true}])"),
       true},
      {"one matching off", nlohmann::json::parse(R"([{"id":"slack","enabled":true},{"id":"sLack","enabled":false}])"),
       false},
  };
  for (const auto& c : cases) {
    const nlohmann::json snapshot = {{"applications", c.applications}};
    EXPECT_EQ(app_adaptation::row_enabled(snapshot, "slack"), c.expected) << c.name;
    // Slack by its alias: the row's answer, and adapted when no row answers.
    EXPECT_EQ(app_adaptation::enabled(snapshot, app("com.tinyspeck.slackmacgap")), c.expected.value_or(true)) << c.name;
  }
  EXPECT_EQ(app_adaptation::row_enabled(nlohmann::json::array(), "slack"), std::nullopt);
}

TEST(AppAdaptationTest, FinalSettingsTakeTheCheckAnswerOrNothing) {
  ZuvSettings settings;
  settings.language_id = "hi";
  settings.analytics_enabled = true;
  settings.app_adaptation_enabled = true;
  for (const std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    const auto out = app_adaptation::final_settings(settings, [&] { return answer; });
    ASSERT_EQ(out.has_value(), answer.has_value());
    if (!out) continue;
    ZuvSettings expected = settings;
    expected.app_adaptation_enabled = *answer;
    EXPECT_EQ(*out, expected);
  }
}

TEST(AppAdaptationTest, TheDictationCheckReadsTheStateNowAndGivesNoAnswerWhenStale) {
  auto state = std::make_shared<AppState>();
  {
    auto guard = state->lock();
    guard->snapshot = fresh();
  }
  const auto ticket = state->lock()->learning_scope.current();
  const auto check = app_adaptation::dictation_adaptation_check(state, app("com.apple.terminal"), ticket);
  EXPECT_EQ(check(), false);
  // A switch changed during the dictation counts for the final text.
  {
    auto guard = state->lock();
    app_adaptation::set_enabled(guard->snapshot, "terminal", true);
  }
  EXPECT_EQ(check(), true);
  // The learning ticket is no longer current: no answer, and so no final settings.
  state->lock()->learning_scope.invalidate();
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(app_adaptation::final_settings(ZuvSettings{}, check), std::nullopt);

  // A poisoned state gives no answer either.
  auto poisoned = std::make_shared<AppState>();
  const auto fresh_ticket = poisoned->lock()->learning_scope.current();
  try {
    auto guard = poisoned->lock();
    throw std::runtime_error("unwinds with the lock held");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(poisoned->is_poisoned());
  EXPECT_EQ(app_adaptation::dictation_adaptation_check(poisoned, app("x"), fresh_ticket)(), std::nullopt);
}

TEST(AppAdaptationTest, FinalWritingPreferencesAssembleOnlyWhenAsked) {
  int calls = 0;
  FocusedApplication seen_app;
  std::optional<std::string> seen_text;
  ZuvSettings seen_settings;
  std::string seen_language;
  std::optional<CompositionContext> seen_composition;
  std::uint64_t seen_now = 0;
  const app_adaptation::AssembleWithSettings assemble =
      [&](const FocusedApplication& a, const std::optional<std::string>& text, const ZuvSettings& s,
          const std::string& language, const std::optional<CompositionContext>& composition, std::uint64_t now_ms) {
        ++calls;
        seen_app = a;
        seen_text = text;
        seen_settings = s;
        seen_language = language;
        seen_composition = composition;
        seen_now = now_ms;
        ContextSnapshot snapshot;
        snapshot.writing_preferences = {{"tone", "casual"}, {"Structure", "bullets"}};
        snapshot.surrounding_text = "not a preference";
        return snapshot;
      };
  const FocusedApplication focused{"com.tinyspeck.slackmacgap", "Slack", "general"};
  ZuvSettings settings;
  settings.app_adaptation_enabled = true;
  CompositionContext composition;
  composition.is_message_composition = true;

  EXPECT_TRUE(app_adaptation::final_writing_preferences(false, assemble, focused, "near", settings, "en", composition)
                  .empty());
  EXPECT_EQ(calls, 0);

  const std::uint64_t before = unix_time_ms();
  const auto preferences =
      app_adaptation::final_writing_preferences(true, assemble, focused, "near", settings, "en", composition);
  EXPECT_EQ(preferences, (std::map<std::string, std::string>{{"Structure", "bullets"}, {"tone", "casual"}}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_app, focused);
  EXPECT_EQ(seen_text, "near");
  EXPECT_EQ(seen_settings, settings);
  EXPECT_EQ(seen_language, "en");
  EXPECT_EQ(seen_composition, composition);
  EXPECT_GE(seen_now, before);
  EXPECT_LE(seen_now, unix_time_ms());
}

}  // namespace
}  // namespace zuv::app
