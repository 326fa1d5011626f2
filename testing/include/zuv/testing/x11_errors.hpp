// X errors caught instead of ending the process, which is what Xlib's default handler does: a
// window listed a moment ago may be gone by the time it is asked about, and a grab may be refused.
//
// Header-only. Include it after every other header (X11's macros).
#pragma once

#include <functional>

#include <X11/Xlib.h>

namespace zuv::testing {

// The X error code of the last failed request on a connection checked by `x_error_of`.
inline int& last_x_error() {
  static int code = 0;
  return code;
}

// Runs `request` on `display` and waits for the server's answer: 0 when it succeeded, else the X
// error code it raised (BadAccess for a key combination another client has grabbed, BadWindow
// for a window that has gone). A request that failed answers as Xlib does without a handler that
// ends the process: a zero status.
inline int x_error_of(Display* display, const std::function<void()>& request) {
  XSync(display, False);
  last_x_error() = 0;
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
    last_x_error() = event->error_code;
    return 0;
  });
  request();
  XSync(display, False);
  XSetErrorHandler(previous);
  return last_x_error();
}

}  // namespace zuv::testing
