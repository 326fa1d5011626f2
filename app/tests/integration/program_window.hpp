// The real program's main window driven as a keyboard user drives it, for integration tests:
// zuv-desktop (through the test launcher) on the Xvfb display of a DictationDesktop with its own
// session bus and key ring; keys typed through XTest into the window that has the keyboard
// focus; what the page shows and which element has the focus read through AT-SPI.
//
// Include it last: X11's macros (Bool, Status, None) would break headers that follow them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/dictation_desktop.hpp"

#include "zuv/testing/desktop_reader.hpp"
#include "zuv/testing/x11_errors.hpp"
#include "zuv/testing/x11_typing.hpp"

namespace zuv::app::window_test {

using namespace std::chrono_literals;

inline constexpr const char* kMainTitle = "Zuv";

// An AT-SPI reference released with its holder.
struct Element {
  AtspiAccessible* node = nullptr;
  explicit Element(AtspiAccessible* n = nullptr) : node(n) {}
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  Element(Element&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
  Element& operator=(Element&& other) noexcept {
    std::swap(node, other.node);
    return *this;
  }
  ~Element() {
    if (node) g_object_unref(node);
  }
  explicit operator bool() const { return node != nullptr; }
};

inline bool has_state(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(node);
  if (set == nullptr) return false;
  const bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

// The deepest element under `node` that reports the keyboard focus (a new reference), or null.
inline AtspiAccessible* focused_within(AtspiAccessible* node, int depth = 0) {
  if (node == nullptr || depth > 60) return nullptr;
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    AtspiAccessible* found = focused_within(child, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return has_state(node, ATSPI_STATE_FOCUSED) ? static_cast<AtspiAccessible*>(g_object_ref(node)) : nullptr;
}

using zuv::testing::x_error_of;

// The program's environment on `session` under `home`: the accessibility bridge on, no cloud
// and no wake-model directory of the machine's own, and the sanitizer's suppressions.
inline std::map<std::string, std::string> program_environment(const zuv::testing::DesktopSession& session,
                                                              const std::filesystem::path& home) {
  auto env = session.environment(home);
  env.erase("NO_AT_BRIDGE");
  env.erase("ZUV_CLOUD_BASE_URL");
  env.erase("ZUV_WAKE_MODEL_DIR");
  if (!env.contains("LSAN_OPTIONS")) {
    env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" ZUV_DESKTOP_LSAN_SUPPRESSIONS;
  }
  return env;
}

// A display and a session bus of the suite's own, which this process reads too (the windows
// through X11, what they show through AT-SPI), and a fresh home for each test.
class SessionWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_bus()) return;
    setenv("DISPLAY", session_->display_name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address().c_str(), 1);
    unsetenv("NO_AT_BRIDGE");
    atspi_init();
    display_ = XOpenDisplay(session_->display_name().c_str());
  }

  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start): the window needs a display";
    if (!session_->has_bus()) GTEST_SKIP() << "dbus-daemon is not installed: the program needs a session bus";
    ASSERT_NE(display_, nullptr);
    home_ = std::make_unique<zuv::testing::TempHome>();
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline Display* display_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
};

class ProgramWindowTest : public ::testing::Test {
 protected:
  // One desktop for every suite of the process, made by the first and ended after the last:
  // libatspi keeps its bus connection for the life of the process.
  class DesktopEnd : public ::testing::Environment {
   public:
    void TearDown() override {
      if (display_) XCloseDisplay(display_);
      display_ = nullptr;
      delete desktop_;
      desktop_ = nullptr;
    }
  };

  static void SetUpTestSuite() {
    if (desktop_ != nullptr) return;
    desktop_ = new zuv::testing::DictationDesktop();
    ::testing::AddGlobalTestEnvironment(new DesktopEnd());
  }

