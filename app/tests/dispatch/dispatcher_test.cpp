#include "zuv/app/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"

namespace zuv::app {
namespace {

ZuvCommandRequest request(std::string action, nlohmann::json payload = nlohmann::json::object()) {
  return ZuvCommandRequest{.action = std::move(action), .payload = std::move(payload)};
}

TEST(IsPersonalisationMutationTest, NamesExactlyThePersonalDataActions) {
  const std::vector<std::pair<ZuvCommandRequest, bool>> cases = {
      {request("snippet.add"), true},
      {request("snippet.update"), true},
      {request("snippet.remove"), true},
      {request("app_behaviour.set"), true},
      {request("vocabulary.add"), true},
      {request("vocabulary.remove"), true},
      {request("correction.remove"), true},
      {request("learning.remove"), true},
      {request("learning.clear"), true},
      {request("graph.remove"), true},
      {request("graph.correct"), true},
      {request("settings.set_boolean", {{"key", "learnFromCorrections"}, {"value", false}}), true},
      {request("settings.set_boolean", {{"key", "appBehaviour"}, {"value", true}}), true},
      {request("settings.set_boolean", {{"key", "useNearbyText"}}), false},
      {request("settings.set_boolean", {{"key", "encryptedSync"}}), false},
      {request("settings.set_boolean", {{"key", "LearnFromCorrections"}}), false},
      {request("settings.set_boolean", {{"key", {"learnFromCorrections"}}}), false},
      {request("settings.set_boolean"), false},
      {request("settings.set_boolean", nlohmann::json::array()), false},
      {request("graph.clear"), false},
      {request("Snippet.add"), false},
      {request("snippet.add "), false},
      {request("transcript.delete"), false},
      {request("vocabulary.add", {{"key", "appBehaviour"}}), true},
  };
  for (const auto& [req, expected] : cases) {
    EXPECT_EQ(is_personalisation_mutation(req), expected) << req.action << " " << req.payload.dump();
  }
}

TEST(CloudSettingClassifiersTest, ReadOnlyTheSetBooleanKey) {
  for (const char* key : {"analytics", "productImprovement", "marketingMessages"}) {
    EXPECT_TRUE(is_cloud_privacy_setting(request("settings.set_boolean", {{"key", key}}))) << key;
    EXPECT_FALSE(is_encrypted_sync_setting(request("settings.set_boolean", {{"key", key}}))) << key;
  }
  EXPECT_TRUE(is_encrypted_sync_setting(request("settings.set_boolean", {{"key", "encryptedSync"}})));
  EXPECT_FALSE(is_cloud_privacy_setting(request("settings.set_boolean", {{"key", "encryptedSync"}})));
  for (const auto& req : {request("settings.set_boolean", {{"key", "Analytics"}}),
                          request("settings.set_boolean", {{"key", {"analytics"}}}),
                          request("settings.set_boolean"), request("settings.set_bool", {{"key", "analytics"}}),
                          request("settings.set_boolean", {{"key", "encryptedsync"}})}) {
    EXPECT_FALSE(is_cloud_privacy_setting(req)) << req.action << " " << req.payload.dump();
    EXPECT_FALSE(is_encrypted_sync_setting(req)) << req.action << " " << req.payload.dump();
  }
}

TEST(SyncPermissionSnapshotTest, WritesBothPermissionMembers) {
  AppStateInner inner;
  inner.snapshot = initial_snapshot(false, false);
  sync_permission_snapshot(inner);
  // Linux has no microphone permission at all and trusts every process with accessibility.
  EXPECT_EQ(inner.snapshot["permissions"],
            (nlohmann::json{{"accessibility", "allowed"}, {"microphone", "not_required"}}));
}

}  // namespace
}  // namespace zuv::app
