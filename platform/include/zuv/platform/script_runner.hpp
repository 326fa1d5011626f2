// Running a small query script of the desktop's scripting service and collecting what it
// prints. A run either cannot start (an error with the backend's wording), or ends with an exit
// status and the bytes of its standard output; standard error is never collected.
//
// Linux has no scripting service. Its backend (make_linux_script_runner) recognises each known
// script by its exact text and answers it natively, with the same output contract; any other
// text is refused as a program that cannot be started would be. No child process is started.
// Tests use FakeScriptRunner (fake_script_runner.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

// What a finished run printed. The output may hold text of another application (a field's
// contents): it is overwritten with zeros when the value is dropped.
struct ScriptOutput {
  int exit_status = 0;
  std::string standard_output;  // raw bytes, not necessarily UTF-8

  ScriptOutput() = default;
  ScriptOutput(int status, std::string output) : exit_status(status), standard_output(std::move(output)) {}
  ScriptOutput(const ScriptOutput&) = default;
  ScriptOutput& operator=(const ScriptOutput&) = default;
  ScriptOutput(ScriptOutput&& other) noexcept;
  ScriptOutput& operator=(ScriptOutput&& other) noexcept;
  ~ScriptOutput();
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // Runs `script` to its end and waits for it. An error means the run could not be started or
  // waited for (its message is the backend's own text); a finished run is never an error,
  // whatever its exit status. Safe to call from several threads at once.
  virtual PlatformResult<ScriptOutput> run(std::string_view script) = 0;
};

// What the Linux backend answers natively for a script it recognises.
enum class NativeScript {
  // Three lines, each ending in a line feed: the identifier, the name and the title of the
  // active window's application. X11: the window of the root's _NET_ACTIVE_WINDOW, or (no
  // window manager sets it) the input-focus window climbed to its top-level. Identifier: its
  // _GTK_APPLICATION_ID, else the class of WM_CLASS. Name: the AT-SPI application name of its
  // _NET_WM_PID, else the instance of WM_CLASS. Title: _NET_WM_NAME, else WM_NAME (Latin-1
  // converted). A value that cannot be read (no such window, a window closing between reads)
  // is an empty line; line breaks inside a value become spaces. Exit status 0.
  FocusedWindow,
  // The text of the focused element, read through the accessibility bridge: nothing for a
  // secure (password) field or protected content, nothing for any role but "AXTextField",
  // "AXTextArea" and "AXComboBox"; else the selected text when not empty, else the whole
  // value. Printed with a final line feed, exit status 0. Without an accessibility backend the
  // run ends with exit status 1 and no output.
  FocusedText,
  // The message-composition records of the focused element and the elements around it, read
  // through the accessibility bridge: records ended by character 30, each of six fields
  // separated by character 31 (kind, role, title, description, identifier, value). First a
  // "focus" record of the focused element (its value never read), then, climbing at most 6
  // parents (the climb stops at a parent that cannot be read), a "near" record for each of the
  // first 32 children of each parent that is not the focused element. The description is
  // "AXDescription", then a space and "AXRoleDescription" when that is not empty. A value is
  // read only for "AXTextField" and "AXComboBox" children whose title, description and
  // identifier hold one of the words "to", "cc", "bcc", "recipient", "recipients" (any case).
  // A secure (password) element gives no record: a secure focus gives no "focus" record (its
  // neighbours' records still follow). No focused element: empty output. Exit status 0; without
  // an accessibility backend exit status 1.
  Composition,
};

struct LinuxScriptRunnerConfig {
  // Exact script text → its native answer. Texts that differ by one byte are not recognised.
  std::vector<std::pair<std::string, NativeScript>> scripts;
  // The most one run may take in total (X11 replies and accessibility calls together). A run
  // that does not finish in time fails like one that cannot start, with kScriptTimedOut.
  std::chrono::milliseconds time_limit{1000};
  // The X display; empty: the DISPLAY variable when the first focused-window query runs.
  std::string display_name;
  // The clock of the time limit; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Texts of the Linux backend's own errors ("{}": the query's name / the display / the limit).
inline constexpr std::string_view kScriptNotRecognised =
    "cannot start the script: this system has no scripting service and does not recognise it";
inline constexpr std::string_view kScriptTimedOut = "the {} query did not finish within {} ms";
inline constexpr std::string_view kScriptNoDisplay =
    "no X display to read the active window from: DISPLAY is not set (Wayland has no global active window)";
inline constexpr std::string_view kScriptDisplayFailed = "could not open the X display `{}`";
inline constexpr std::string_view kScriptDisplayLost = "the connection to the X display `{}` was lost";

std::unique_ptr<ScriptRunner> make_linux_script_runner(LinuxScriptRunnerConfig config);

}  // namespace zuv::platform
