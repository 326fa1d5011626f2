#include "zuv/app/services/updater.hpp"

#include <gtest/gtest.h>

#include "zuv/app/core/app_state.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

TEST(UpdaterTest, EveryUpdateCommandAnswersManualUpdates) {
  shell::HeadlessShell shell(shell::build_context());
  AppState state;
  for (bool install : {false, true}) {
    const auto result = handle_app_update(state, shell, install);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "updates_manual_only");
    EXPECT_EQ(result.error().message,
              "This Zuv build uses manual updates. Download the latest installer from the Zuv website.");
  }
  PendingUpdate pending;
  EXPECT_EQ(check_for_update(pending, shell).error(), "updates_manual_only");
  EXPECT_EQ(install_update(pending, shell, "0.1.22").error(), "updates_manual_only");
  EXPECT_EQ(pending.slot, PendingUpdate::Slot::Empty);
  EXPECT_FALSE(pending.installing->load());
}

}  // namespace
}  // namespace zuv::app