  void SetUp() override {
    // Each test starts the program on a home of its own making: nothing of an earlier test's
    // program stays (the key ring does).
    for (const char* dir : {"data", "config", "cache"}) {
      std::error_code ignored;
      std::filesystem::remove_all(desktop_->home() / dir / "com.zuv.desktop", ignored);
    }
    if (!desktop_->missing().empty()) GTEST_SKIP() << desktop_->missing();
    if (!zuv::testing::find_program("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    ASSERT_EQ(desktop_->error(), "");
    ASSERT_EQ(desktop_->start_keyring(), "");
    if (display_ == nullptr) {
      atspi_init();
      display_ = XOpenDisplay(desktop_->session().display_name().c_str());
    }
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override { app_.reset(); }

  // Where the shell keeps the data of "com.zuv.desktop" under the home's XDG_DATA_HOME.
  std::filesystem::path data_dir() const { return desktop_->home() / "data" / "com.zuv.desktop"; }

  // The program's environment on the desktop; `cloud_base_url` empty for no cloud at all.
  std::map<std::string, std::string> environment(const std::string& cloud_base_url = "") const {
    auto env = program_environment(desktop_->session(), desktop_->home());
    if (!cloud_base_url.empty()) env["ZUV_CLOUD_BASE_URL"] = cloud_base_url;
    return env;
  }

  // Starts the test launcher with `arguments` and waits until the main window shows `shown`
  // (as a name or within a text), then gives that window the keyboard focus as a
  // window manager would.
  void launch(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
              const std::string& shown) {
    std::vector<std::string> command{ZUV_TEST_LAUNCHER_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    app_ = std::make_unique<zuv::testing::ChildProcess>(command, env);
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(zuv::testing::eventually([&] { return shows(shown); }, 90s))
        << "the window never showed \"" << shown << "\"; it shows:\n"
        << shown_text();
    ASSERT_NO_FATAL_FAILURE(focus_main_window());
  }

  void focus_main_window() {
    Window main = 0;
    for (const auto& [window, pid] : zuv::testing::toplevels_titled(display_, kMainTitle)) {
      if (pid == static_cast<unsigned long>(app_->pid()) && zuv::testing::is_viewable(display_, window)) main = window;
    }
    ASSERT_NE(main, 0u) << "the program maps no window titled " << kMainTitle;
    XRaiseWindow(display_, main);
    XSetInputFocus(display_, main, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(200ms);
  }

  // The first element of the main window with `role` (any role for ATSPI_ROLE_INVALID) and `name`.
  Element find(AtspiRole role, const std::string& name) {
    Element frame(zuv::testing::frame_of(app_->pid(), kMainTitle));
    return Element(frame ? zuv::testing::find_named(frame.node, role, name) : nullptr);
  }

  // Whether some element of the main window has a name or text containing `text`.
  bool shows(const std::string& text) { return shown_text().find(text) != std::string::npos; }

  bool eventually_shows(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return zuv::testing::eventually([&] { return shows(text); }, timeout);
  }

  // The names and texts of the main window, one per line, for failure messages and checks.
  std::string shown_text() {
    Element frame(zuv::testing::frame_of(app_->pid(), kMainTitle));
    if (!frame) return "<no window titled Zuv>";
    std::string out;
    collect(frame.node, out, 0);
    return out;
  }

  // The name of the element that has the keyboard focus ("" when none reports it).
  std::string focused_name() {
    Element frame(zuv::testing::frame_of(app_->pid(), kMainTitle));
    if (!frame) return "";
    Element focused(focused_within(frame.node));
    return focused ? zuv::testing::take(atspi_accessible_get_name(focused.node, nullptr)) : "";
  }

  // Presses `key` ("Tab", or "Shift_L+Tab" for Shift+Tab) until the element named `name` has
  // the keyboard focus (none when it has it already); at most `presses` times.
  void move_focus_to(const std::string& name, const std::string& key = "Tab", int presses = 12) {
    std::vector<std::string> chord;
    if (key.find('+') != std::string::npos) {
      chord = {key.substr(0, key.find('+')), key.substr(key.find('+') + 1)};
    } else {
      chord = {key};
    }
    std::string trail;
    if (focused_name() == name) return;
    for (int i = 0; i < presses; ++i) {
      ASSERT_TRUE(zuv::testing::press_chord(display_, chord));
      std::string now;
      const bool reached = zuv::testing::eventually(
          [&] {
            now = focused_name();
            return now == name;
          },
          400ms);
      if (reached) return;
      trail += "\n  " + now;
    }
    FAIL() << key << " never reached \"" << name << "\"; the focus went:" << trail << "\nthe window shows:\n"
           << shown_text();
  }

  void type(const std::string& text) { ASSERT_TRUE(zuv::testing::type_text(display_, text)) << text; }

  static void collect(AtspiAccessible* node, std::string& out, int depth) {
    if (node == nullptr || depth > 60) return;
    const std::string name = zuv::testing::take(atspi_accessible_get_name(node, nullptr));
    if (!name.empty()) out += name + "\n";
    // A container's text holds one object replacement character where each child sits.
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      std::string shown = zuv::testing::take(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
      for (auto at = shown.find("\xEF\xBF\xBC"); at != std::string::npos; at = shown.find("\xEF\xBF\xBC")) {
        shown.replace(at, 3, "\n");
      }
      if (shown.find_first_not_of(" \n") != std::string::npos && shown != name) out += shown + "\n";
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (child == nullptr) continue;
      collect(child, out, depth + 1);
      g_object_unref(child);
    }
  }

  static inline zuv::testing::DictationDesktop* desktop_ = nullptr;
  static inline Display* display_ = nullptr;
  std::unique_ptr<zuv::testing::ChildProcess> app_;
};

}  // namespace zuv::app::window_test
