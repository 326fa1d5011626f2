#include "zuv/app/account/account.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"

namespace zuv::app {
namespace {

class AccountBindingTest : public ::testing::Test {
 protected:
  AccountBindingTest() {
    inner_.secure = SecureState::create();
    inner_.secure.session = fixtures::session("acct-1", "Ada@Example.com");
  }

  ZuvCommandRequest bound(std::string action, nlohmann::json payload = nlohmann::json::object()) const {
    payload["expectedEmail"] = "Ada@Example.com";
    payload["expectedSession"] = inner_.secure.session_generation;
    return {.action = std::move(action), .payload = std::move(payload)};
  }

  AppStateInner inner_;
};

TEST_F(AccountBindingTest, RequiresTheStoredSessionsEmailAndGeneration) {
  EXPECT_TRUE(require_requested_account(inner_, bound("vocabulary.add")));

  const CommandFailure cancelled("auth_cancelled", "This sign-in attempt was cancelled. Start again.");
  std::vector<nlohmann::json> payloads;
  payloads.push_back({{"expectedEmail", "ada@example.com"}, {"expectedSession", inner_.secure.session_generation}});
  payloads.push_back({{"expectedEmail", "Ada@Example.com"}, {"expectedSession", "stale"}});
  payloads.push_back({{"expectedEmail", "Ada@Example.com"}});
  payloads.push_back({{"expectedSession", inner_.secure.session_generation}});
  payloads.push_back(nlohmann::json::object());
  for (const auto& payload : payloads) {
    const auto result = require_requested_account(inner_, {.action = "vocabulary.add", .payload = payload});
    ASSERT_FALSE(result) << payload;
    EXPECT_EQ(result.error(), cancelled);
  }
  const ZuvCommandRequest good = bound("vocabulary.add");
  inner_.secure.session.reset();
  EXPECT_EQ(require_requested_account(inner_, good).error(), cancelled);
}

TEST_F(AccountBindingTest, PersonalisationActionsNeedTheBinding) {
  const ZuvCommandRequest unbound_settings = {.action = "settings.set_boolean", .payload = {{"key", "useNearbyText"}}};
  EXPECT_FALSE(require_personalisation_account(inner_, unbound_settings));
  for (const char* action : {"graph.remove", "graph.correct", "learning.clear", "learning.remove", "correction.remove",
                             "vocabulary.add", "vocabulary.remove", "app_behaviour.set"}) {
    EXPECT_FALSE(require_personalisation_account(inner_, {.action = action})) << action;
    EXPECT_TRUE(require_personalisation_account(inner_, bound(action))) << action;
  }
  for (const char* key : {"learnFromCorrections", "useNearbyText", "encryptedSync", "appBehaviour"}) {
    EXPECT_FALSE(require_personalisation_account(inner_, {.action = "settings.set_boolean", .payload = {{"key", key}}}))
        << key;
  }
  // Not bound: other settings, snippets (bound by their own commands), unknown actions.
  for (const ZuvCommandRequest& free : std::vector<ZuvCommandRequest>{
           {.action = "settings.set_boolean", .payload = {{"key", "wakePhraseEnabled"}}},
           {.action = "snippet.add"},
           {.action = "graph.clear"},
           {.action = "transcript.delete"}}) {
    EXPECT_TRUE(require_personalisation_account(inner_, free)) << free.action;
  }
}

}  // namespace
}  // namespace zuv::app
