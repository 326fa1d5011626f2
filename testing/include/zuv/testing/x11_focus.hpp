// Gives an application's window the keyboard focus on an X display without a window manager, as
// a window manager does for the window a user clicks: raised, and the input focus set on it.
//
// Header-only. Include it after every other header (X11's macros). The test links x11.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "zuv/testing/x11_errors.hpp"

namespace zuv::testing {

namespace x11_focus_detail {

// The _NET_WM_PID of `window`, or -1.
inline long window_pid(Display* display, Window window, Atom wm_pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// A viewable window at most two levels under the root whose process is `pid` or in the process
// group `pid` leads (a launcher that forks keeps the group); None when there is none yet.
inline Window find_window(Display* display, pid_t pid) {
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Window found = None;
  Window root_return = None, parent = None;
  Window* top = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &top, &count)) return None;
  // A window listed here may be destroyed before it is asked about (a browser's short-lived ones).
  x_error_of(display, [&] {
    for (unsigned int i = count; i-- > 0 && found == None;) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, top[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (attributes.width < 50 || attributes.height < 50) continue;
      const long owner = window_pid(display, top[i], wm_pid);
      if (owner > 0 && (owner == pid || getpgid(static_cast<pid_t>(owner)) == pid)) found = top[i];
    }
  });
  if (top != nullptr) XFree(top);
  return found;
}

}  // namespace x11_focus_detail

// Waits until a window of `pid` (or its process group) is viewable, raises it and gives it the
// input focus. Empty on success, else what failed.
inline std::string focus_window_of(const std::string& display_name, pid_t pid, std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return "could not open the display " + display_name;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Window window = None;
  while (window == None && std::chrono::steady_clock::now() < deadline) {
    window = x11_focus_detail::find_window(display, pid);
    if (window == None) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (window == None) {
    XCloseDisplay(display);
    return "no window of process " + std::to_string(pid) + " appeared";
  }
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return "";
}

}  // namespace zuv::testing
