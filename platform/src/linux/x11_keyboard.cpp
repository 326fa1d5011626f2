// The paste keystroke (XTest), the held modifiers and the active layout (XKB), each on an X
// connection of its own used under its own mutex.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../text_fill.hpp"
#include "zuv/platform/keyboard.hpp"

namespace zuv::platform {
namespace {

PlatformResult<Display*> open_display(const std::string& display_name) {
  const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  if (name == nullptr || *name == '\0') return std::unexpected(PlatformError{std::string(kKeyboardNoDisplay)});
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return std::unexpected(PlatformError{fill_text(kKeyboardOpenFailed, {name})});
  return display;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int active_group(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

// --- key events ------------------------------------------------------------------------------

class X11KeyEvents final : public KeyEvents {
 public:
  explicit X11KeyEvents(DisplayPtr display)
      : display_(std::move(display)), wm_pid_(XInternAtom(display_.get(), "_NET_WM_PID", False)) {}

  PlatformResult<PasteKeystroke> prepare_paste(PasteChord chord = PasteChord::ControlV) override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    if (control == 0) return std::unexpected(PlatformError{fill_text(kKeystrokeNoKey, {"Control_L"})});
    // The key that gives "v" in the active group, so the keystroke means V on this layout.
    const int group = active_group(d);
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    KeyCode v = 0;
    for (int code = min_code; code <= max_code && v == 0; ++code) {
      if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), group, 0) == XK_v) v = static_cast<KeyCode>(code);
    }
    if (v == 0) v = XKeysymToKeycode(d, XK_v);
    if (v == 0) return std::unexpected(PlatformError{fill_text(kKeystrokeNoKey, {"v"})});
    KeyCode shift = 0;
    if (chord == PasteChord::ControlShiftV) {
      shift = XKeysymToKeycode(d, XK_Shift_L);
      if (shift == 0) return std::unexpected(PlatformError{fill_text(kKeystrokeNoKey, {"Shift_L"})});
    }
    return PasteKeystroke{control, v, shift};
  }

  PlatformResult<void> post_paste(const PasteKeystroke& keys, std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    // XTest types into whatever has the focus: make sure that is the target process.
    if (focus_pid_locked() != pid) {
      return std::unexpected(PlatformError{std::string(kKeystrokeFocusChanged), kKeystrokeFocusChangedStatus});
    }
    const auto control = static_cast<unsigned int>(keys.control);
    const auto shift = static_cast<unsigned int>(keys.shift);
    const auto v = static_cast<unsigned int>(keys.v);
    // Every key that went down goes up again, even after a failed post, so none stays held.
    const bool control_down = XTestFakeKeyEvent(d, control, True, CurrentTime);
    const bool shift_down = control_down && (shift == 0 || XTestFakeKeyEvent(d, shift, True, CurrentTime));
    bool sent = shift_down && XTestFakeKeyEvent(d, v, True, CurrentTime);
    if (sent) sent = XTestFakeKeyEvent(d, v, False, CurrentTime);
    if (shift != 0 && shift_down) sent = XTestFakeKeyEvent(d, shift, False, CurrentTime) && sent;
    if (control_down) sent = XTestFakeKeyEvent(d, control, False, CurrentTime) && sent;
    XSync(d, False);
    if (!sent) return std::unexpected(PlatformError{std::string(kKeystrokeSendFailed)});
    return {};
  }

 private:
  // The _NET_WM_PID of the focus window or of its nearest ancestor that has one; -1 when the
  // focus is nowhere or on a window no process claims.
  std::int32_t focus_pid_locked() {
    Display* d = display_.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    Window window = focus;
    while (window != None && window != PointerRoot && window != root) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, window, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        const long value = format == 32 && count == 1 ? *reinterpret_cast<long*>(data) : -1;
        XFree(data);
        if (value >= 0) return static_cast<std::int32_t>(value);
      }
      Window parent = None;
      Window root_return = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, window, &root_return, &parent, &children, &n)) break;
      if (children != nullptr) XFree(children);
      window = parent;
    }
    return -1;
  }

  std::mutex mutex_;
  DisplayPtr display_;
  Atom wm_pid_;
};

// --- modifiers -------------------------------------------------------------------------------

class X11ModifierSource final : public ModifierSource {
 public:
  explicit X11ModifierSource(DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    const auto mask = [&](KeySym sym, unsigned int fallback) {
      const unsigned int m = XkbKeysymToModifiers(d, sym);
      return m != 0 ? m : fallback;
    };
    alt_ = mask(XK_Alt_L, Mod1Mask);
    super_ = mask(XK_Super_L, Mod4Mask);
    alt_gr_ = mask(XK_ISO_Level3_Shift, Mod5Mask);
    num_lock_ = XkbKeysymToModifiers(d, XK_Num_Lock);
  }

