// The X11 global-shortcut backend against a real X server: an Xvfb of the suite's own on a
// display number it picks itself, with key presses typed through XTest by a second client.
#include <gtest/gtest.h>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/platform/global_shortcut.hpp"

extern char** environ;

namespace zuv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// Xvfb on the first free display number; it reports the number it took on a pipe. It must not
// reset when its last client leaves between tests: a reset refuses connections for a moment.
class Xvfb {
 public:
  explicit Xvfb(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> args = {program, "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') {
        name_ = ":" + number;
        break;
      }
      number.push_back(c);
    }
    ::close(fds[0]);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

using Event = std::pair<std::string, KeyState>;

// Collects what a backend reports, from its event thread.
class Recorder {
 public:
  GlobalShortcutListener listener() {
    return [this](std::string_view accelerator, KeyState state) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(accelerator), state);
      arrived_.notify_all();
    };
  }
  std::optional<Event> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    Event event = events_.front();
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
};

// A second X client that types through XTest and can hold grabs of its own.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool open() const { return display_ != nullptr; }
  // The server repeats a held key after 50 ms, every 20 ms.
  void fast_repeat() {
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 50, 20);
    XSync(display_, False);
  }

  unsigned code(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

  void down(KeySym keysym) { key(keysym, True); }
  void up(KeySym keysym) { key(keysym, False); }
  void tap(KeySym keysym) {
    down(keysym);
    up(keysym);
  }
  // Presses the keys in order, then lets them go in reverse order.
  void chord(const std::vector<KeySym>& keys) {
    for (const KeySym k : keys) down(k);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) up(*it);
  }

  // The modifier bits that carry `keysym`.
  unsigned modifier_of(KeySym keysym) const {
    XModifierKeymap* map = XGetModifierMapping(display_);
    unsigned mask = 0;
    for (int m = 0; m < 8; ++m) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[m * map->max_keypermod + i] == code(keysym)) mask |= 1u << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  // Grabs the key with exactly these modifiers for this client; the X error code (0: granted).
  int grab(KeySym keysym, unsigned modifiers) {
    static int error_code = 0;
    error_code = 0;
    XSync(display_, False);
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      error_code = e->error_code;
      return 0;
    });
    XGrabKey(display_, static_cast<int>(code(keysym)), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return error_code;
  }
  // Takes the whole keyboard for this client: GrabSuccess, or AlreadyGrabbed while another
  // client holds it.
  int grab_keyboard() {
    const int status = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
    XSync(display_, False);
    return status;
  }
  void ungrab_keyboard() {
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
  }

  void ungrab(KeySym keysym, unsigned modifiers) {
    XUngrabKey(display_, static_cast<int>(code(keysym)), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  void key(KeySym keysym, Bool press) {
    XTestFakeKeyEvent(display_, code(keysym), press, CurrentTime);
    XSync(display_, False);
  }

  Display* display_;
};

class X11GlobalShortcutTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const auto program = find_program("Xvfb")) server_ = new Xvfb(*program);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb is not installed: the X11 shortcut backend needs an X server";
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not report a display";
    keyboard_.emplace(server_->name());
    ASSERT_TRUE(keyboard_->open());
    backend_ = make_x11_global_shortcut(server_->name());
    backend_->set_listener(recorder_.listener());
  }

  // The backend sees events in the order the server sent them, so once the shortcut's own
  // press has arrived, anything typed before it that fired the shortcut would have come first.
  void expect_only(const std::vector<Event>& expected) {
    for (const Event& event : expected) {
      const auto got = recorder_.next();
      ASSERT_TRUE(got.has_value()) << "no event for " << event.first;
      EXPECT_EQ(*got, event);
    }
    EXPECT_EQ(recorder_.next(100ms), std::nullopt) << "an event more than expected";
  }

  static inline Xvfb* server_ = nullptr;
  std::optional<Keyboard> keyboard_;
  Recorder recorder_;
  std::unique_ptr<GlobalShortcutBackend> backend_;
};

TEST_F(X11GlobalShortcutTest, AHeldShortcutGivesOnePressAndOneReleaseWhateverIsLetGoFirst) {
  ASSERT_TRUE(backend_->register_shortcut("Command+Shift+Space"));
  keyboard_->fast_repeat();

  keyboard_->down(XK_Super_L);
  keyboard_->down(XK_Shift_L);
  keyboard_->down(XK_space);
  std::this_thread::sleep_for(300ms);  // the server repeats the held key meanwhile
  keyboard_->up(XK_Shift_L);  // a modifier goes up before the key
  keyboard_->up(XK_space);
  keyboard_->up(XK_Super_L);
  keyboard_->chord({XK_Super_L, XK_Shift_L, XK_space});
  expect_only({{"Command+Shift+Space", KeyState::Pressed},
               {"Command+Shift+Space", KeyState::Released},
               {"Command+Shift+Space", KeyState::Pressed},
               {"Command+Shift+Space", KeyState::Released}});
}

