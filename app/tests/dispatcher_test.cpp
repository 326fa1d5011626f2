#include "zuv/app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuv/app/app_state.hpp"
#include "zuv/app/snapshot.hpp"
#include "zuv/shell/headless_shell.hpp"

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

TEST(ExecuteCommandInnerTest, UnmatchedActionsAreUnsupported) {
  shell::HeadlessShell shell(shell::build_context());
  AppState state;
  for (const std::string& action : std::vector<std::string>{"auth.refresh", "settings.set_boolean", "", "it's"}) {
    const auto result = execute_command_inner(state, shell, request(action));
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error().code, "unsupported_command");
    EXPECT_EQ(result.error().message, "This action is unavailable: '" + action + "'.");
  }
}

TEST(SyncPermissionSnapshotTest, WritesBothPermissionMembers) {
  AppStateInner inner;
  inner.snapshot = initial_snapshot(false, false);
  sync_permission_snapshot(inner);
  // Linux gates neither the microphone nor accessibility on a per-application grant.
  EXPECT_EQ(inner.snapshot["permissions"], (nlohmann::json{{"accessibility", "allowed"}, {"microphone", "allowed"}}));
}

}  // namespace
}  // namespace zuv::app
