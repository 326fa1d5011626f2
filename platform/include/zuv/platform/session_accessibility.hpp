// Accessibility switched on for the desktop session while the program runs.
//
// Toolkits (GTK, Qt, Chromium, Firefox) build and expose their accessibility trees only while
// the session says assistive technology is in use: the org.a11y.Status properties IsEnabled and
// ScreenReaderEnabled of org.a11y.Bus on the session bus. Without them a browser's text areas
// cannot be read or written, and a dictation into them could never be confirmed. The switch
// turns both on and, when it goes, turns back off what it turned on (a value the session already
// had stays as it was).
#pragma once

#include <memory>
#include <string>

namespace zuv::platform {

struct SessionAccessibilityState {
  bool is_enabled = false;
  bool screen_reader_enabled = false;
  friend bool operator==(const SessionAccessibilityState&, const SessionAccessibilityState&) = default;
};

class SessionAccessibility {
 public:
  // Reads the session's state and switches both properties on. A session without the
  // accessibility bus service leaves `error()` set and changes nothing.
  SessionAccessibility();
  ~SessionAccessibility();
  SessionAccessibility(const SessionAccessibility&) = delete;
  SessionAccessibility& operator=(const SessionAccessibility&) = delete;

  // Empty once the switch is on, else why it is not.
  const std::string& error() const { return error_; }
  // The session's state before the switch.
  const SessionAccessibilityState& before() const { return before_; }

 private:
  std::string error_;
  SessionAccessibilityState before_;
  bool switched_ = false;
};

// The session's state now; false with `error` when it cannot be read.
bool read_session_accessibility(SessionAccessibilityState& out, std::string& error);
// Sets both properties; false with `error` when the service refuses or is absent.
bool write_session_accessibility(const SessionAccessibilityState& state, std::string& error);

}  // namespace zuv::platform
