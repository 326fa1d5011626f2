// The real overlay window of the WebKit shell on Xvfb. Each case runs the shell in a forked child,
// which reports what it saw as "name value" lines and leaves a screenshot of the root window.
// Two monitors: GDK reads RandR 1.5 monitors, and takes one only when it names an output of its
// own, while Xvfb gives each X screen a single output. So the two-monitor display is an Xvfb with
// a 3840 × 1080 screen, split into two 1920 × 1080 monitors, and a tiny second X screen that only
// lends its output to the right-hand monitor.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zuv/app/dictation/overlay_window.hpp"
#include "zuv/shell/context.hpp"
#include "zuv/shell/webkit_shell.hpp"
#include "zuv/testing/desktop_session.hpp"

// Last: X11's macros would break the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using zuv::app::overlay_window::OverlayWindow;
using zuv::app::overlay_window::Rect;

std::string frame_text(const std::optional<zuv::shell::Rect>& r) {
  if (!r) return "-";
  std::ostringstream out;
  out << r->x << "," << r->y << "," << r->width << "," << r->height;
  return out.str();
}

// Where the pointer rests while the overlay is placed.
struct Pointer {
  int x;
  int y;
};

// The child: the shell with its overlay, one listening status with `anchor` (none: the active
// window or the pointer decide), a look at the X server, a screenshot, then "ready". Ends the process.
[[noreturn]] void run_child(int fd, const std::string& application_id, const std::string& png,
                            std::optional<Rect> anchor, std::optional<Pointer> pointer) {
  auto say = [fd](const std::string& name, const std::string& value) {
    const std::string line = name + " " + value + "\n";
    (void)!write(fd, line.data(), line.size());
  };
  zuv::shell::WebKitShell shell(zuv::shell::build_context(), zuv::shell::WebKitShellOptions{application_id, {"zuv"}});
  OverlayWindow overlay;
  int status = shell.run([&](zuv::shell::Shell& s) {
    const auto monitors = s.monitors();
    say("monitors", std::to_string(monitors.size()));
    for (std::size_t i = 0; i < monitors.size(); ++i) say("monitor" + std::to_string(i), frame_text(monitors[i].work_area));
    // Another window has the keyboard focus, as the field the words go to would.
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    GtkWidget* field_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(field_window), entry);
    gtk_widget_show_all(field_window);
    auto* step = new int(0);
    struct Ctx {
      zuv::shell::Shell* shell;
      OverlayWindow* overlay;
      Display* x;
      GtkWidget* field_window;
      std::function<void(const std::string&, const std::string&)> say;
      std::string png;
      std::optional<Rect> anchor;
      std::optional<Pointer> pointer;
      int* step;
    };
    auto* ctx = new Ctx{&s, &overlay, x, field_window, say, png, anchor, pointer, step};
    g_timeout_add(300, [](gpointer data) -> gboolean {
      auto* c = static_cast<Ctx*>(data);
      const int now = (*c->step)++;
      if (now == 2) {
        gtk_window_present(GTK_WINDOW(c->field_window));
        XSetInputFocus(c->x, GDK_WINDOW_XID(gtk_widget_get_window(c->field_window)), RevertToParent, CurrentTime);
        XSync(c->x, False);
      } else if (now == 4) {
        if (c->pointer) {
          XWarpPointer(c->x, None, DefaultRootWindow(c->x), 0, 0, 0, 0, c->pointer->x, c->pointer->y);
          XSync(c->x, False);
        }
        const auto shown = c->overlay->set_state(*c->shell, "listening", c->anchor, 0);
        c->say("shown", shown ? "1" : shown.error());
      } else if (now == 8) {
        c->say("visible", c->shell->is_window_visible("overlay") ? "1" : "0");
        GdkWindow* overlay_gdk = gtk_widget_get_window(GTK_WIDGET(
            static_cast<zuv::shell::WebKitShell*>(c->shell)->native_window("overlay")));
        int ox = 0, oy = 0;
        gdk_window_get_origin(overlay_gdk, &ox, &oy);
        c->say("origin", std::to_string(ox) + "," + std::to_string(oy));
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(c->x, &focus, &revert);
        c->say("field-focused",
               focus == GDK_WINDOW_XID(gtk_widget_get_window(c->field_window)) ? "1" : "0");
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
        c->say("screenshot", shot != nullptr && gdk_pixbuf_save(shot, c->png.c_str(), "png", nullptr, nullptr) ? "1" : "0");
        if (shot != nullptr) g_object_unref(shot);
        const auto hidden = c->overlay->set_state(*c->shell, "ready", std::nullopt, 0);
        c->say("hidden", hidden && !c->shell->is_window_visible("overlay") ? "1" : "0");
        c->overlay->stop();
        c->shell->quit();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, ctx);
  });
  say("exit", std::to_string(status));
  _exit(0);
}

// An Xvfb display whose first X screen, 3840 × 1080, shows GDK two 1920 × 1080 RandR monitors side
// by side. The server never resets, so the monitors stay when the last client leaves.
class TwoMonitorDisplay {
 public:
  TwoMonitorDisplay() {
    const auto xvfb = zuv::testing::find_program("Xvfb");
    if (!xvfb) return;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    server_ = std::make_unique<zuv::testing::ChildProcess>(
        std::vector<std::string>{*xvfb, "-displayfd", "3", "-noreset", "-screen", "0", "3840x1080x24", "-screen", "1",
                                 "8x8x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{{"PATH", path}}, 3);
    if (auto number = server_->line(std::chrono::seconds(20))) name_ = ":" + *number;
  }

  const std::string& name() const { return name_; }

  // Defines the monitors "left" (x 0) and "right" (x 1920), one of them primary, and answers
  // whether the server now reports exactly these two.
  bool split(bool right_primary) const {
    if (name_.empty()) return false;
    Display* x = XOpenDisplay(name_.c_str());
    if (x == nullptr) return false;
    int event_base = 0, error_base = 0;
    bool ok = ScreenCount(x) >= 2 && XRRQueryExtension(x, &event_base, &error_base);
    RROutput outputs[2] = {None, None};
    for (int screen = 0; ok && screen < 2; ++screen) {
      XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, RootWindow(x, screen));
      ok = resources != nullptr && resources->noutput >= 1;
      if (ok) outputs[screen] = resources->outputs[0];
      if (resources != nullptr) XRRFreeScreenResources(resources);
    }
    const ::Window root = RootWindow(x, 0);
    // The server refuses to redefine a monitor in place: the earlier split goes first.
    int existing = 0;
    if (XRRMonitorInfo* monitors = ok ? XRRGetMonitors(x, root, False, &existing) : nullptr) {
      for (int i = 0; i < existing; ++i) {
        if (!monitors[i].automatic) XRRDeleteMonitor(x, root, monitors[i].name);
      }
      XRRFreeMonitors(monitors);
    }
    for (int i = 0; ok && i < 2; ++i) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(x, 1);
      monitor->name = XInternAtom(x, i == 0 ? "left" : "right", False);
      monitor->primary = (i == 1) == right_primary;
      monitor->automatic = False;
      monitor->x = i * 1920;
      monitor->y = 0;
      monitor->width = 1920;
      monitor->height = 1080;
      monitor->mwidth = 508;
      monitor->mheight = 286;
      monitor->outputs[0] = outputs[i];
      XRRSetMonitor(x, root, monitor);
      XFree(monitor);
    }
    int count = 0;
    if (ok) {
      XSync(x, False);
      XRRMonitorInfo* monitors = XRRGetMonitors(x, root, True, &count);
      if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
    XCloseDisplay(x);
    return ok && count == 2;
  }

 private:
  std::unique_ptr<zuv::testing::ChildProcess> server_;
  std::string name_;
};

class OverlayWindowOnXvfb : public testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new zuv::testing::DesktopSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Runs the child on `display` and answers its report.
  std::map<std::string, std::string> run(const std::string& display, std::optional<Rect> anchor,
                                         std::optional<Pointer> pointer, const std::string& png) {
    zuv::testing::TempHome home;
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (const auto& [k, v] : session_->environment(home.path())) setenv(k.c_str(), v.c_str(), 1);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      alarm(60);
      run_child(fds[1], "com.zuv.desktop.overlaytest" + std::to_string(getpid()), png, anchor, pointer);
    }
    close(fds[1]);
    std::map<std::string, std::string> report;
    std::string buffer;
    char chunk[512];
    ssize_t n = 0;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream lines(buffer);
    for (std::string line; std::getline(lines, line);) {
      const auto space = line.find(' ');
      if (space != std::string::npos) report[line.substr(0, space)] = line.substr(space + 1);
    }
    return report;
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
};

TEST_F(OverlayWindowOnXvfb, OneScreenBottomCentreHiddenOnReadyFocusKept) {
  if (!session_->has_display() || !session_->has_bus()) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  const std::string png = (std::filesystem::temp_directory_path() / "zuv-overlay-one-screen.png").string();
  auto r = run(session_->display_name(), Rect{100, 100, 600, 400}, std::nullopt, png);
  EXPECT_EQ(r["monitors"], "1");
  EXPECT_EQ(r["shown"], "1");
  EXPECT_EQ(r["visible"], "1");
  // 1920 × 1080 without panels: centred, 12 points above the bottom.
  EXPECT_EQ(r["origin"], "820,1008");
  EXPECT_EQ(r["field-focused"], "1");
  EXPECT_EQ(r["screenshot"], "1");
  EXPECT_EQ(r["hidden"], "1");
  EXPECT_EQ(r["exit"], "0");
}

TEST_F(OverlayWindowOnXvfb, TwoMonitorsScreenOfAnchorOrPointerPrimaryFirst) {
  if (!session_->has_display() || !session_->has_bus()) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  TwoMonitorDisplay display;
  ASSERT_FALSE(display.name().empty()) << "the two-screen Xvfb did not start";
  const std::string left = "0,0,1920,1080";
  const std::string right = "1920,0,1920,1080";
  // Bottom centre of each monitor, 12 points above its bottom edge.
  const std::string on_left = "820,1008";
  const std::string on_right = "2740,1008";
  struct Case {
    const char* name;
    bool right_primary;
    std::optional<Rect> anchor;
    std::optional<Pointer> pointer;
    std::string expected_origin;
  };
  const Case cases[] = {
      // The anchor decides, whatever the pointer says.
      {"anchor on the left", true, Rect{100, 100, 600, 400}, Pointer{3000, 500}, on_left},
      {"anchor on the right", false, Rect{2000, 100, 600, 400}, Pointer{500, 500}, on_right},
      {"anchor mostly on the right", true, Rect{1800, 100, 600, 400}, Pointer{500, 500}, on_right},
      // Equal overlap: the later screen, and the primary monitor is always the first.
      {"anchor across both, right primary", true, Rect{1620, 100, 600, 400}, Pointer{3000, 500}, on_left},
      {"anchor across both, left primary", false, Rect{1620, 100, 600, 400}, Pointer{500, 500}, on_right},
      // No anchor and, without a window manager, no active window: the pointer's monitor.
      {"pointer on the right", false, std::nullopt, Pointer{3000, 500}, on_right},
      {"pointer on the left", true, std::nullopt, Pointer{500, 500}, on_left},
      // An anchor off every monitor falls through to the pointer.
      {"anchor off screen", false, Rect{-1000, -1000, 100, 100}, Pointer{1920, 0}, on_right},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(display.split(c.right_primary)) << "the server did not take the two RandR monitors";
    const std::string png =
        (std::filesystem::temp_directory_path() / ("zuv-overlay-two-screens-" + std::to_string(index++) + ".png"))
            .string();
    auto r = run(display.name(), c.anchor, c.pointer, png);
    EXPECT_EQ(r["monitors"], "2");
    // Without a window manager each work area is its whole monitor; the primary one comes first.
    EXPECT_EQ(r["monitor0"], c.right_primary ? right : left);
    EXPECT_EQ(r["monitor1"], c.right_primary ? left : right);
    EXPECT_EQ(r["shown"], "1");
    EXPECT_EQ(r["visible"], "1");
    EXPECT_EQ(r["origin"], c.expected_origin);
    EXPECT_EQ(r["field-focused"], "1");
    EXPECT_EQ(r["screenshot"], "1");
    EXPECT_EQ(r["hidden"], "1");
    EXPECT_EQ(r["exit"], "0");
  }
}

}  // namespace
