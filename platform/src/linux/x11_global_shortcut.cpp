// Global shortcuts on X11: passive key grabs on the root window of a connection of our own.
//
// Every Xlib call on that connection happens under `mutex_`, so the connection needs no Xlib
// thread support: the event thread only waits in poll() without the lock and takes it to read
// the queued events. Grab errors arrive asynchronously, so each grab or release is followed by
// XSync inside an error trap that catches the errors of our connection and hands any other
// connection's errors (GTK's) to the handler that was installed before.
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../text_fill.hpp"
#include "zuv/platform/global_shortcut.hpp"

namespace zuv::platform {
namespace {

// --- error trap ------------------------------------------------------------------------------------

// One trap at a time in the process: the Xlib error handler is process-wide.
std::mutex trap_mutex;
std::atomic<Display*> trap_display{nullptr};
std::atomic<int> trap_error{0};
std::atomic<XErrorHandler> previous_handler{nullptr};

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == trap_display.load()) {
    int none = 0;
    trap_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  const XErrorHandler previous = previous_handler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

// Catches the X errors of `display` from construction until finish(), which waits for the
// server to have handled every request sent so far and returns the first error code (0: none).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : lock_(trap_mutex), display_(display) {
    trap_error.store(0);
    trap_display.store(display);
    previous_handler.store(XSetErrorHandler(trap_handler));
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap() { finish(); }

  int finish() {
    if (!finished_) {
      finished_ = true;
      XSync(display_, False);
      XSetErrorHandler(previous_handler.load());
      trap_display.store(nullptr);
    }
    return trap_error.load();
  }

 private:
  std::lock_guard<std::mutex> lock_;
  Display* display_;
  bool finished_ = false;
};

// --- keys ------------------------------------------------------------------------------------------

KeySym keysym_for(std::string_view key) {
  struct Named {
    std::string_view word;
    KeySym keysym;
  };
  static constexpr std::array<Named, 14> kNamed = {{{"Tab", XK_Tab},
                                                     {"End", XK_End},
                                                     {"Home", XK_Home},
                                                     {"Space", XK_space},
                                                     {"Enter", XK_Return},
                                                     {"Escape", XK_Escape},
                                                     {"Delete", XK_Delete},
                                                     {"PageUp", XK_Page_Up},
                                                     {"PageDown", XK_Page_Down},
                                                     {"Backspace", XK_BackSpace},
                                                     {"ArrowUp", XK_Up},
                                                     {"ArrowDown", XK_Down},
                                                     {"ArrowLeft", XK_Left},
                                                     {"ArrowRight", XK_Right}}};
  if (key.size() == 1) {
    const char c = key.front();
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= 'a' && c <= 'z') return XK_a + (c - 'a');
    return XK_0 + (c - '0');
  }
  for (const Named& named : kNamed) {
    if (named.word == key) return named.keysym;
  }
  // parse_accelerator admitted only "F1" to "F24"; their keysyms are consecutive.
  return XK_F1 + (std::atoi(std::string(key.substr(1)).c_str()) - 1);
}

unsigned modifier_mask(const Accelerator& accelerator) {
  unsigned mask = 0;
  if (accelerator.command) mask |= Mod4Mask;
  if (accelerator.alt) mask |= Mod1Mask;
  if (accelerator.control) mask |= ControlMask;
  if (accelerator.shift) mask |= ShiftMask;
  return mask;
}

// The modifier bits that carry `keysym` in the current modifier map (0 when none does).
unsigned modifier_of(Display* display, XModifierKeymap* map, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) mask |= 1u << modifier;
    }
  }
  return mask;
}

constexpr unsigned kAllModifiers = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

std::string number_text(int value) { return std::to_string(value); }

// --- the backend -------------------------------------------------------------------------------------

class X11GlobalShortcut final : public GlobalShortcutBackend {
 public:
  explicit X11GlobalShortcut(std::string display_name) : display_name_(std::move(display_name)) {}

