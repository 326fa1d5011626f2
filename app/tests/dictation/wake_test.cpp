#include "zuv/app/dictation/wake.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "zuv/app/core/app_state.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

TEST(WakeListenerStatusTest, SettingsErrorAndPhase) {
  AppStateInner inner;
  inner.snapshot = {{"settings", {{"wakePhraseEnabled", false}}}, {"wakeError", "mic busy"}};
  auto status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "off");
  EXPECT_FALSE(status.reason.has_value());

  inner.snapshot["settings"]["wakePhraseEnabled"] = true;
  status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.reason, "listener_failed");

  inner.snapshot.erase("wakeError");
  status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "paused");
  EXPECT_EQ(status.reason, "runtime_unavailable");
}

TEST(WakeHostTest, StopAdvancesTheGeneration) {
  auto host = std::make_shared<WakeHost>();
  EXPECT_EQ(host->phase(), WakePhase::Idle);
  WakeHost::stop(host);
  WakeHost::stop(host);
  EXPECT_EQ(host->generation(), 2u);
  EXPECT_EQ(host->phase(), WakePhase::Idle);
}

bool accepts_only_good(const fs::path& dir) { return dir.filename() == "good" || dir.filename() == "current"; }

TEST(ResolveModelRootTest, ExplicitDirectoryHasNoFallBack) {
  const fs::path resources = "/opt/zuv";
  EXPECT_EQ(resolve_model_root(fs::path("/x/good"), resources, accepts_only_good), fs::path("/x/good"));
  EXPECT_EQ(resolve_model_root(fs::path("/x/bad"), resources, accepts_only_good), std::nullopt);
  EXPECT_EQ(resolve_model_root(std::nullopt, resources, accepts_only_good),
            fs::path("/opt/zuv/resources/wake-model/current"));
  EXPECT_EQ(resolve_model_root(std::nullopt, std::nullopt, accepts_only_good), std::nullopt);
}

TEST(ReconcileWakeTest, ToleratesAMissingOrPoisonedState) {
  shell::HeadlessShell shell(shell::build_context());
  reconcile_wake(shell);  // not managed: nothing to do
  auto state = std::make_shared<AppState>();
  ASSERT_TRUE(shell.manage(state));
  reconcile_wake(shell);
  try {
    auto guard = state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  reconcile_wake(shell);
  EXPECT_TRUE(state->is_poisoned());
  EXPECT_EQ(state->lock()->wake->phase(), WakePhase::Idle);
}

}  // namespace
}  // namespace zuv::app
