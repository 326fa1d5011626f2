#include "zuv/app/dictation/history_entries.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zuv::app {
namespace {

nlohmann::json history_of(std::size_t count) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back({{"id", "old-" + std::to_string(i)}, {"text", "t"}});
  return list;
}

TEST(PrependTranscriptTest, NewestFirstWithAUuidIdentifierAndAtMost500Entries) {
  nlohmann::json snapshot = {{"transcripts", history_of(499)}};
  const std::string id = prepend_transcript(snapshot, "hello", "Notes", true, 7);
  EXPECT_TRUE(std::regex_match(id, std::regex("transcript-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                              "[0-9a-f]{12}")))
      << id;
  ASSERT_EQ(snapshot["transcripts"].size(), 500u);
  const nlohmann::json& entry = snapshot["transcripts"][0];
  EXPECT_EQ(entry["id"], id);
  EXPECT_EQ(entry["text"], "hello");
  EXPECT_EQ(entry["application"], "Notes");
  EXPECT_EQ(entry["durationSeconds"], 7);
  EXPECT_GE(entry["createdAtUnixMs"].get<std::uint64_t>(), 1u);
  EXPECT_EQ(snapshot["transcripts"][499]["id"], "old-498");

  // At the limit the oldest entry goes; an entry without a duration has no such key.
  const std::string second = prepend_transcript(snapshot, "again", "Mail", false, 9);
  ASSERT_EQ(snapshot["transcripts"].size(), 500u);
  EXPECT_NE(second, id);
  EXPECT_FALSE(snapshot["transcripts"][0].contains("durationSeconds"));
  EXPECT_EQ(snapshot["transcripts"][1]["id"], id);
  EXPECT_EQ(snapshot["transcripts"][499]["id"], "old-497");
}

TEST(PrependTranscriptTest, ANonArrayHistoryIsLeftAloneButTheIdentifierIsStillMade) {
  for (const nlohmann::json& snapshot_value : {nlohmann::json::object(), nlohmann::json{{"transcripts", "x"}}}) {
    nlohmann::json snapshot = snapshot_value;
    const std::string id = prepend_transcript(snapshot, "hello", "Notes", true, 1);
    EXPECT_EQ(id.rfind("transcript-", 0), 0u);
    EXPECT_EQ(snapshot, snapshot_value);
  }
}

TEST(SaveInAppResultTest, TheDraftNamesTheNewEntryAndCopiesTheDictationLanguage) {
  nlohmann::json snapshot = {{"transcripts", nlohmann::json::array()},
                             {"activeDictationLanguageId", "hi"},
                             {"currentDraftId", nullptr},
                             {"currentDraftLanguageId", nullptr}};
  const std::string id = save_in_app_result(snapshot, "draft words", 4);
  EXPECT_EQ(snapshot["currentDraftId"], id);
  EXPECT_EQ(snapshot["currentDraftLanguageId"], "hi");
  EXPECT_EQ(snapshot["transcripts"][0]["application"], "Zuv");
  EXPECT_EQ(snapshot["transcripts"][0]["durationSeconds"], 4);

  snapshot.erase("activeDictationLanguageId");
  save_in_app_result(snapshot, "more", 1);
  EXPECT_TRUE(snapshot["currentDraftLanguageId"].is_null());
}

TEST(LearnedRowsTest, CorrectionsAreDeduplicatedByOriginalReplacementAndApplication) {
  nlohmann::json snapshot = {{"corrections", nlohmann::json::array()}};
  struct Step {
    std::optional<std::string_view> application;
    bool added;
  };
  const std::vector<Step> steps = {
      {std::nullopt, true},    // new
      {std::nullopt, false},   // the same, without an application
      {"Mail", true},          // the same words for one application is another row
      {"Mail", false},         // and only once
      {"Notes", true},         // another application
  };
  for (const auto& step : steps) {
    EXPECT_EQ(append_runtime_correction(snapshot, "teh", "the", step.application), step.added)
        << step.application.value_or("(none)");
  }
  ASSERT_EQ(snapshot["corrections"].size(), 3u);
  const nlohmann::json& newest = snapshot["corrections"][0];
  EXPECT_TRUE(std::regex_match(newest["id"].get<std::string>(), std::regex("correction-[0-9]+")));
  EXPECT_EQ(newest["createdAt"], "Now");
  EXPECT_EQ(newest["application"], "Notes");
  EXPECT_FALSE(snapshot["corrections"][2].contains("application"));

  nlohmann::json missing = {{"corrections", "x"}};
  EXPECT_FALSE(append_runtime_correction(missing, "a", "b", std::nullopt));
  EXPECT_EQ(missing["corrections"], "x");
}

TEST(LearnedRowsTest, PreferencesAreDeduplicatedAndBothListsKeep500) {
  nlohmann::json snapshot = {{"learned", history_of(500)}, {"corrections", history_of(500)}};
  EXPECT_TRUE(append_runtime_preference(snapshot, "Formal", "Use full sentences", "Mail"));
  EXPECT_FALSE(append_runtime_preference(snapshot, "Formal", "Use full sentences", "Mail"));
  EXPECT_TRUE(append_runtime_preference(snapshot, "Formal", "Use full sentences", "Notes"));
  EXPECT_TRUE(append_runtime_correction(snapshot, "a", "b", std::nullopt));
  ASSERT_EQ(snapshot["learned"].size(), 500u);
  ASSERT_EQ(snapshot["corrections"].size(), 500u);
  EXPECT_EQ(snapshot["learned"][1]["kind"], "application");
  EXPECT_EQ(snapshot["learned"][1]["application"], "Mail");
  EXPECT_TRUE(std::regex_match(snapshot["learned"][0]["id"].get<std::string>(), std::regex("learn-[0-9]+")));
  EXPECT_EQ(snapshot["learned"][499]["id"], "old-497");
  EXPECT_EQ(snapshot["corrections"][499]["id"], "old-498");
}

TEST(LearnedRowsTest, TheRowStampIsZeroBeforeTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(row_id_millis(system_clock::time_point(milliseconds(-5))), 0u);
  EXPECT_EQ(row_id_millis(system_clock::time_point(milliseconds(1234))), 1234u);
}

}  // namespace
}  // namespace zuv::app
