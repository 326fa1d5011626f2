// Stands in for the application in the shell's integration tests: the real WebKit shell with a
// `get_app_snapshot` command answering a fixed snapshot. It reports what it observes as lines
// "name value" on standard output for the test to read.
//
//   zuv_shell_test_app probe <application id>   load both windows, check them, print, quit
//   zuv_shell_test_app serve <application id>   print READY once the page shows the snapshot,
//                                               hide main, print MAIN-SHOWN when a second
//                                               launch brings it back, quit
//   zuv_shell_test_app second <application id>  just launch (the second instance)
//   zuv_shell_test_app keys <application id>    press Super, Alt and Super+K on the focused
//                                               main window (XTest); print what the page's
//                                               keydown listener saw, quit
// Our headers first: X11's macros (Bool, Status) would break them.
#include "zuv/shell/webkit_shell.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zuv::shell {
// The placeholder page, compiled into this program only (CMakeLists.txt).
const AssetTable& placeholder_assets();
}  // namespace zuv::shell

namespace {

using namespace zuv::shell;

constexpr const char* kSnapshot =
    R"({"snapshotSequence":"1","status":"ready","statusDetail":"Use your shortcut to start"})";

std::atomic<int> snapshot_calls{0};

void say(const std::string& name, const std::string& value) {
  std::printf("%s %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}

// Polls `check` every 100 ms on the main loop until it reports done.
void poll(std::function<bool()> check) {
  auto* owned = new std::function<bool()>(std::move(check));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; },
      owned, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

std::vector<std::string> net_wm_state(GtkWindow* window) {
  std::vector<std::string> names;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return names;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

bool wm_hints_input(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  XWMHints* hints = XGetWMHints(display, GDK_WINDOW_XID(gdk));
  const bool input = hints == nullptr || !(hints->flags & InputHint) || hints->input;
  if (hints) XFree(hints);
  return input;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

// Waits until the page of `window` shows the status of the snapshot it asked for, then `then`.
void when_ready(WebKitShell& shell, const char* window, std::function<void()> then) {
  auto asking = std::make_shared<bool>(false);
  auto ready = std::make_shared<bool>(false);
  poll([&shell, window, then, asking, ready]() {
    if (*ready) {
      then();
      return true;
    }
    if (!*asking) {
      *asking = true;
      shell.evaluate_script(window, "return document.body.dataset.status || null;",
                            [window, asking, ready](std::optional<std::string> status) {
                              *asking = false;
                              if (status == "\"ready\"") {
                                say(std::string(window) + "-status", *status);
                                *ready = true;
                              }
                            });
    }
    return false;
  });
}

// The checks of the probe, one after the other on the main loop.
void checks(WebKitShell& shell) {
  auto busy = std::make_shared<bool>(false);
  auto phase = std::make_shared<int>(0);
  auto ask = [&shell, busy](const char* window, const std::string& body, const std::string& name) {
    *busy = true;
    shell.evaluate_script(window, body, [name, busy](std::optional<std::string> value) {
      say(name, value.value_or("<threw>"));
      *busy = false;
    });
  };
  poll([&shell, busy, ask, phase]() {
    if (*busy) return false;
    switch ((*phase)++) {
      case 0:
        ask("main", "return location.href;", "main-url");
        return false;
      case 1:
        ask("overlay", "return location.href;", "overlay-url");
        return false;
      case 2:  // the policy header holds: an inline script injected later does not run
        ask("main",
            "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
            "document.head.appendChild(s); return window.inlineRan === true;",
            "inline-script-ran");
        return false;
      case 3:
        ask("main", "try { await window.__ZUV_SHELL__.invoke('plugin:window|close'); return 'resolved'; } catch (e) { return e; }",
            "window-close");
        return false;
      case 4:
        ask("overlay", "try { await window.__ZUV_SHELL__.invoke('Get_App_Snapshot'); return 'resolved'; } catch (e) { return e; }",
            "unknown-command");
        return false;
      case 5:
        ask("main", "return await window.__ZUV_SHELL__.invoke('get_app_snapshot', {ignored: [1, 2]});", "snapshot-answer");
        return false;
      case 6: {  // an event reaches every window's listeners
        ask("overlay",
            "window.seen = []; await window.__ZUV_SHELL__.listen('zuv://snapshot', (p) => window.seen.push(p.snapshotSequence));"
            "return true;",
            "overlay-listening");
        return false;
      }
      case 7:
        shell.emit("zuv://snapshot", R"({"snapshotSequence":"2","status":"listening"})");
        return false;
      case 8:
        ask("overlay", "return window.seen;", "overlay-events");
        return false;
      case 9:
        ask("main", "return document.body.dataset.status;", "main-status-after-event");
        return false;
      case 10: {  // windows as configured
        GtkWindow* main = shell.native_window("main");
        GtkWindow* overlay = shell.native_window("overlay");
        int w = 0, h = 0;
        gtk_window_get_size(main, &w, &h);
        say("main-visible", shell.is_window_visible("main") ? "1" : "0");
        say("main-size", std::to_string(w) + "x" + std::to_string(h));
        say("overlay-visible", shell.is_window_visible("overlay") ? "1" : "0");
        say("overlay-decorated", gtk_window_get_decorated(overlay) ? "1" : "0");
        GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(overlay));
        say("overlay-visual-depth", std::to_string(gdk_visual_get_depth(visual)));
        say("overlay-focus-refused", shell.focus_window("overlay") ? "0" : "1");
        shell.show_window("overlay");
        return false;
      }
      case 11:
        return false;  // let the overlay map
      case 12: {
        GtkWindow* overlay = shell.native_window("overlay");
        say("overlay-visible-after-show", shell.is_window_visible("overlay") ? "1" : "0");
        say("overlay-wm-state", join(net_wm_state(overlay)));
        say("overlay-input-hint", wm_hints_input(overlay) ? "1" : "0");
        {
          // Not resizable: the size limits pin the window to its configured size.
          XSizeHints hints{};
          long supplied = 0;
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(overlay));
          XGetWMNormalHints(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), &hints, &supplied);
          const bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                             hints.min_height == hints.max_height;
          say("overlay-size-limits", fixed ? std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height) : "-");
        }
        const auto frame = shell.window_frame("overlay");
        say("overlay-frame-size", frame ? std::to_string(int(frame->width)) + "x" + std::to_string(int(frame->height)) : "-");
        say("main-has-focus", gtk_window_has_toplevel_focus(shell.native_window("main")) ? "1" : "0");
        say("overlay-has-focus", gtk_window_has_toplevel_focus(overlay) ? "1" : "0");
        return false;
      }
      case 13:  // a link to the web never replaces the interface
        ask("main", "location.href = 'https://example.test/'; await new Promise(r => setTimeout(r, 300)); return location.href;",
            "url-after-external-link");
        return false;
      case 14: {  // the page saves a file; the shell completes and reports it
        shell.set_download_listener([](const DownloadReport& report) {
          std::ifstream in(report.path);
          const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
          say("download-saved", report.saved ? "1" : "0");
          say("download-name", report.path.filename().string());
          say("download-content", content);
        });
        ask("main",
            "const url = URL.createObjectURL(new Blob(['kit-secret-line'], {type: 'text/plain;charset=utf-8'}));"
            "const a = document.createElement('a'); a.href = url; a.download = 'Zuv Recovery Kit.txt';"
            "document.body.append(a); a.click(); a.remove(); setTimeout(() => URL.revokeObjectURL(url), 0); return true;",
            "download-clicked");
        return false;
      }
      case 15:  // an authenticator set-up address parses as in other engines (the page reads its key)
        ask("main",
            "return new URL('otpauth://totp/Zuv:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Zuv')"
            ".searchParams.get('secret');",
            "otpauth-secret");
        return false;
      default:
        break;
    }
    if (*phase < 40) return false;  // give the download time to land
    say("snapshot-calls", std::to_string(snapshot_calls.load()));
    say("done", "1");
    shell.quit();
    return true;
  });
}

// Gives the main window the keyboard focus, then presses keys through XTest one event per poll,
// so the web view handles each before the next; then prints what the page's listener saw as
// "key|metaKey|altKey" entries.
void key_reports(WebKitShell& shell) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell.native_window("main")));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  XSetInputFocus(display, GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
  XFlush(display);
  const auto code = [display](KeySym sym) { return XKeysymToKeycode(display, sym); };
  // Super alone, Alt alone, then K while Super is held.
  auto events = std::make_shared<std::vector<std::pair<KeyCode, bool>>>(std::vector<std::pair<KeyCode, bool>>{
      {code(XK_Super_L), true}, {code(XK_Super_L), false}, {code(XK_Alt_L), true}, {code(XK_Alt_L), false},
      {code(XK_Super_L), true}, {code(XK_k), true}, {code(XK_k), false}, {code(XK_Super_L), false}});
  auto step = std::make_shared<int>(-3);  // a few polls for the listener and the focus first
  shell.evaluate_script("main",
                        "window.keys = []; window.addEventListener('keydown', (e) =>"
                        " window.keys.push(e.key + '|' + e.metaKey + '|' + e.altKey), true); return true;",
                        [](std::optional<std::string>) {});
  poll([&shell, display, events, step]() {
    const int at = (*step)++;
    if (at < 0) return false;
    if (at < static_cast<int>(events->size())) {
      XTestFakeKeyEvent(display, (*events)[at].first, (*events)[at].second ? True : False, CurrentTime);
      XFlush(display);
      return false;
    }
    if (at < static_cast<int>(events->size()) + 5) return false;
    shell.evaluate_script("main", "return window.keys;", [&shell](std::optional<std::string> keys) {
      say("keys", keys.value_or("<threw>"));
      shell.quit();
    });
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zuv_shell_test_app probe|serve|second <application id>\n");
    return 2;
  }
  const std::string mode = argv[1];
  AppContext context = build_context_on_builder_thread();
  context.assets = &placeholder_assets();
  WebKitShell shell(std::move(context), WebKitShellOptions{argv[2], {argv[0]}});
  shell.register_command("get_app_snapshot", CommandMode::Sync, [](const CommandCall&) {
    ++snapshot_calls;
    return CommandReply::value(kSnapshot);
  });
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    say("timeout", "1");
    std::exit(3);
  }, nullptr);

  return shell.run([&](Shell&) {
    say("setup", "1");
    if (mode == "probe") {
      when_ready(shell, "main", [&shell] { when_ready(shell, "overlay", [&shell] { checks(shell); }); });
    } else if (mode == "keys") {
      when_ready(shell, "main", [&shell] { key_reports(shell); });
    } else if (mode == "serve") {
      auto state = std::make_shared<int>(0);
      poll([&shell, state]() {
        if (*state == 0) {
          *state = 1;
          shell.evaluate_script("main", "return document.body.dataset.status || null;",
                                [&shell, state](std::optional<std::string> status) {
                                  if (status != "\"ready\"") {
                                    *state = 0;
                                    return;
                                  }
                                  shell.hide_window("main");
                                  say("ready", "1");
                                  *state = 2;
                                });
          return false;
        }
        if (*state == 2 && shell.is_window_visible("main")) {
          say("main-shown", "1");
          *state = 3;
        }
        // The focus arrives with the X server's focus event, a moment after the window maps.
        if (*state >= 3) {
          const bool focused = gtk_window_has_toplevel_focus(shell.native_window("main"));
          if (focused || ++*state > 50) {
            say("main-has-focus", focused ? "1" : "0");
            shell.quit();
            return true;
          }
        }
        return false;
      });
    }
  });
}
