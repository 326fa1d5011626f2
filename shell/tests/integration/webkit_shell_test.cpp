// The real WebKit shell under Xvfb, driven through a small stand-in application
// (zuv_shell_test_app) that prints what it observes as "name value" lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/testing/desktop_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zuv::testing::ChildProcess;

// One Xvfb display and one session bus for the whole suite, and a fresh home per test.
class WebKitShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new zuv::testing::DesktopSession(); }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start): the real window needs a display";
    home_ = std::make_unique<zuv::testing::TempHome>();
    ASSERT_FALSE(home_->path().empty());
  }

  std::map<std::string, std::string> environment() const {
    auto env = session_->environment(home_->path());
    env["NO_AT_BRIDGE"] = "1";
    if (!env.contains("LSAN_OPTIONS")) {
      env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" ZUV_SHELL_SOURCE_DIR "/tests/integration/lsan.supp";
    }
    return env;
  }

  std::string application_id() const {
    return "com.zuv.desktop.test" + std::to_string(getpid()) + "x" +
           std::to_string(testing::UnitTest::GetInstance()->random_seed()) + home_->path().filename().string().substr(9);
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
};

TEST_F(WebKitShellTest, BothWindowsLoadTheEmbeddedPageAndItsSnapshotRequestIsAnswered) {
  ChildProcess app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  ASSERT_TRUE(app.started());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1") << "the stand-in application did not finish its checks";
  EXPECT_EQ(app.wait(10s), 0);

  // Served from the shell's own scheme; the overlay with its surface query.
  EXPECT_EQ(r["main-url"], "\"zuvapp://localhost/index.html\"");
  EXPECT_EQ(r["overlay-url"], "\"zuvapp://localhost/index.html?surface=overlay\"");
  // Each page called get_app_snapshot through the bridge and shows the status it received.
  EXPECT_EQ(r["main-status"], "\"ready\"");
  EXPECT_EQ(r["overlay-status"], "\"ready\"");
  EXPECT_EQ(nlohmann::json::parse(r["snapshot-answer"]),
            nlohmann::json::parse(R"({"snapshotSequence":"1","status":"ready","statusDetail":"Use your shortcut to start"})"));
  EXPECT_EQ(r["snapshot-calls"], "3");  // main, overlay, and the probe's own call
  // Refusals reach the page as rejections carrying the shell's error.
  EXPECT_EQ(r["window-close"], "\"`plugin:window|close` not allowed on window `main`\"");
  EXPECT_EQ(r["unknown-command"], "\"command `Get_App_Snapshot` not found\"");
  // Events reach every window: the overlay's listener and the main page's own subscription.
  EXPECT_EQ(r["overlay-events"], "[\"2\"]");
  EXPECT_EQ(r["main-status-after-event"], "\"listening\"");
  // The content security policy is in force: a script added to the page later does not run.
  EXPECT_EQ(r["inline-script-ran"], "false");
  // WebKitGTK parses a non-special "otpauth" address with its query, as Chromium does.
  EXPECT_EQ(r["otpauth-secret"], "\"JBSWY3DPEHPK3PXP\"");
}

// What the page's key events carry for the keys a shortcut recorder reads on Linux, as
// "key|metaKey|altKey": Super arrives as "Super" and never sets metaKey, not even on a key
// pressed while it is held (so a recorder must track Super's held state from its own events);
// Alt sets altKey alone.
TEST_F(WebKitShellTest, SuperAndAltKeysReachThePageUnderTheirOwnNames) {
  ChildProcess app({ZUV_SHELL_TEST_APP, "keys", application_id()}, environment());
  ASSERT_TRUE(app.started());
  auto r = app.report("keys", 90s);
  EXPECT_EQ(app.wait(10s), 0);
  ASSERT_FALSE(r["keys"].empty()) << "the page reported no keys";
  EXPECT_EQ(nlohmann::json::parse(r["keys"]),
            nlohmann::json::parse(R"(["Super|false|false", "Alt|false|true", "Super|false|false", "k|false|false"])"));
}

TEST_F(WebKitShellTest, WindowsFollowTheConfigurationAndTheOverlayNeverTakesTheFocus) {
  ChildProcess app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1");
  EXPECT_EQ(r["main-visible"], "1");
  EXPECT_EQ(r["main-size"], "1180x760");
  EXPECT_EQ(r["overlay-visible"], "0");  // exists, hidden until a dictation shows it
  EXPECT_EQ(r["overlay-decorated"], "0");
  EXPECT_EQ(r["overlay-visual-depth"], "32");  // an RGBA visual for the transparent background
  EXPECT_EQ(r["overlay-focus-refused"], "1");
  EXPECT_EQ(r["overlay-visible-after-show"], "1");
  EXPECT_EQ(r["overlay-size-limits"], "280x60");
  EXPECT_EQ(r["overlay-frame-size"], "280x60");
  const std::string state = r["overlay-wm-state"];
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_EQ(r["overlay-input-hint"], "0");  // the window manager is told never to focus it
  // Showing the overlay left the focus with the main window.
  EXPECT_EQ(r["main-has-focus"], "1");
  EXPECT_EQ(r["overlay-has-focus"], "0");
}

TEST_F(WebKitShellTest, LinksLeaveTheWindowAndDownloadsAreSavedAndReported) {
  fs::create_directories(home_->path() / "Downloads");
  std::ofstream(home_->path() / "Downloads" / "Zuv Recovery Kit.txt") << "an older kit";
  ChildProcess app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1");
  EXPECT_EQ(r["url-after-external-link"], "\"zuvapp://localhost/index.html\"");
  // The page's download link is completed into the download folder without replacing the
  // older file, and reported.
  EXPECT_EQ(r["download-saved"], "1");
  EXPECT_EQ(r["download-name"], "Zuv Recovery Kit (1).txt");
  EXPECT_EQ(r["download-content"], "kit-secret-line");
  std::ifstream older(home_->path() / "Downloads" / "Zuv Recovery Kit.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older kit");
}

TEST_F(WebKitShellTest, ASecondLaunchShowsAndFocusesTheFirstInsteadOfOpeningAWindow) {
  if (!session_->has_bus()) GTEST_SKIP() << "dbus-daemon is not installed: single instance needs a session bus";
  const std::string id = application_id();
  ChildProcess first({ZUV_SHELL_TEST_APP, "serve", id}, environment());
  auto r = first.report("ready", 60s);
  ASSERT_EQ(r["ready"], "1") << "the first instance never showed its page";  // and then hid main

  ChildProcess second({ZUV_SHELL_TEST_APP, "second", id}, environment());
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_TRUE(second.report("setup", 1s).empty()) << "the second launch ran its own set-up";

  auto shown = first.report("main-has-focus", 30s);
  EXPECT_EQ(shown["main-shown"], "1");
  EXPECT_EQ(shown["main-has-focus"], "1");
  EXPECT_EQ(first.wait(10s), 0);
}

}  // namespace
