// The real zuv-desktop under Xvfb, read as the focused application through the program's own
// provider: its main window reports the shell's GTK application id, "com.zuv.desktop", which is
// how the program recognises text going into its own window.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "zuv/context/application_context.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/desktop_session.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zuv {

void PrintTo(const FocusedApplication& app, std::ostream* out) {
  const auto show = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("(none)"); };
  *out << "{" << show(app.bundle_id) << ", " << show(app.app_name) << ", " << show(app.window_title) << "}";
}

namespace {

using namespace std::chrono_literals;
using zuv::testing::ChildProcess;

using zuv::testing::eventually;

// Ends the services that the private session bus started on demand (the key ring, the
// accessibility bus): one started while the program was still coming up may miss the bus going
// away, live on, and keep this test's output open.
void end_services_of(const std::string& bus_address) {
  const std::string starter = "DBUS_STARTER_ADDRESS=" + bus_address;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ_file, variable, '\0')) {
      if (variable == starter) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGTERM);
        break;
      }
    }
  }
}

// The viewable top-level window of process `pid` titled `title`; 0 when there is none yet.
Window toplevel_of(Display* display, pid_t pid, const std::string& title) {
  Window root_return = 0, parent = 0, found = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool owned = false;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      owned = items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
      XFree(data);
    }
    data = nullptr;
    if (owned && XGetWindowProperty(display, children[i], name_atom, 0, 256, False, AnyPropertyType, &type, &format,
                                    &items, &after, &data) == Success &&
        data) {
      XWindowAttributes attributes;
      if (std::string(reinterpret_cast<char*>(data), items) == title &&
          XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(DesktopFocusedApplicationTest, TheProgramsOwnWindowReportsItsApplicationId) {
  zuv::testing::DesktopSession session;
  if (!session.has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start): the window needs a display";
  if (!session.has_accessibility_bus()) {
    GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
  }
  session.join();
  platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
  zuv::testing::TempHome home;
  auto env = session.environment(home.path());
  env.erase("NO_AT_BRIDGE");
  env.erase("ZUV_CLOUD_BASE_URL");
  env.erase("ZUV_WAKE_MODEL_DIR");
  if (!env.contains("LSAN_OPTIONS")) {
    env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" ZUV_DESKTOP_LSAN_SUPPRESSIONS;
  }
  ChildProcess app({ZUV_DESKTOP_EXECUTABLE}, env);
  ASSERT_TRUE(app.started());

  Display* display = XOpenDisplay(session.display_name().c_str());
  ASSERT_NE(display, nullptr);
  Window main = 0;
  ASSERT_TRUE(eventually([&] { return (main = toplevel_of(display, app.pid(), "Zuv")) != 0; }, 90s))
      << "zuv-desktop never showed its main window";
  // No window manager runs: the input focus names the focused window.
  XSetInputFocus(display, main, RevertToParent, CurrentTime);
  XSync(display, False);

  std::optional<FocusedApplication> got;
  eventually(
      [&] {
        auto read = SystemFocusedApplicationProvider().focused_application();
        if (read) got = *read;
        return got && got->bundle_id == "com.zuv.desktop";
      },
      30s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bundle_id, "com.zuv.desktop");
  EXPECT_EQ(got->window_title, "Zuv");
  EXPECT_EQ(got->app_name, "zuv-desktop");  // the program's name
  XCloseDisplay(display);
  platform::set_accessibility_backend(nullptr);
  app.kill_now();
  end_services_of(session.bus_address());
}

}  // namespace
}  // namespace zuv
