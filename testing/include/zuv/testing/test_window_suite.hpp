// The GTK test window on an Xvfb display and a session bus of the suite's own, which this process
// joins: its fields are read and written through the real AT-SPI backend (on a thread of its own,
// as these executables link GTK but run no main loop). Shared by the tests that insert into it.
// The including target defines ZUV_TEST_WINDOW_EXECUTABLE.
#pragma once

#include <gtest/gtest.h>

#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv::testing {

template <class Base = ::testing::Test>
class TestWindowSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    session_ = new DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
    home_ = new TempHome();
    window_ = new TestWindow(ZUV_TEST_WINDOW_EXECUTABLE, session_->environment(home_->path()));
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
    platform::set_accessibility_backend(nullptr);
    delete home_;
    home_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  // Skips where the desktop cannot run; fails where the window did not start. Callers return
  // when the test is skipped or has failed.
  void SetUp() override {
    Base::SetUp();
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
  }

  static inline DesktopSession* session_ = nullptr;
  static inline TempHome* home_ = nullptr;
  static inline TestWindow* window_ = nullptr;
};

}  // namespace zuv::testing
