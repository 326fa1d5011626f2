// What a desktop shows, read from outside the program the way assistive technology and the
// window system see it: the accessibility tree (AT-SPI) of another process's windows, and X11's
// top-level windows with their titles, owners and mapping; and what a user does to it: a real
// pointer click (XTest) on an element where AT-SPI says it is, and reading the CLIPBOARD as
// another application would paste it. For tests that run the real program on a DesktopSession
// and must not hook into it.
//
// Header-only. Include it after every other header: X11's macros (Bool, Status, None) would break
// headers that follow them. The test links atspi-2, x11 and xtst.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/testing/eventually.hpp"

#include <atspi/atspi.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "zuv/testing/x11_errors.hpp"

namespace zuv::testing {

// The page of one process's main window as AT-SPI reports it.
struct PageView {
  std::string uri;
  std::string title;
};

inline std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

inline AtspiAccessible* find_role(AtspiAccessible* node, AtspiRole role, int depth = 0) {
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
inline std::optional<PageView> page_of(pid_t pid) {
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

// The top-level frame titled `title` of the application with process `pid` (a new reference), or
// null. Its cached tree is dropped first, so what follows reads the page as it is now.
inline AtspiAccessible* frame_of(pid_t pid, const std::string& title) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* out = nullptr;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !out; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      atspi_accessible_clear_cache(app);
      const int frames = atspi_accessible_get_child_count(app, nullptr);
      for (int f = 0; f < frames && !out; ++f) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
        if (frame == nullptr) continue;
        if (take(atspi_accessible_get_name(frame, nullptr)) == title) {
          out = frame;
        } else {
          g_object_unref(frame);
        }
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// The first element under `node` (depth first, `node` included) whose role is `role` (any role
// when ATSPI_ROLE_INVALID) and whose accessible name `name_matches`; a new reference, or null.
inline AtspiAccessible* find_accessible(AtspiAccessible* node, AtspiRole role,
                                        const std::function<bool(const std::string&)>& name_matches, int depth = 0) {
  if (node == nullptr || depth > 60) return nullptr;
  if ((role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(node, nullptr) == role) &&
      name_matches(take(atspi_accessible_get_name(node, nullptr)))) {
    return static_cast<AtspiAccessible*>(g_object_ref(node));
  }
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    AtspiAccessible* found = find_accessible(child, role, name_matches, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

inline AtspiAccessible* find_named(AtspiAccessible* node, AtspiRole role, const std::string& name) {
  return find_accessible(node, role, [&](const std::string& n) { return n == name; });
}

// The text an element and everything under it show, in document order, each piece once.
inline std::string text_within(AtspiAccessible* node, int depth = 0) {
  if (node == nullptr || depth > 60) return "";
  const int count = atspi_accessible_get_child_count(node, nullptr);
  if (count == 0) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      std::string out = take(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
      return out;
    }
    return "";
  }
  std::string out;
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    const std::string part = text_within(child, depth + 1);
    g_object_unref(child);
    if (part.empty()) continue;
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

// A left click with the pointer of `display` at the middle of the element's on-screen extents,
// as a user's mouse makes it (a real gesture: pages may allow the clipboard only inside one).
// False when the element has no extents on screen.
inline bool click(Display* display, AtspiAccessible* element) {
  AtspiComponent* component = atspi_accessible_get_component_iface(element);
  if (component == nullptr) return false;
  AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(component);
  if (box == nullptr) return false;
  const int x = box->x + box->width / 2;
  const int y = box->y + box->height / 2;
  const bool shown = box->width > 0 && box->height > 0 && x >= 0 && y >= 0;
  g_free(box);
  if (!shown) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  return true;
}

// The CLIPBOARD's text (UTF8_STRING) as an application pasting it would receive it; nothing when
// nobody owns the clipboard, the owner refuses text or does not answer within `timeout`.
inline std::optional<std::string> clipboard_text(Display* display,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "ZUV_TEST_PASTE", False);
  if (XGetSelectionOwner(display, clipboard) == 0) return std::nullopt;
  const Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, clipboard, utf8, property, requestor, CurrentTime);
  XFlush(display);
  std::optional<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    answered = true;
    if (event.xselection.property == 0) break;  // refused
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      if (format == 8 && type == utf8) out = std::string(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
  }
  XDestroyWindow(display, requestor);
  XSync(display, False);
  return out;
}

inline std::optional<std::string> text_property(Display* display, Window window, const char* name) {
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

inline std::optional<unsigned long> pid_property(Display* display, Window window) {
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
inline std::vector<std::pair<Window, unsigned long>> toplevels_titled(Display* display, const std::string& title) {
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

inline bool is_within(Display* display, Window inner, Window outer) {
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

inline bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  bool viewable = false;
  // The window may have gone since it was listed.
  x_error_of(display, [&] {
    viewable = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  });
  return viewable;
}

}  // namespace zuv::testing
