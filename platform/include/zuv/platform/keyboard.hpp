// The keyboard services of an automatic paste: the paste keystroke (key events), the keys the
// user is holding (modifiers) and the active keyboard layout.
//
// A paste is refused while the user holds a modifier (the keystroke would become another
// shortcut) and unless the layout is the one whose key positions the keystroke assumes. The
// Linux backends use XTest and XKB on connections of their own (make_x11_key_events,
// make_x11_modifier_source, make_x11_keyboard_layout_source); tests use the fakes of
// fake_keyboard.hpp. Installed services are reached through key_events(), modifier_source()
// and keyboard_layout_source().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

// --- key events ------------------------------------------------------------------------------

// The chord that pastes the clipboard in a target: Control+V in text fields, Control+Shift+V in
// terminals (where Control+V types a literal control character into the shell).
enum class PasteChord { ControlV, ControlShiftV };

// The keys of the paste chord, resolved once before a paste (X11: the keycodes of Control_L, of
// "v" in the active group and, for Control+Shift+V, of Shift_L). `shift` is 0 for Control+V.
struct PasteKeystroke {
  std::uint32_t control = 0;
  std::uint32_t v = 0;
  std::uint32_t shift = 0;
  friend bool operator==(const PasteKeystroke&, const PasteKeystroke&) = default;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;

  // Resolves the keys of `chord`. Fails when the keyboard has no such keys or the system cannot
  // post key events.
  virtual PlatformResult<PasteKeystroke> prepare_paste(PasteChord chord = PasteChord::ControlV) = 0;

  // Posts the chord (every key down, then up in the opposite order) to the process `pid`. X11 delivers synthetic
  // keys to whatever window has the focus, so just before posting the backend checks that the
  // focus window's top-level belongs to `pid` (_NET_WM_PID) and otherwise refuses with
  // kKeystrokeFocusChanged (status kKeystrokeFocusChangedStatus) without sending anything.
  virtual PlatformResult<void> post_paste(const PasteKeystroke& keys, std::int32_t pid) = 0;
};

inline constexpr std::string_view kKeystrokeFocusChanged = "the keyboard focus is not in the target application";
inline constexpr int kKeystrokeFocusChangedStatus = 1;
inline constexpr std::string_view kKeystrokeNoKey = "the keyboard has no key for `{}`";
inline constexpr std::string_view kKeystrokeNoXtest = "the X server has no XTEST extension";
inline constexpr std::string_view kKeystrokeSendFailed = "the X server did not take the paste keystroke";

// --- modifiers -------------------------------------------------------------------------------

// The modifiers the user holds down. Shift, Control, Alt, Super and AltGr turn Control+V into
// another shortcut; Caps Lock and Num Lock do not, so they never hold a paste back.
struct ModifierState {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  bool alt_gr = false;
  bool caps_lock = false;
  bool num_lock = false;

  bool blocks_paste() const { return shift || control || alt || super || alt_gr; }
  friend bool operator==(const ModifierState&, const ModifierState&) = default;
};

class ModifierSource {
 public:
  virtual ~ModifierSource() = default;
  // The modifier keys held now (X11: the XKB keyboard state's base modifiers, i.e. the keys
  // physically down, and the locked ones for Caps Lock and Num Lock).
  virtual PlatformResult<ModifierState> held() = 0;
};

// --- keyboard layout -------------------------------------------------------------------------

// The active layout as the XKB rules name it, e.g. {"us", ""} or {"de", "nodeadkeys"}.
struct KeyboardLayout {
  std::string layout;
  std::string variant;
  friend bool operator==(const KeyboardLayout&, const KeyboardLayout&) = default;
};

// Whether the paste keystroke's key positions hold on `layout`: plain "us" only. An input
// method engine (IBus, Fcitx) is invisible to XKB and is not seen here.
bool is_standard_paste_layout(const KeyboardLayout& layout);

// How long a caller waits for the layout.
inline constexpr std::chrono::milliseconds kLayoutAnswerLimit{300};

inline constexpr std::string_view kLayoutTimedOut = "the keyboard layout was not read in time";
inline constexpr std::string_view kLayoutUnknown = "the X server does not name its keyboard layout";

class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  // The active group's layout, waiting at most `limit` for the answer (kLayoutTimedOut after
  // that). Any thread.
  virtual PlatformResult<KeyboardLayout> current(std::chrono::milliseconds limit) = 0;
};

// The layout gate of a paste: true only when `source` answers within kLayoutAnswerLimit with
// the standard layout; false on any failure or time-out. Any thread: the answer never waits for
// the toolkit's main thread, which may itself be waiting for a lock the pasting thread holds.
bool standard_paste_layout(KeyboardLayoutSource& source);

// --- backends --------------------------------------------------------------------------------

inline constexpr std::string_view kKeyboardNoDisplay = "no X display for the keyboard: DISPLAY is not set";
inline constexpr std::string_view kKeyboardOpenFailed = "could not open the X display `{}`";

// Each on a connection of its own to `display_name` (empty: DISPLAY).
PlatformResult<std::shared_ptr<KeyEvents>> make_x11_key_events(std::string display_name = {});
PlatformResult<std::shared_ptr<ModifierSource>> make_x11_modifier_source(std::string display_name = {});
// The layout is read on the thread "zuv-layout-x11"; callers only wait for its answer.
PlatformResult<std::shared_ptr<KeyboardLayoutSource>> make_x11_keyboard_layout_source(std::string display_name = {});

// The program's services. Until one is installed, the first call opens the X11 backend on
// DISPLAY (again on a later call after a failure); nullptr when it cannot.
void set_key_events(std::shared_ptr<KeyEvents> events);
std::shared_ptr<KeyEvents> key_events();
void set_modifier_source(std::shared_ptr<ModifierSource> source);
std::shared_ptr<ModifierSource> modifier_source();
void set_keyboard_layout_source(std::shared_ptr<KeyboardLayoutSource> source);
std::shared_ptr<KeyboardLayoutSource> keyboard_layout_source();

}  // namespace zuv::platform