  ~X11GlobalShortcut() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) {
      wake();
      thread_.join();
    }
    // Closing the connection releases every grab it holds.
    if (display_ != nullptr) XCloseDisplay(display_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void set_listener(GlobalShortcutListener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  PlatformResult<void> register_shortcut(std::string_view accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::lock_guard lock(mutex_);
    if (auto connected = connect(); !connected) return connected;
    const KeyCode keycode = XKeysymToKeycode(display_, keysym_for(parsed->key));
    if (keycode == 0) return std::unexpected(PlatformError{fill_text(kX11NoKeycode, {parsed->key}), 0});
    const unsigned modifiers = modifier_mask(*parsed);
    if (find(keycode, modifiers) != grabs_.end()) return {};

    int error = 0;
    {
      ErrorTrap trap(display_);
      for (const unsigned locks : lock_variants(modifiers)) {
        XGrabKey(display_, keycode, modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
      }
      error = trap.finish();
    }
    if (error != 0) {
      // Some variants may have been granted before one was refused: give them back.
      ErrorTrap trap(display_);
      ungrab(keycode, modifiers);
    }
    wake();
    if (error == BadAccess) {
      return std::unexpected(PlatformError{fill_text(kX11AlreadyGrabbed, {accelerator}), error});
    }
    if (error != 0) {
      return std::unexpected(PlatformError{fill_text(kX11GrabFailed, {accelerator, number_text(error)}), error});
    }
    grabs_.push_back({keycode, modifiers, std::string(accelerator), false});
    return {};
  }

  PlatformResult<void> unregister_shortcut(std::string_view accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::lock_guard lock(mutex_);
    // Without a connection nothing was ever grabbed.
    if (display_ == nullptr) return {};
    const KeyCode keycode = XKeysymToKeycode(display_, keysym_for(parsed->key));
    const auto grab = find(keycode, modifier_mask(*parsed));
    if (keycode == 0 || grab == grabs_.end()) return {};
    int error = 0;
    {
      ErrorTrap trap(display_);
      ungrab(keycode, grab->modifiers);
      error = trap.finish();
    }
    wake();
    if (error != 0) {
      return std::unexpected(PlatformError{fill_text(kX11UngrabFailed, {accelerator, number_text(error)}), error});
    }
    grabs_.erase(grab);
    return {};
  }

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;
    std::string accelerator;
    bool down;  // pressed and not yet released: later presses are auto-repeat
  };
  struct Event {
    std::string accelerator;
    KeyState state;
  };

  // Opens the connection and starts the event thread unless that is done. Under mutex_.
  PlatformResult<void> connect() {
    if (display_ != nullptr) return {};
    std::string name = display_name_;
    if (name.empty()) {
      const char* variable = std::getenv("DISPLAY");
      if (variable == nullptr || *variable == '\0') return std::unexpected(PlatformError{std::string(kX11NoDisplay), 0});
      name = variable;
    }
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return std::unexpected(PlatformError{fill_text(kX11OpenFailed, {name}), 0});

    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      XCloseDisplay(display);
      return std::unexpected(PlatformError{std::string(kX11ThreadFailed), errno});
    }
    display_ = display;
    wake_fd_ = wake_fd;
    root_ = DefaultRootWindow(display_);
    {
      ErrorTrap trap(display_);
      // The server then reports a held key as repeated presses without releases in between.
      Bool supported = False;
      XkbSetDetectableAutoRepeat(display_, True, &supported);
      // XInput 2 raw key releases reach us even while another window has the keyboard.
      int event = 0;
      int error = 0;
      int major = 2;
      int minor = 1;
      if (XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) &&
          XIQueryVersion(display_, &major, &minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        raw_events_ = XISelectEvents(display_, root_, &mask, 1) == Success;
      }
      XModifierKeymap* map = XGetModifierMapping(display_);
      if (map != nullptr) {
        num_lock_mask_ = modifier_of(display_, map, XK_Num_Lock);
        scroll_lock_mask_ = modifier_of(display_, map, XK_Scroll_Lock);
        XFreeModifiermap(map);
      }
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      XCloseDisplay(display_);
      ::close(wake_fd_);
      display_ = nullptr;
      wake_fd_ = -1;
      return std::unexpected(PlatformError{std::string(kX11ThreadFailed), error.code().value()});
    }
    return {};
  }

  // Every combination of the lock modifiers that are not part of the shortcut itself.
  std::vector<unsigned> lock_variants(unsigned modifiers) const {
    const std::array<unsigned, 3> locks = {static_cast<unsigned>(LockMask), num_lock_mask_, scroll_lock_mask_};
    std::vector<unsigned> variants = {0};
    for (const unsigned lock : locks) {
      const unsigned bit = lock & ~modifiers;
      if (bit == 0) continue;
      const std::size_t count = variants.size();
      for (std::size_t i = 0; i < count; ++i) {
        if ((variants[i] & bit) != bit) variants.push_back(variants[i] | bit);
      }
    }
    return variants;
  }

  unsigned lock_mask() const { return LockMask | num_lock_mask_ | scroll_lock_mask_; }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (const unsigned locks : lock_variants(modifiers)) XUngrabKey(display_, keycode, modifiers | locks, root_);
  }

  std::vector<Grab>::iterator find(KeyCode keycode, unsigned modifiers) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->keycode == keycode && it->modifiers == modifiers) return it;
    }
    return grabs_.end();
  }

  void wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // Under mutex_: turns the queued X events into shortcut events.
  void drain(std::vector<Event>& events) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == GenericEvent && raw_events_ && event.xcookie.extension == xi_opcode_ &&
          XGetEventData(display_, &event.xcookie)) {
        // Every key release of the desktop, in the server's order, whoever has the keyboard.
        if (event.xcookie.evtype == XI_RawKeyRelease) {
          const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
          for (Grab& grab : grabs_) {
            if (grab.keycode != raw->detail || !grab.down) continue;
            grab.down = false;
            events.push_back({grab.accelerator, KeyState::Released});
          }
        }
        XFreeEventData(display_, &event.xcookie);
      } else if (event.type == KeyPress) {
        bool ours = false;
        for (Grab& grab : grabs_) {
          const unsigned ignored = lock_mask() & ~grab.modifiers;
          if (grab.keycode != event.xkey.keycode || (event.xkey.state & kAllModifiers & ~ignored) != grab.modifiers) {
            continue;
          }
          ours = true;
          if (grab.down) continue;
          grab.down = true;
          events.push_back({grab.accelerator, KeyState::Pressed});
        }
        // The press turned our passive grab into a grab of the whole keyboard, which the server
        // would keep until the key goes up: meanwhile the focused window counts as unfocused, and
        // a dictation started by a held shortcut could not read the field it writes into. The
        // keyboard goes back at once when the release still reaches us as a raw event.
        if (ours && raw_events_) {
          XUngrabKeyboard(display_, event.xkey.time);
          XFlush(display_);
        }
      } else if (event.type == KeyRelease) {
        // The modifiers may already be up when the key is released: match on the key alone.
        for (Grab& grab : grabs_) {
          if (grab.keycode != event.xkey.keycode || !grab.down) continue;
          grab.down = false;
          events.push_back({grab.accelerator, KeyState::Released});
        }
      }
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "zuv-shortcuts");
    int x_fd = 0;
    {
      std::lock_guard lock(mutex_);
      x_fd = ConnectionNumber(display_);
    }
    while (true) {
      std::array<pollfd, 2> fds = {{{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake_fd_, &count, sizeof count);
      }
      std::vector<Event> events;
      GlobalShortcutListener listener;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        drain(events);
        listener = listener_;
      }
      if (!listener) continue;
      for (const Event& event : events) listener(event.accelerator, event.state);
    }
  }

  const std::string display_name_;
  std::mutex mutex_;  // every Xlib call on display_ and the members below
  Display* display_ = nullptr;
  Window root_ = 0;
  unsigned num_lock_mask_ = 0;
  unsigned scroll_lock_mask_ = 0;
  int wake_fd_ = -1;
  int xi_opcode_ = 0;
  bool raw_events_ = false;  // XInput 2 raw key releases are selected on the root window
  bool stopping_ = false;
  std::vector<Grab> grabs_;
  GlobalShortcutListener listener_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalShortcutBackend> make_x11_global_shortcut(std::string display_name) {
  return std::make_unique<X11GlobalShortcut>(std::move(display_name));
}

}  // namespace zuv::platform
