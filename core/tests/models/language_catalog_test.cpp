#include "zuv/models/language_catalog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>
#include <variant>
#include <string>
#include <vector>

namespace zuv::language_catalog {
namespace {

using nlohmann::json;

ModelManifest manifest(std::string model_id, std::string language) {
  return ModelManifest{.model_id = std::move(model_id),
                       .version = "1",
                       .engine = "whisper.cpp",
                       .language = std::move(language),
                       .size_bytes = 10,
                       .sha256 = std::string(64, 'a')};
}

TEST(LanguageCatalogTest, FirstRowsShowTheCatalogWithNothingInstalled) {
  const json rows = languages(false, std::nullopt, false, model_download::Idle{});
  const json expected = json::parse(R"j([
    {"id": "en-IN", "name": "English (India)", "enabled": true, "outputScript": "Latin",
     "example": "The meeting is at 3 tomorrow.", "recommended": true, "modelState": "not_installed"},
    {"id": "hi-IN", "name": "Hindi", "enabled": true, "outputScript": "Devanagari",
     "example": "कल बैठक 3 बजे है।", "recommended": false, "modelState": "not_installed"},
    {"id": "hi-en", "name": "Hinglish", "enabled": false, "outputScript": "Roman Hindi + English",
     "example": "Kal meeting 3 baje hai", "recommended": false, "modelState": "not_installed"}
  ])j");
  EXPECT_EQ(rows, expected);
  // Rows are built as generic JSON values, so their members come out in ascending name order.
  EXPECT_EQ(rows[0].dump(),
            R"j({"enabled":true,"example":"The meeting is at 3 tomorrow.","id":"en-IN","modelState":"not_installed",)j"
            R"j("name":"English (India)","outputScript":"Latin","recommended":true})j");
}

TEST(LanguageCatalogTest, HinglishRowIsEnabledOnlyWithATransliterationBundle) {
  for (bool available : {false, true}) {
    const json rows = languages(true, manifest("m", "multilingual"), available, model_download::Idle{});
    EXPECT_TRUE(rows[0]["enabled"].get<bool>());
    EXPECT_TRUE(rows[1]["enabled"].get<bool>());
    EXPECT_EQ(rows[2]["enabled"].get<bool>(), available);
    // The model state does not depend on the bundle.
    EXPECT_EQ(rows[2]["modelState"], "installed");
  }
}

// What one row shows of the model: its state, its "modelId" (empty: absent) and its
// "downloadProgress" (-1: absent).
struct RowModel {
  std::string state;
  std::string model_id;
  int progress = -1;
  friend bool operator==(const RowModel&, const RowModel&) = default;
};

std::ostream& operator<<(std::ostream& out, const RowModel& row) {
  return out << "{" << row.state << ", id '" << row.model_id << "', progress " << row.progress << "}";
}

RowModel row_model(const json& row) {
  RowModel out;
  out.state = row.at("modelState").get<std::string>();
  if (row.contains("modelId")) out.model_id = row["modelId"].get<std::string>();
  if (row.contains("downloadProgress")) out.progress = row["downloadProgress"].get<int>();
  return out;
}

TEST(LanguageCatalogTest, RowsReflectTheModelAndTheDownload) {
  struct Case {
    std::string name;
    bool model_ready;
    std::optional<ModelManifest> installed;
    ModelDownload download;
    std::vector<RowModel> expected;  // en-IN, hi-IN, hi-en
  };
  const ModelManifest multi = manifest("multi", "multilingual");
  const ModelManifest fresh = manifest("fresh", "multilingual");
  const ModelManifest english = manifest("english", "en-IN");
  const ModelManifest hindi = manifest("hindi", "hi");
  const std::vector<Case> cases = {
      {"ready file without a manifest serves English only", true, std::nullopt, model_download::Idle{},
       {{"installed", ""}, {"not_installed", ""}, {"not_installed", ""}}},
      {"nothing ready, nothing installed", false, std::nullopt, model_download::Idle{},
       {{"not_installed", ""}, {"not_installed", ""}, {"not_installed", ""}}},
      {"ready multilingual model serves every language", true, multi, model_download::Idle{},
       {{"installed", "multi"}, {"installed", "multi"}, {"installed", "multi"}}},
      {"ready Hindi model serves Hindi only", true, hindi, model_download::Idle{},
       {{"not_installed", ""}, {"installed", "hindi"}, {"not_installed", ""}}},
      {"manifest kept while its file is missing", false, hindi, model_download::Idle{},
       {{"not_installed", ""}, {"not_installed", "hindi"}, {"not_installed", ""}}},
      {"ready model whose label covers nothing", true, manifest("odd", "hindi"), model_download::Idle{},
       {{"not_installed", ""}, {"not_installed", ""}, {"not_installed", ""}}},
      {"checking shows the manifest only", false, std::nullopt, model_download::Checking{multi},
       {{"not_installed", "multi"}, {"not_installed", "multi"}, {"not_installed", "multi"}}},
      {"downloading at 42 percent", false, std::nullopt, model_download::Downloading{multi, 42},
       {{"downloading", "multi", 42}, {"downloading", "multi", 42}, {"downloading", "multi", 42}}},
      {"downloading at 0 percent", false, std::nullopt, model_download::Downloading{multi, 0},
       {{"downloading", "multi", 0}, {"downloading", "multi", 0}, {"downloading", "multi", 0}}},
      {"verifying reads 100 percent", false, std::nullopt, model_download::Verifying{hindi},
       {{"not_installed", ""}, {"verifying", "hindi", 100}, {"not_installed", ""}}},
      {"failed shows no progress", false, std::nullopt, model_download::Failed{multi},
       {{"failed", "multi"}, {"failed", "multi"}, {"failed", "multi"}}},
      {"an installed row ignores the download", true, english, model_download::Downloading{multi, 7},
       {{"installed", "english"}, {"downloading", "multi", 7}, {"downloading", "multi", 7}}},
      {"the download's manifest replaces the installed one", false, multi, model_download::Downloading{fresh, 99},
       {{"downloading", "fresh", 99}, {"downloading", "fresh", 99}, {"downloading", "fresh", 99}}},
      {"a download for another language leaves the row alone", false, english, model_download::Failed{hindi},
       {{"not_installed", "english"}, {"failed", "hindi"}, {"not_installed", ""}}},
  };
  for (const Case& c : cases) {
    const json rows = languages(c.model_ready, c.installed, true, c.download);
    ASSERT_EQ(rows.size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(row_model(rows[i]), c.expected[i]) << c.name << ", row " << kEntries[i].id;
    }
  }
}

TEST(LanguageCatalogTest, ManifestLabelsCoverProfiles) {
  struct Case {
    std::string label;
    bool en, hi, hinglish;
  };
  const std::vector<Case> cases = {
      {"multilingual", true, true, true}, {" Multilingual \t", true, true, true}, {"en", true, false, false},
      {"EN-IN", true, false, false},      {"hi", false, true, false},           {"Hi-In", false, true, false},
      {"hi-en", false, false, true},      {"en-hi", false, false, true},        {" HINGLISH", false, false, true},
      {"english", false, false, false},   {"hindi", false, false, false},       {"", false, false, false},
      {"  ", false, false, false},        {"multi lingual", false, false, false},
  };
  for (const Case& c : cases) {
    const ModelManifest m = manifest("m", c.label);
    EXPECT_EQ(supports_language_profile(m, LanguageProfile::english()), c.en) << "'" << c.label << "'";
    EXPECT_EQ(supports_language_profile(m, LanguageProfile::monolingual("hi")), c.hi) << "'" << c.label << "'";
    EXPECT_EQ(supports_language_profile(m, LanguageProfile::hinglish()), c.hinglish) << "'" << c.label << "'";
  }
}

TEST(LanguageCatalogTest, SelectedIdsReadTheListThenTheSingleSetting) {
  struct Case {
    std::string settings;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {R"({"languageIds": ["hi-IN", 3, "en-IN", null], "languageId": "hi-en"})", {"hi-IN", "en-IN"}},
      {R"({"languageIds": ["fr", "fr", "a", "b"]})", {"fr", "fr", "a", "b"}},
      {R"({"languageIds": [], "languageId": "hi-IN"})", {}},
      {R"({"languageIds": "en-IN", "languageId": "hi-IN"})", {"hi-IN"}},
      {R"({"languageId": 4})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_ids(json{{"settings", json::parse(c.settings)}}), c.expected) << c.settings;
  }
  EXPECT_TRUE(selected_ids(json::object()).empty());
  EXPECT_TRUE(selected_ids(json{{"settings", "en-IN"}}).empty());
}

json snapshot_with(json settings, json rows) {
  return json{{"settings", std::move(settings)}, {"languages", std::move(rows)}};
}

TEST(LanguageCatalogTest, LanguageReadyNeedsAnEnabledInstalledRow) {
  const json rows = json::parse(R"([
    {"id": "en-IN", "enabled": true, "modelState": "downloading"},
    {"id": "en-IN", "enabled": true, "modelState": "installed"},
    {"id": "hi-IN", "enabled": "true", "modelState": "installed"},
    {"id": "hi-en", "enabled": false, "modelState": "installed"},
    {"id": "x", "enabled": true, "modelState": "Installed"},
    {"enabled": true, "modelState": "installed"},
    "y"
  ])");
  const json snapshot = snapshot_with(json::object(), rows);
  EXPECT_TRUE(language_ready(snapshot, "en-IN"));  // a later row with the same id counts
  for (const char* id : {"hi-IN", "hi-en", "x", "", "y"}) EXPECT_FALSE(language_ready(snapshot, id)) << id;
  EXPECT_FALSE(language_ready(json{{"languages", json::object()}}, "en-IN"));
  EXPECT_FALSE(language_ready(json::object(), "en-IN"));
}

TEST(LanguageCatalogTest, AllSelectedReadyNeedsOneOrTwoDistinctReadyLanguages) {
  // Every language ready, Hinglish included.
  const json ready = languages(true, manifest("multi", "multilingual"), true, model_download::Idle{});
  // Only English ready.
  const json english_only = languages(true, std::nullopt, true, model_download::Idle{});
  struct Case {
    std::string settings;
    const json* rows;
    bool expected;
  };
  const std::vector<Case> cases = {
      {R"({"languageIds": ["en-IN"]})", &ready, true},
      {R"({"languageIds": ["hi-en", "en-IN"]})", &ready, true},
      {R"({"languageId": "hi-IN"})", &ready, true},
      {R"({"languageIds": ["en-IN", "hi-IN", "hi-en"]})", &ready, false},
      {R"({"languageIds": ["en-IN", "en-IN"]})", &ready, false},
      {R"({"languageIds": []})", &ready, false},
      {R"({})", &ready, false},
      {R"({"languageIds": ["en-IN", "fr"]})", &ready, false},
      {R"({"languageIds": ["en-IN", "hi-IN"]})", &english_only, false},
      {R"({"languageIds": ["en-IN", 5]})", &english_only, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_selected_ready(snapshot_with(json::parse(c.settings), *c.rows)), c.expected) << c.settings;
  }
  const json three = snapshot_with(json::parse(R"({"languageIds": ["en-IN", "hi-IN", "hi-en"]})"), ready);
  EXPECT_EQ(selected_ids(three).size(), 3u);
}

TEST(LanguageCatalogTest, MigrationMapsLegacyIdentifiersAndKeepsTwoAtMost) {
  struct Case {
    std::string settings;
    std::string primary;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {R"({"languageId": "hindi"})", "hi-IN", {"hi-IN"}},
      {R"({"languageId": "hinglish"})", "hi-en", {"hi-en"}},
      {R"({"languageIds": ["hi", "hindi", "english", "hi-en"], "languageId": "en"})", "en-IN", {"hi-IN", "en-IN"}},
      {R"({"languageIds": ["hi", "hindi", "english", "hi-en"], "languageId": "fr"})", "en-IN", {"hi-IN", "en-IN"}},
      {R"({"languageIds": ["hi", "hinglish"], "languageId": "english"})", "hi-IN", {"hi-IN", "hi-en"}},
      {R"({"languageIds": ["fr", 3]})", "en-IN", {"en-IN"}},
      {R"({"languageIds": ["fr", 3], "languageId": "hi-IN"})", "hi-IN", {"hi-IN"}},
      {R"({"languageIds": "hi", "languageId": "hi"})", "hi-IN", {"hi-IN"}},
      {R"({"languageIds": ["en-IN", "hi-IN"], "languageId": "hi-IN"})", "hi-IN", {"en-IN", "hi-IN"}},
      // The comparison is exact: case and white space matter.
      {R"({"languageIds": ["Hindi", " en"], "languageId": "EN"})", "en-IN", {"en-IN"}},
      {R"({"languageId": null})", "en-IN", {"en-IN"}},
      {R"({})", "en-IN", {"en-IN"}},
  };
  for (const Case& c : cases) {
    json settings = json::parse(c.settings);
    settings["other"] = "kept";
    migrate_selection(settings);
    EXPECT_EQ(settings["languageId"], c.primary) << c.settings;
    EXPECT_EQ(settings["languageIds"], json(c.ids)) << c.settings;
    EXPECT_EQ(settings["other"], "kept") << c.settings;
    EXPECT_EQ(settings.size(), 3u) << c.settings;

    json again = settings;
    migrate_selection(again);
    EXPECT_EQ(again, settings) << "a migrated selection is stable: " << c.settings;
  }
}

TEST(LanguageCatalogTest, MigrationLeavesANonObjectAlone) {
  for (json value : {json(nullptr), json("en"), json::array({"en"}), json(3)}) {
    const json before = value;
    migrate_selection(value);
    EXPECT_EQ(value, before);
  }
}

struct Refused {
  std::string_view text;
};

TEST(LanguageCatalogTest, ValidationAcceptsEnabledLanguagesAndRefusesTheRestWithTheirMessages) {
  // Nothing installed and no transliteration bundle: Hinglish is disabled.
  const json without_bundle = snapshot_with(json::object(), languages(false, std::nullopt, false, model_download::Idle{}));
  const json with_bundle = snapshot_with(json::object(), languages(false, std::nullopt, true, model_download::Idle{}));
  const json no_rows = json{{"settings", json::object()}};
  const json empty_rows = snapshot_with(json::object(), json::array());
  struct Case {
    std::string requested;
    const json* snapshot;
    std::variant<std::vector<std::string>, Refused> expected;
  };
  using Ids = std::vector<std::string>;
  const std::vector<Case> cases = {
      // Not installed is fine: only the row's "enabled" counts.
      {R"(["en-IN"])", &without_bundle, Ids{"en-IN"}},
      {R"(["hi-IN", "en-IN"])", &without_bundle, Ids{"hi-IN", "en-IN"}},
      {R"(["hi-en", "hi-IN"])", &with_bundle, Ids{"hi-en", "hi-IN"}},
      {R"("en-IN")", &without_bundle, Refused{"Choose one or two languages."}},
      {R"([])", &without_bundle, Refused{"Choose one or two languages."}},
      {R"(["en-IN", "hi-IN", "hi-en"])", &with_bundle, Refused{"Choose one or two languages."}},
      {R"(["en-IN", "en-IN", 3])", &without_bundle, Refused{"Choose one or two languages."}},
      {R"({"0": "en-IN"})", &without_bundle, Refused{"Choose one or two languages."}},
      {R"(null)", &without_bundle, Refused{"Choose one or two languages."}},
      {R"([3])", &without_bundle, Refused{"Choose a supported language."}},
      {R"(["en-IN", null])", &without_bundle, Refused{"Choose a supported language."}},
      {R"([["en-IN"]])", &without_bundle, Refused{"Choose a supported language."}},
      {R"(["en-IN", "en-IN"])", &without_bundle, Refused{"Choose each language only once."}},
      {R"(["hi-en"])", &without_bundle, Refused{"That language is currently unavailable."}},
      {R"(["en-IN", "hi-en"])", &without_bundle, Refused{"That language is currently unavailable."}},
      {R"(["fr"])", &without_bundle, Refused{"That language is currently unavailable."}},
      {R"(["en"])", &without_bundle, Refused{"That language is currently unavailable."}},
      {R"(["en-IN"])", &no_rows, Refused{"That language is currently unavailable."}},
      {R"(["en-IN"])", &empty_rows, Refused{"That language is currently unavailable."}},
      // The first failing member decides.
      {R"(["fr", 3])", &without_bundle, Refused{"That language is currently unavailable."}},
      {R"([3, "fr"])", &without_bundle, Refused{"Choose a supported language."}},
      {R"(["hi-en", "hi-en"])", &without_bundle, Refused{"That language is currently unavailable."}},
  };
  for (const Case& c : cases) {
    const auto result = validate_selection(*c.snapshot, json::parse(c.requested));
    if (const auto* ids = std::get_if<Ids>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << c.requested << ": " << result.error();
      EXPECT_EQ(*result, *ids) << c.requested;
    } else {
      ASSERT_FALSE(result.has_value()) << c.requested;
      EXPECT_EQ(result.error(), std::get<Refused>(c.expected).text) << c.requested;
    }
  }
}

}  // namespace
}  // namespace zuv::language_catalog
