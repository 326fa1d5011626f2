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
#include <atspi/atspi.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using zuv::testing::ChildProcess;

// Polls `check` every 200 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return check();
}

// The page of one process's main window as AT-SPI reports it.
struct PageView {
  std::string uri;
  std::string title;
};

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

AtspiAccessible* find_role(AtspiAccessible* node, AtspiRole role, int depth = 0) {
  if (depth > 12) return nullptr;
  if (atspi_accessible_get_role(node, nullptr) == role) return static_cast<AtspiAccessible*>(g_object_ref(node));
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    AtspiAccessible* found = find_role(child, role, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// The document shown in the frame titled "Zuv" of the application with process `pid`.
std::optional<PageView> page_of(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<PageView> view;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !view; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    atspi_accessible_clear_cache(app);
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      const int frames = atspi_accessible_get_child_count(app, nullptr);
      for (int f = 0; f < frames && !view; ++f) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
        if (frame == nullptr) continue;
        if (take(atspi_accessible_get_name(frame, nullptr)) == "Zuv") {
          if (AtspiAccessible* doc = find_role(frame, ATSPI_ROLE_DOCUMENT_WEB)) {
            AtspiDocument* document = atspi_accessible_get_document_iface(doc);
            if (document) {
              view = PageView{take(atspi_document_get_document_attribute_value(document, const_cast<gchar*>("URI"), nullptr)),
                              take(atspi_document_get_document_attribute_value(document, const_cast<gchar*>("Title"), nullptr))};
              g_object_unref(document);
            }
            g_object_unref(doc);
          }
        }
        g_object_unref(frame);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return view;
}

std::optional<std::string> text_property(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  std::optional<std::string> out;
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

std::optional<unsigned long> pid_property(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1) out = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return out;
}

// The top-level windows titled `title`, with the process that owns each.
std::vector<std::pair<Window, unsigned long>> toplevels_titled(Display* display, const std::string& title) {
  std::vector<std::pair<Window, unsigned long>> out;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    if (text_property(display, children[i], "_NET_WM_NAME") == title || text_property(display, children[i], "WM_NAME") == title) {
      out.emplace_back(children[i], pid_property(display, children[i]).value_or(0));
    }
  }
  if (children) XFree(children);
  return out;
}

bool is_within(Display* display, Window inner, Window outer) {
  while (inner != 0 && inner != DefaultRootWindow(display)) {
    if (inner == outer) return true;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, inner, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    inner = parent;
  }
  return false;
}

bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

class DesktopWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_bus()) return;
    // This process reads the accessibility tree and the windows of the same desktop.
    setenv("DISPLAY", session_->display_name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address().c_str(), 1);
    unsetenv("NO_AT_BRIDGE");
    atspi_init();
    display_ = XOpenDisplay(session_->display_name().c_str());
  }

  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start): the window needs a display";
    if (!session_->has_bus()) GTEST_SKIP() << "dbus-daemon is not installed: the program needs a session bus";
    ASSERT_NE(display_, nullptr);
    home_ = std::make_unique<zuv::testing::TempHome>();
  }

  std::map<std::string, std::string> environment() const {
    auto env = session_->environment(home_->path());
    env.erase("NO_AT_BRIDGE");
    env.erase("ZUV_CLOUD_BASE_URL");
    env.erase("ZUV_WAKE_MODEL_DIR");
    if (!env.contains("LSAN_OPTIONS")) {
      env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" ZUV_DESKTOP_LSAN_SUPPRESSIONS;
    }
    return env;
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

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline Display* display_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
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
