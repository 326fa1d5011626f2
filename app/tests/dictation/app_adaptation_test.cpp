#include "zuv/app/dictation/app_adaptation.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zuv::app