  PlatformResult<ModifierState> held() override {
    std::lock_guard lock(mutex_);
    XkbStateRec state{};
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) {
      return std::unexpected(PlatformError{"could not read the keyboard state"});
    }
    // Keys held down, and sticky modifiers latched for the next key: both change what V means.
    const unsigned int down = (state.base_mods | state.latched_mods) & ~num_lock_ & ~LockMask;
    ModifierState out;
    out.shift = (down & ShiftMask) != 0;
    out.control = (down & ControlMask) != 0;
    out.alt = (down & alt_) != 0;
    out.super = (down & super_) != 0;
    out.alt_gr = (down & alt_gr_) != 0;
    out.caps_lock = (state.locked_mods & LockMask) != 0;
    out.num_lock = num_lock_ != 0 && (state.locked_mods & num_lock_) != 0;
    return out;
  }

 private:
  std::mutex mutex_;
  DisplayPtr display_;
  unsigned int alt_ = 0;
  unsigned int super_ = 0;
  unsigned int alt_gr_ = 0;
  unsigned int num_lock_ = 0;
};

// --- keyboard layout -------------------------------------------------------------------------

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The layout of the active group from the XKB rules names on the root window
// ("rules\0model\0layouts\0variants\0options").
PlatformResult<KeyboardLayout> read_layout(Display* d) {
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
  if (names == None) return std::unexpected(PlatformError{std::string(kLayoutUnknown)});
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr || format != 8) {
    if (data != nullptr) XFree(data);
    return std::unexpected(PlatformError{std::string(kLayoutUnknown)});
  }
  std::vector<std::string> fields;
  std::string field;
  for (unsigned long i = 0; i < count; ++i) {
    if (data[i] == 0) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(static_cast<char>(data[i]));
    }
  }
  fields.push_back(std::move(field));
  XFree(data);
  if (fields.size() < 3 || fields[2].empty()) return std::unexpected(PlatformError{std::string(kLayoutUnknown)});
  const auto layouts = split_commas(fields[2]);
  const auto variants = fields.size() > 3 ? split_commas(fields[3]) : std::vector<std::string>{};
  const auto group = static_cast<std::size_t>(active_group(d));
  if (group >= layouts.size()) return std::unexpected(PlatformError{std::string(kLayoutUnknown)});
  return KeyboardLayout{layouts[group], group < variants.size() ? variants[group] : std::string()};
}

class X11KeyboardLayoutSource final : public KeyboardLayoutSource {
 public:
  explicit X11KeyboardLayoutSource(DisplayPtr display) : display_(std::move(display)) {
    worker_ = std::thread([this] { work(); });
  }
  ~X11KeyboardLayoutSource() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  PlatformResult<KeyboardLayout> current(std::chrono::milliseconds limit) override {
    auto request = std::make_shared<Request>();
    std::unique_lock lock(mutex_);
    queue_.push_back(request);
    wake_.notify_all();
    // A late answer is dropped: nobody waits for it any more.
    if (!done_.wait_for(lock, limit, [&] { return request->answer.has_value(); })) {
      return std::unexpected(PlatformError{std::string(kLayoutTimedOut)});
    }
    return *request->answer;
  }

 private:
  struct Request {
    std::optional<PlatformResult<KeyboardLayout>> answer;
  };

  void work() {
    pthread_setname_np(pthread_self(), "zuv-layout-x11");
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto waiting = std::move(queue_);
      queue_.clear();
      lock.unlock();
      // One read answers every request queued meanwhile.
      auto layout = read_layout(display_.get());
      lock.lock();
      for (auto& request : waiting) request->answer = layout;
      done_.notify_all();
    }
  }

  DisplayPtr display_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace

PlatformResult<std::shared_ptr<KeyEvents>> make_x11_key_events(std::string display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  DisplayPtr owned(*display);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(owned.get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(PlatformError{std::string(kKeystrokeNoXtest)});
  }
  return std::make_shared<X11KeyEvents>(std::move(owned));
}

PlatformResult<std::shared_ptr<ModifierSource>> make_x11_modifier_source(std::string display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  return std::make_shared<X11ModifierSource>(DisplayPtr(*display));
}

PlatformResult<std::shared_ptr<KeyboardLayoutSource>> make_x11_keyboard_layout_source(std::string display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  return std::make_shared<X11KeyboardLayoutSource>(DisplayPtr(*display));
}

}  // namespace zuv::platform
