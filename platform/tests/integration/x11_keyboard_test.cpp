// The paste keystroke, modifier and layout backends against a real X server (Xvfb): a window
// of the test's own takes the focus and reports the keys that reach it.
#include <gtest/gtest.h>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "zuv/platform/keyboard.hpp"
#include "zuv/testing/desktop_session.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;

class X11KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_.has_display()) GTEST_SKIP() << "Xvfb is not installed";
    display_ = XOpenDisplay(session_.display_name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A mapped top-level claimed by `pid`, with a child; `focus_child` puts the focus on the child.
  Window focused_window(long pid, bool focus_child = false) {
    const Window root = DefaultRootWindow(display_);
    const Window top = XCreateSimpleWindow(display_, root, 0, 0, 200, 100, 0, 0, 0);
    XChangeProperty(display_, top, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const Window child = XCreateSimpleWindow(display_, top, 10, 10, 50, 50, 0, 0, 0);
    for (Window w : {top, child}) XSelectInput(display_, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, child);
    XMapWindow(display_, top);
    XSync(display_, False);
    XEvent event;
    while (XCheckTypedWindowEvent(display_, top, MapNotify, &event) == False) {
      std::this_thread::sleep_for(5ms);
      XSync(display_, False);
    }
    XSetInputFocus(display_, focus_child ? child : top, RevertToParent, CurrentTime);
    XSync(display_, False);
    return top;
  }

  // The next key event reaching our windows, within `timeout`.
  std::optional<XKeyEvent> next_key(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress || event.type == KeyRelease) return event.xkey;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  void tap(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  testing::DesktopSession session_;
  Display* display_ = nullptr;
};

TEST_F(X11KeyboardTest, PasteReachesTheFocusedWindowOfTheTargetProcess) {
  auto events = make_x11_key_events(session_.display_name());
  ASSERT_TRUE(events) << events.error().message;
  const auto keys = (*events)->prepare_paste();
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keys->v), 0, 0), static_cast<KeySym>(XK_v));
  EXPECT_EQ(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keys->control), 0, 0), static_cast<KeySym>(XK_Control_L));

  for (const bool on_child : {false, true}) {
    focused_window(4242, on_child);
    ASSERT_TRUE((*events)->post_paste(*keys, 4242)) << "focus on child: " << on_child;
    std::vector<std::pair<int, unsigned int>> seen;  // (type, keycode)
    bool v_with_control = false;
    while (auto key = next_key(2s)) {
      seen.emplace_back(key->type, key->keycode);
      if (key->type == KeyPress && key->keycode == keys->v) v_with_control = (key->state & ControlMask) != 0;
      if (seen.size() == 4) break;
    }
    const std::vector<std::pair<int, unsigned int>> expected = {
        {KeyPress, keys->control}, {KeyPress, keys->v}, {KeyRelease, keys->v}, {KeyRelease, keys->control}};
    EXPECT_EQ(seen, expected) << "focus on child: " << on_child;
    EXPECT_TRUE(v_with_control);
  }
}

TEST_F(X11KeyboardTest, PasteToAnotherProcessIsRefusedAndNothingIsTyped) {
  auto events = make_x11_key_events(session_.display_name());
  ASSERT_TRUE(events);
  const auto keys = (*events)->prepare_paste();
  ASSERT_TRUE(keys);
  focused_window(4242);
  const auto posted = (*events)->post_paste(*keys, 4243);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().status, kKeystrokeFocusChangedStatus);
  EXPECT_EQ(posted.error().message, kKeystrokeFocusChanged);
  EXPECT_FALSE(next_key(300ms).has_value());

  // No focus at all (the root) is no process either.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  EXPECT_FALSE((*events)->post_paste(*keys, 4242));
}

TEST_F(X11KeyboardTest, HeldModifiersBlockButLocksDoNot) {
  auto source = make_x11_modifier_source(session_.display_name());
  ASSERT_TRUE(source) << source.error().message;
  ASSERT_TRUE((*source)->held());
  EXPECT_FALSE((*source)->held()->blocks_paste());

  const struct {
    KeySym key;
    bool ModifierState::*flag;
  } held[] = {{XK_Shift_L, &ModifierState::shift},
              {XK_Control_R, &ModifierState::control},
              {XK_Alt_L, &ModifierState::alt},
              {XK_Super_L, &ModifierState::super}};
  for (const auto& h : held) {
    tap(h.key, true);
    const auto state = (*source)->held();
    tap(h.key, false);
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state).*(h.flag)) << XKeysymToString(h.key);
    EXPECT_TRUE(state->blocks_paste()) << XKeysymToString(h.key);
    EXPECT_FALSE((*source)->held()->blocks_paste()) << XKeysymToString(h.key);
  }

  tap(XK_Caps_Lock, true);
  tap(XK_Caps_Lock, false);
  const auto locked = (*source)->held();
  tap(XK_Caps_Lock, true);
  tap(XK_Caps_Lock, false);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->caps_lock);
  EXPECT_FALSE(locked->blocks_paste());
}

TEST_F(X11KeyboardTest, LayoutGateAcceptsOnlyPlainUs) {
  auto source = make_x11_keyboard_layout_source(session_.display_name());
  ASSERT_TRUE(source) << source.error().message;
  const auto layout = (*source)->current(kLayoutAnswerLimit);
  ASSERT_TRUE(layout) << layout.error().message;
  EXPECT_EQ(*layout, (KeyboardLayout{"us", ""}));
  EXPECT_TRUE(standard_paste_layout(**source));

  const auto setxkbmap = testing::find_program("setxkbmap");
  if (!setxkbmap) GTEST_SKIP() << "setxkbmap is not installed";
  const struct {
    std::vector<std::string> args;
    KeyboardLayout layout;
    bool standard;
  } cases[] = {
      {{"-layout", "de"}, {"de", ""}, false},
      {{"-layout", "us", "-variant", "dvorak"}, {"us", "dvorak"}, false},
      {{"-layout", "us,de", "-variant", ","}, {"us", ""}, true},
      {{"-layout", "us"}, {"us", ""}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {*setxkbmap, "-display", session_.display_name()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::ChildProcess run(args, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(run.wait(10s), 0);
    const auto now = (*source)->current(kLayoutAnswerLimit);
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ(*now, c.layout);
    EXPECT_EQ(standard_paste_layout(**source), c.standard);
  }
}

}  // namespace
}  // namespace zuv::platform
