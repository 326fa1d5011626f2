#include "zuv/app/services/cleanup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuv::app {
namespace {

TEST(OriginalMatchesVisibleSourceTest, ComparesTheTextTheUserSees) {
  CloudCleanupState cleanup;
  cleanup.current = CloudCleanupResult{.source_id = "s1", .original_text = "raw", .cleaned_text = "Clean."};
  const nlohmann::json transcripts = nlohmann::json::array(
      {{{"id", "s0"}, {"text", "raw"}}, {{"id", "s1"}, {"text", "Clean."}}, {{"id", "s1"}, {"text", "other"}}});
  struct Case {
    const char* name;
    nlohmann::json snapshot;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"recovery text equals the original", {{"recoveryId", "s1"}, {"recoveryText", "raw"}}, true},
      {"recovery text equals the cleaned text", {{"recoveryId", "s1"}, {"recoveryText", "Clean."}}, true},
      {"recovery text changed", {{"recoveryId", "s1"}, {"recoveryText", "raw!"}}, false},
      {"recovery of the source wins over the draft",
       {{"recoveryId", "s1"}, {"recoveryText", "edited"}, {"currentDraftId", "s1"}, {"transcripts", transcripts}},
       false},
      {"draft transcript, first with the id", {{"currentDraftId", "s1"}, {"transcripts", transcripts}}, true},
      {"draft is another transcript", {{"currentDraftId", "s0"}, {"transcripts", transcripts}}, false},
      {"recovery of another source, draft matches",
       {{"recoveryId", "s0"}, {"recoveryText", "raw"}, {"currentDraftId", "s1"}, {"transcripts", transcripts}},
       true},
      {"nothing visible", nlohmann::json::object(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(original_matches_visible_source(c.snapshot, cleanup), c.expected) << c.name;

  cleanup.current.reset();
  EXPECT_FALSE(original_matches_visible_source({{"recoveryId", "s1"}, {"recoveryText", "raw"}}, cleanup));
}

}  // namespace
}  // namespace zuv::app
