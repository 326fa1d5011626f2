// "recovery.retry_insertion" through the dispatcher on the real accessibility backend: the kept
// words land in the focused field of the GTK test window under Xvfb, read back from the window's
// own report, and the History entry of the recovery is marked inserted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "command_fixtures.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

#include "zuv/testing/eventually.hpp"
#include "zuv/testing/test_window_suite.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;

using zuv::testing::eventually;

class RetryInsertionWindowTest : public zuv::testing::TestWindowSuite<fixtures::AppFixture> {
 protected:
  // Focuses `field` and waits until the accessibility interface reports it focused.
  static bool focus(const std::string& field) {
    if (!window_->focus(field)) return false;
    return eventually(
        [&] {
          auto system = SystemWideElement::create();
          if (!system) return false;
          auto focused = system->focused_ui_element();
          if (!focused || !*focused) return false;
          auto title = (*focused)->string_attribute("AXTitle");
          return title && *title == field;
        },
        10s);
  }

};

TEST_F(RetryInsertionWindowTest, TheKeptWordsLandInTheFocusedFieldAndHistoryIsMarked) {
  ASSERT_TRUE(window_->set_text("entry", "Dear "));
  ASSERT_TRUE(focus("entry"));
  ASSERT_TRUE(window_->select("entry", 5, 5));
  {
    auto inner = lock();
    save_eligible_recovery(inner->snapshot, "the team", "Mail", 2, true);
    set_recovery_text(inner->snapshot, "the team");
    set_value(inner->snapshot, "/recoveryKind", "insertion");
    set_value(inner->snapshot, "/recoveryApplication", "Mail");
    inner->native.desktop.recoverable_failure = true;
  }
  // A busy machine can let one accessibility read exceed its budget; the words are kept then,
  // so the user (and this test) may simply try again.
  CommandResult<std::optional<CommandEffect>> answer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    answer = execute_command_inner(*state_, shell_, fixtures::command("recovery.retry_insertion"));
    if (answer) break;
    ASSERT_EQ(at("/recoveryText"), "the team") << answer.error().message;
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto report = window_->report("entry");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->text, "Dear the team");
  EXPECT_TRUE(at("/recoveryText").is_null());
  EXPECT_EQ(at("/transcripts/0/deliveryStatus"), "inserted");
  EXPECT_FALSE(lock()->native.desktop.recoverable_failure);

  // A password field takes nothing; the words stay to be copied.
  ASSERT_TRUE(focus("password"));
  put("/transcripts", nlohmann::json::array());
  {
    auto inner = lock();
    set_recovery_text(inner->snapshot, "secret words");
    set_value(inner->snapshot, "/recoveryKind", "insertion");
  }
  const auto refused = execute_command_inner(*state_, shell_, fixtures::command("recovery.retry_insertion"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kTextInsertionFailedCode);
  EXPECT_EQ(at("/recoveryText"), "secret words");
  EXPECT_EQ(window_->report("password")->text, "");
}

}  // namespace
}  // namespace zuv::app
