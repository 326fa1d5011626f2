// A user's keyboard for tests on an X display: text typed one key press per character and key
// chords (Control+A, Super+Shift+K), sent through XTest from a connection of the test's own, so
// they reach whatever window has the keyboard focus exactly as real keys would.
//
// A character the keyboard map has no key for (most of Unicode on a "us" layout) is put on a
// spare keycode for its key press and taken off again afterwards, so any text can be typed.
//
// Header-only. Include it after every other header: X11's macros (Bool, Status, None) would break
// headers that follow them. The test links x11 and xtst.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zuv::testing {

// The pause after each key event, long enough for a toolkit to take a key before the next.
inline constexpr std::chrono::milliseconds kKeyPause{15};

// The Unicode code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
inline std::vector<char32_t> code_points(const std::string& utf8) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0                    ? 4
                                                                        : 0;
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(valid ? cp : U'\uFFFD');
    i += valid ? length : 1;
  }
  return out;
}

// The keysym that types `cp`: Return and Tab for line feed and tab, the Latin-1 keysyms (equal
// to their code points) and the Unicode keysyms for everything else.
inline KeySym keysym_for(char32_t cp) {
  if (cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp == 0x08) return XK_BackSpace;
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000 | cp);
}

inline void key_event(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(kKeyPause);
}

// A keycode that carries no keysym, for characters the layout lacks; 0 when there is none.
inline KeyCode spare_keycode(Display* display) {
  int low = 0, high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  if (map == nullptr) return 0;
  KeyCode spare = 0;
  for (int code = high; code >= low && spare == 0; --code) {
    bool empty = true;
    for (int k = 0; k < per_code; ++k) {
      if (map[(code - low) * per_code + k] != NoSymbol) empty = false;
    }
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  return spare;
}

// Presses and lets go of the key that types `sym`, with Shift when the symbol is on the
// shifted level of its key. False when no key could be found or made for it.
inline bool type_keysym(Display* display, KeySym sym) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  KeyCode code = XKeysymToKeycode(display, sym);
  bool shifted = false;
  if (code != 0) {
    if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) {
      shifted = false;
    } else if (XkbKeycodeToKeysym(display, code, 0, 1) == sym) {
      shifted = true;
    } else {
      code = 0;  // only on a level that needs AltGr or another group: use a spare key
    }
  }
  if (code != 0) {
    if (shifted) key_event(display, shift, true);
    key_event(display, code, true);
    key_event(display, code, false);
    if (shifted) key_event(display, shift, false);
    return true;
  }
  const KeyCode spare = spare_keycode(display);
  if (spare == 0) return false;
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(display, spare, 2, both, 1);
  XSync(display, False);
  // Clients read the new mapping when its MappingNotify arrives; give them the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  key_event(display, spare, true);
  key_event(display, spare, false);
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display, spare, 2, none, 1);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  return true;
}

// Types `text` into the window that has the keyboard focus. False when a character could not be
// typed (what came before it was typed).
inline bool type_text(Display* display, const std::string& text) {
  for (const char32_t cp : code_points(text)) {
    if (!type_keysym(display, keysym_for(cp))) return false;
  }
  return true;
}

// Presses the keys named by their keysym names ("Control_L", "Shift_L", "Super_L", "a",
// "BackSpace", "Left", …) down in order and lets them go in the opposite order. False, with
// nothing sent, when a name is unknown or has no key.
inline bool press_chord(Display* display, const std::vector<std::string>& names) {
  std::vector<KeyCode> codes;
  for (const auto& name : names) {
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    codes.push_back(code);
  }
  for (const KeyCode code : codes) key_event(display, code, true);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) key_event(display, *it, false);
  return true;
}

// Presses one named key `times` times (BackSpace, Left, Tab, Return, …).
inline bool press_key(Display* display, const std::string& name, int times = 1) {
  for (int i = 0; i < times; ++i) {
    if (!press_chord(display, {name})) return false;
  }
  return true;
}

}  // namespace zuv::testing
