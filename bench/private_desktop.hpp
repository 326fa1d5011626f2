// The desktop that the accessibility and insertion benchmarks drive: a private Xvfb display and
// session bus started by the benchmark, with the GTK test window on it. Nothing of the user's
// desktop is touched, and every figure is measured against the same window.
//
//   struct Desktop : zuv::bench::PrivateDesktop { … };   // the benchmark's own state after it
//   if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
//
// A derived desktop's own members are destroyed before the window, the bus and the display.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv::bench {

struct PrivateDesktop {
  // Starts the display, the bus and the window; `error` says what is missing otherwise.
  PrivateDesktop() {
    using namespace std::chrono_literals;
    if (!session.has_display() || !session.has_accessibility_bus()) {
      error = "needs Xvfb, dbus-daemon and at-spi2-core";
      return;
    }
    session.join();
    window = std::make_unique<zuv::testing::TestWindow>(ZUV_TEST_WINDOW_EXECUTABLE,
                                                        session.environment(home.path()));
    if (!window->ready()) error = "the test window did not start";
  }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  zuv::testing::DesktopSession session;
  zuv::testing::TempHome home;
  std::unique_ptr<zuv::testing::TestWindow> window;
  std::string error;
};

// The focused element once our accessibility layer reports `field` focused. Each attempt moves
// the focus away (to `elsewhere`) and back, so that a backend started after the window still
// sees a focus event for the field.
inline std::optional<zuv::AXUIElement> focus_through_accessibility(PrivateDesktop& d, const std::string& field,
                                                                   const std::string& elsewhere) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 100; ++attempt) {
    d.window->focus(elsewhere);
    d.window->focus(field);
    std::this_thread::sleep_for(100ms);
    if (auto system = zuv::SystemWideElement::create()) {
      auto focused = system->focused_ui_element();
      if (focused && *focused && (*focused)->string_attribute("AXTitle") == field) {
        return std::move(**focused);
      }
    }
  }
  return std::nullopt;
}

}  // namespace zuv::bench
