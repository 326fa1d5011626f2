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

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

class RetryInsertionWindowTest : public fixtures::AppFixture {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    // This executable links GTK but runs no main loop: libatspi gets a thread of its own.
    platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
    home_ = new zuv::testing::TempHome();
    window_ = new TestWindow(ZUV_TEST_WINDOW_EXECUTABLE, session_->environment(home_->path()));
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
    platform::set_accessibility_backend(nullptr);
    delete home_;
    home_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
  }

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

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline zuv::testing::TempHome* home_ = nullptr;
  static inline TestWindow* window_ = nullptr;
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
