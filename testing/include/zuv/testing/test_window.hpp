// The GTK test window (testing/window/test_window.cpp) as a child process on a DesktopSession:
// real text fields for accessibility tests, whose contents and carets the window reports
// itself. Fields: "entry", "notes", "password", "readonly", "button" and "web" (a <textarea> in a
// WebKit view, reported in the page's UTF-16 units); a message being composed: "to" (named
// "To", holding kTestWindowMessageTo), "subject" (named "Subject") and "body" (a text view named
// "Message body").
//
//   TestWindow window(ZUV_TEST_WINDOW_EXECUTABLE, session.environment(home.path()));
//   if (!window.ready()) FAIL();
//   window.focus("entry");
//   window.set_text("entry", "hello");
//   auto state = window.report("entry");   // text, caret, selection in characters
//
// Header-only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/line_escape.hpp"

namespace zuv::testing {

// What the window reports about itself as an application.
inline constexpr const char* kTestWindowApplicationId = "com.zuv.testwindow";
inline constexpr const char* kTestWindowApplicationName = "zuv_test_window";  // the program's name
inline constexpr const char* kTestWindowInstance = "zuv-test-window";         // WM_CLASS
inline constexpr const char* kTestWindowClass = "ZuvTestWindow";
inline constexpr const char* kTestWindowTitle = "Zuv test window";
// What the composition layout's "To" entry holds at start.
inline constexpr const char* kTestWindowMessageTo = "Maria Lopez <Maria.Lopez@example.com>";

class TestWindow {
 public:
  struct Field {
    std::string text;
    long caret = -1;
    long selection_start = -1;
    long selection_end = -1;
  };

  // `detached`: the window is not a descendant of this process (a shell starts it and exits),
  // as any other application on the desktop; otherwise it is our child.
  TestWindow(const std::string& executable, std::map<std::string, std::string> environment,
             bool detached = true)
      : process_(detached ? std::vector<std::string>{"/bin/sh", "-c", kDetach, executable}
                          : std::vector<std::string>{executable},
                 with_bridge(std::move(environment)), 1, true) {
    if (!process_.started()) return;
    if (detached) {
      const auto pid = process_.line(std::chrono::seconds(10));
      if (!pid) return;
      pid_ = static_cast<pid_t>(std::stol(*pid));
    } else {
      pid_ = process_.pid();
    }
    ready_ = process_.line(std::chrono::seconds(30)) == "ready";
  }

  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (pid_ > 0 && !killed_) ::kill(pid_, SIGTERM);
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  bool focus(const std::string& field) { return ask("focus " + field) == "focused " + field; }
  bool set_text(const std::string& field, const std::string& text) {
    return ask("set " + field + " " + escape_line(text)) == "set";
  }
  bool select(const std::string& field, long start, long end) {
    return ask("select " + field + " " + std::to_string(start) + " " + std::to_string(end)) ==
           "selected";
  }
  std::optional<Field> report(const std::string& field) {
    if (!process_.send("report " + field)) return std::nullopt;
    auto lines = process_.report("end", std::chrono::seconds(10));
    if (!lines.contains("end")) return std::nullopt;
    Field out;
    out.text = unescape_line(lines["text"]);
    out.caret = std::stol(lines["caret"]);
    const std::string selection = lines["selection"];
    out.selection_start = std::stol(selection.substr(0, selection.find(' ')));
    out.selection_end = std::stol(selection.substr(selection.find(' ') + 1));
    return out;
  }
  // Blocks the window's main loop for `ms` milliseconds; true once it has begun.
  bool stall(long ms) { return ask("stall " + std::to_string(ms)) == "stalling"; }
  // Ends the window at once (SIGKILL), as a crash would.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    killed_ = true;
    process_.kill_now();
  }

 private:
  static std::map<std::string, std::string> with_bridge(std::map<std::string, std::string> env) {
    env.erase("NO_AT_BRIDGE");  // GTK exposes its widgets only with the bridge loaded
    return env;
  }

  std::optional<std::string> ask(const std::string& command) {
    if (!process_.send(command)) return std::nullopt;
    return process_.line(std::chrono::seconds(10));
  }

  // Keeps the pipe of standard input on descriptor 3, because the shell gives a background job
  // /dev/null as input; prints the window's pid and exits.
  static constexpr const char* kDetach = "exec 3<&0; \"$0\" <&3 3<&- & echo $!";

  ChildProcess process_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool killed_ = false;
};

}  // namespace zuv::testing
