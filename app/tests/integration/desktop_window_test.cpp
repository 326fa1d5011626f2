// The real zuv-desktop under Xvfb with a session bus of its own. What its window shows is read
// the way assistive technology reads it (AT-SPI), and its windows through X11, so the program
// runs exactly as it ships, without hooks for the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zuv/testing/desktop_session.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace {

using namespace std::chrono_literals;
using zuv::testing::ChildProcess;
using zuv::testing::eventually;
using zuv::testing::is_viewable;
using zuv::testing::is_within;
using zuv::testing::page_of;
using zuv::testing::PageView;
using zuv::testing::toplevels_titled;

class DesktopWindowTest : public zuv::app::window_test::SessionWindowTest {
 protected:
  std::map<std::string, std::string> environment() const {
    return zuv::app::window_test::program_environment(*session_, home_->path());
  }

  // Starts zuv-desktop and waits until its main window shows a page that applied a snapshot.
  std::unique_ptr<ChildProcess> launch_until_shown(std::optional<PageView>& shown) {
    auto app = std::make_unique<ChildProcess>(std::vector<std::string>{ZUV_DESKTOP_EXECUTABLE}, environment());
    if (!app->started()) return app;
    eventually(
        [&] {
          shown = page_of(app->pid());
          return shown && shown->title.starts_with(kTitlePrefix);
        },
        90s);
    return app;
  }

  // The interface names its page "Zuv · <status>" once it has a snapshot to show; before that
  // the page is titled "Zuv".
  static constexpr std::string_view kTitlePrefix = "Zuv · ";

};

TEST_F(DesktopWindowTest, TheWindowShowsTheEmbeddedPageWithTheSnapshotItAskedFor) {
  std::optional<PageView> shown;
  auto app = launch_until_shown(shown);
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(shown.has_value()) << "no document in the main window of zuv-desktop";
  // Served from the shell's own scheme, not from disk or a server.
  EXPECT_EQ(shown->uri, "zuvapp://localhost/index.html");
  // The page asked the core for its snapshot (get_app_snapshot) and shows its status.
  ASSERT_TRUE(shown->title.starts_with(kTitlePrefix)) << shown->title;
  EXPECT_GT(shown->title.size(), kTitlePrefix.size());
  // One main window, visible; the overlay stays hidden until a dictation shows it.
  const auto mains = toplevels_titled(display_, "Zuv");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].second, static_cast<unsigned long>(app->pid()));
  EXPECT_TRUE(is_viewable(display_, mains[0].first));
  for (const auto& [overlay, pid] : toplevels_titled(display_, "Zuv dictation status")) {
    EXPECT_FALSE(is_viewable(display_, overlay));
  }
  // Both windows' pages load at start-up, into one web process: the overlay's small card costs no
  // process of its own (a second one would be up within this second).
  std::this_thread::sleep_for(1s);
  int web_processes = 0;
  for (const auto& [pid, name] : zuv::testing::process_tree(app->pid())) {
    if (name.starts_with("WebKitWebProces")) ++web_processes;
  }
  EXPECT_EQ(web_processes, 1);
}

TEST_F(DesktopWindowTest, ASecondLaunchBringsUpAndFocusesTheFirstInsteadOfOpeningAWindow) {
  std::optional<PageView> shown;
  auto first = launch_until_shown(shown);
  ASSERT_TRUE(shown.has_value() && shown->title.starts_with(kTitlePrefix)) << "the first launch never showed its page";
  const auto mains = toplevels_titled(display_, "Zuv");
  ASSERT_EQ(mains.size(), 1u);
  const Window main = mains[0].first;

  // Take the main window away: unmapped, and the keyboard focus on a window of the test's own.
  const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(display_, other);
  XUnmapWindow(display_, main);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return is_viewable(display_, other) && !is_viewable(display_, main); }, 10s));
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  XSync(display_, False);

  ChildProcess second({ZUV_DESKTOP_EXECUTABLE}, environment());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(30s), 0) << "the second launch should hand over to the first and end";

  EXPECT_TRUE(eventually([&] { return is_viewable(display_, main); }, 20s)) << "the main window did not come back";
  EXPECT_TRUE(eventually(
      [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return is_within(display_, focus, main);
      },
      20s))
      << "the main window did not take the focus";
  // Still one main window, the first launch's.
  const auto after = toplevels_titled(display_, "Zuv");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].second, static_cast<unsigned long>(first->pid()));
  XDestroyWindow(display_, other);
  XSync(display_, False);
}

}  // namespace
