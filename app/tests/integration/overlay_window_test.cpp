// The real overlay window of the WebKit shell on Xvfb. The case runs the shell in a forked child,
// which reports what it saw as "name value" lines and leaves a screenshot of the root window.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The child: the shell with its overlay, one listening status with `anchor`, a look at the X
// server, a screenshot, then "ready". Ends the process.
[[noreturn]] void run_child(int fd, const std::string& application_id, const std::string& png, Rect anchor) {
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
      Rect anchor;
      int* step;
    };
    auto* ctx = new Ctx{&s, &overlay, x, field_window, say, png, anchor, step};
    g_timeout_add(300, [](gpointer data) -> gboolean {
      auto* c = static_cast<Ctx*>(data);
      const int now = (*c->step)++;
      if (now == 2) {
        gtk_window_present(GTK_WINDOW(c->field_window));
        XSetInputFocus(c->x, GDK_WINDOW_XID(gtk_widget_get_window(c->field_window)), RevertToParent, CurrentTime);
        XSync(c->x, False);
      } else if (now == 4) {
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

class OverlayWindowOnXvfb : public testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new zuv::testing::DesktopSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Runs the child on `display` and answers its report.
  std::map<std::string, std::string> run(const std::string& display, Rect anchor, const std::string& png) {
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
      run_child(fds[1], "com.zuv.desktop.overlaytest" + std::to_string(getpid()), png, anchor);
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
  auto r = run(session_->display_name(), Rect{100, 100, 600, 400}, png);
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

}  // namespace
