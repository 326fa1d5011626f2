// System-wide keyboard shortcuts: a shortcut registered here fires whatever window has the
// keyboard focus, and every press and release of it is reported to a listener. The Linux
// backend grabs the key on the X root window (make_x11_global_shortcut); tests use
// FakeGlobalShortcut (fake_global_shortcut.hpp).
//
// Accelerator text: words joined by "+", in any order, exactly one of them a key.
//   Modifiers, and the X modifier each one grabs:
//     "Command" -> Super (Mod4)      "Alt"   -> Alt (Mod1)
//     "Control" -> Control           "Shift" -> Shift
//   Keys: one ASCII letter (either case names the same key) or digit; "Tab", "End", "Home",
//   "Space", "Enter", "Escape", "Delete", "PageUp", "PageDown", "Backspace", "ArrowUp",
//   "ArrowDown", "ArrowLeft", "ArrowRight"; "F1" to "F24".
//   Example: "Command+Shift+Space".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

enum class KeyState { Pressed, Released };

// Receives every press and release of a registered shortcut, with the accelerator text it was
// registered under. Called on the backend's own thread (the fake: on the thread that fires);
// must not block. A held key reports one press, not one per auto-repeat.
using GlobalShortcutListener = std::function<void(std::string_view accelerator, KeyState state)>;

// The parts of an accelerator text.
struct Accelerator {
  bool command = false;
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // the key word as written ("A" and "a" both stay as given)
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Texts of the accelerator parser's errors ("{}" is the accelerator text / the word).
inline constexpr std::string_view kAcceleratorEmptyWord = "accelerator `{}` has an empty word";
inline constexpr std::string_view kAcceleratorUnknownWord = "accelerator `{}` has an unknown word `{}`";
inline constexpr std::string_view kAcceleratorKeyCount = "accelerator `{}` must name exactly one key";
inline constexpr std::string_view kAcceleratorNoModifier = "accelerator `{}` has no modifier";

// Splits an accelerator text. Fails with one of the texts above (status 0): an empty word
// (also an empty text), a word that is neither a modifier nor a key, not exactly one key, or
// no modifier at all.
PlatformResult<Accelerator> parse_accelerator(std::string_view text);

class GlobalShortcutBackend {
 public:
  virtual ~GlobalShortcutBackend() = default;

  // Replaces the listener. Events that arrive while none is set are dropped.
  virtual void set_listener(GlobalShortcutListener listener) = 0;

  // Makes the shortcut system-wide. Registering a combination this backend already holds
  // succeeds and changes nothing. Fails with the backend's text when the accelerator does not
  // parse, the keyboard has no such key, the system cannot be reached, or another program
  // already holds the combination. Any thread.
  virtual PlatformResult<void> register_shortcut(std::string_view accelerator) = 0;

  // Releases the shortcut. Releasing a combination that is not registered succeeds, so a
  // shortcut that never got registered can always be replaced. Fails when the accelerator does
  // not parse or the system refuses the release. Any thread.
  virtual PlatformResult<void> unregister_shortcut(std::string_view accelerator) = 0;
};

// Texts of the X11 backend's own errors.
inline constexpr std::string_view kX11NoDisplay = "no X display to grab shortcuts on: DISPLAY is not set";
inline constexpr std::string_view kX11OpenFailed = "could not open the X display `{}`";
inline constexpr std::string_view kX11NoKeycode = "the keyboard has no key for `{}`";
inline constexpr std::string_view kX11AlreadyGrabbed = "`{}` is already in use by another application";
inline constexpr std::string_view kX11GrabFailed = "the X server refused to grab `{}` (error {})";
inline constexpr std::string_view kX11UngrabFailed = "the X server refused to release `{}` (error {})";
inline constexpr std::string_view kX11ThreadFailed = "could not start the shortcut event thread";

// The X11 backend: XGrabKey on the root window of its own connection to `display_name` (empty:
// the DISPLAY variable). The display is opened on the first registration, and again on a later
// one after a failure; until then nothing touches X. Each shortcut is grabbed together with
// every combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so it fires
// whether they are on or off. Auto-repeat is made detectable (XKB), so holding the shortcut
// gives one press and, when the key goes up, one release, whatever modifiers are still held.
// A combination grabbed by another client (BadAccess) fails the registration with its status.
// Events are read on the thread "zuv-shortcut-x11"; the listener runs there. The keyboard grab
// a press starts is given back at once and the release is followed through XInput 2 raw key
// events, so the focused window keeps the focus while the shortcut is held.
std::unique_ptr<GlobalShortcutBackend> make_x11_global_shortcut(std::string display_name = {});

}  // namespace zuv::platform