// A held shortcut must not keep the keyboard: the focused window would count as unfocused for as
// long as the user holds it, and a dictation could not read the field it writes into.
TEST_F(X11GlobalShortcutTest, AHeldShortcutLeavesTheKeyboardFreeAndStillReportsItsRelease) {
  ASSERT_TRUE(backend_->register_shortcut("Control+Alt+K"));
  keyboard_->down(XK_Control_L);
  keyboard_->down(XK_Alt_L);
  keyboard_->down(XK_k);
  ASSERT_EQ(recorder_.next(), Event("Control+Alt+K", KeyState::Pressed));
  int status = AlreadyGrabbed;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while ((status = keyboard_->grab_keyboard()) != GrabSuccess && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, GrabSuccess) << "the shortcut backend still holds the keyboard";
  keyboard_->ungrab_keyboard();
  keyboard_->up(XK_k);
  keyboard_->up(XK_Alt_L);
  keyboard_->up(XK_Control_L);
  expect_only({{"Control+Alt+K", KeyState::Released}});
}

TEST_F(X11GlobalShortcutTest, OnlyTheExactModifiersFireAndNothingFiresAfterRelease) {
  ASSERT_TRUE(backend_->register_shortcut("Control+Alt+K"));
  ASSERT_TRUE(backend_->register_shortcut("Shift+F5"));
  keyboard_->tap(XK_k);
  keyboard_->chord({XK_Control_L, XK_k});
  keyboard_->chord({XK_Control_L, XK_Shift_L, XK_Alt_L, XK_k});
  keyboard_->chord({XK_Shift_L, XK_F5});
  keyboard_->chord({XK_Control_L, XK_Alt_L, XK_k});
  expect_only({{"Shift+F5", KeyState::Pressed},
               {"Shift+F5", KeyState::Released},
               {"Control+Alt+K", KeyState::Pressed},
               {"Control+Alt+K", KeyState::Released}});

  ASSERT_TRUE(backend_->unregister_shortcut("Control+Alt+K"));
  keyboard_->chord({XK_Control_L, XK_Alt_L, XK_k});
  keyboard_->chord({XK_Shift_L, XK_F5});
  expect_only({{"Shift+F5", KeyState::Pressed}, {"Shift+F5", KeyState::Released}});
}

TEST_F(X11GlobalShortcutTest, FiresWithCapsLockAndNumLockOn) {
  ASSERT_NE(keyboard_->modifier_of(XK_Num_Lock), 0u) << "the test server maps no modifier to Num Lock";
  ASSERT_TRUE(backend_->register_shortcut("Control+Shift+7"));
  keyboard_->tap(XK_Caps_Lock);
  keyboard_->chord({XK_Control_L, XK_Shift_L, XK_7});
  keyboard_->tap(XK_Num_Lock);
  keyboard_->chord({XK_Control_L, XK_Shift_L, XK_7});
  keyboard_->tap(XK_Caps_Lock);
  keyboard_->chord({XK_Control_L, XK_Shift_L, XK_7});
  keyboard_->tap(XK_Num_Lock);
  expect_only({{"Control+Shift+7", KeyState::Pressed},
               {"Control+Shift+7", KeyState::Released},
               {"Control+Shift+7", KeyState::Pressed},
               {"Control+Shift+7", KeyState::Released},
               {"Control+Shift+7", KeyState::Pressed},
               {"Control+Shift+7", KeyState::Released}});
}

TEST_F(X11GlobalShortcutTest, AShortcutHeldByAnotherClientFailsRegistration) {
  ASSERT_TRUE(backend_->register_shortcut("Control+Alt+J"));
  auto other = make_x11_global_shortcut(server_->name());
  const auto taken = other->register_shortcut("Control+Alt+J");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "`Control+Alt+J` is already in use by another application");
  EXPECT_EQ(taken.error().status, BadAccess);
  EXPECT_TRUE(other->register_shortcut("Control+Alt+L")) << "a refused grab leaves the backend usable";

  // Once the holder lets go, every lock variant is free again.
  ASSERT_TRUE(backend_->unregister_shortcut("Control+Alt+J"));
  EXPECT_TRUE(other->register_shortcut("Control+Alt+J"));
  other.reset();
  // Closing the backend released its grabs.
  EXPECT_TRUE(backend_->register_shortcut("Control+Alt+J"));
  EXPECT_TRUE(backend_->register_shortcut("Control+Alt+L"));
}

TEST_F(X11GlobalShortcutTest, ARefusedGrabGivesBackTheVariantsAlreadyGranted) {
  const unsigned num_lock = keyboard_->modifier_of(XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  // Another client holds only the Num Lock variant.
  ASSERT_EQ(keyboard_->grab(XK_m, ControlMask | num_lock), 0);
  const auto taken = backend_->register_shortcut("Control+M");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().status, BadAccess);
  // The variant without locks was granted first; it must have been released again.
  EXPECT_EQ(keyboard_->grab(XK_m, ControlMask), 0);
  keyboard_->ungrab(XK_m, ControlMask);
  keyboard_->ungrab(XK_m, ControlMask | num_lock);
  EXPECT_TRUE(backend_->register_shortcut("Control+M"));
}

}  // namespace
}  // namespace zuv::platform
