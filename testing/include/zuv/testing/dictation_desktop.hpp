// A real desktop for whole dictations, and the program started on it (library
// zuv_dictation_desktop). The desktop: an Xvfb display and a session bus of its own with the
// AT-SPI bus, a private PulseAudio server whose null sink's monitor is what PortAudio records,
// the AT-SPI accessibility backend of this process, and the GTK test window. The program: its own
// start-up, commands and threads in a headless shell, with PortAudio, the X11 global shortcut, a
// generated whisper model installed where start-up finds the pinned speech-model profile, and a
// signed-in account whose set-up is complete.
//
//   static DictationDesktop* desktop = new DictationDesktop(ZUV_TEST_WINDOW_EXECUTABLE);
//   if (!desktop->missing().empty()) skip(desktop->missing());
//   ASSERT_EQ(desktop->error(), "");
//   ASSERT_EQ(desktop->focus_empty_field("entry"), "");
//   auto input = X11Input::install(desktop->session().display_name());   // clipboard, keystrokes
//   auto app = DictationApp::launch({.data_dir = …, .model = …, .display = …});
//   ShortcutKeyboard keyboard(display);  keyboard.hold_shortcut();
//   desktop->play(wav, [&] { app->pump(50ms); });  keyboard.release_shortcut();
//
// libatspi keeps its bus connection for the life of the process: one desktop per process.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/app/core/app_state.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/pulse_server.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv::testing {

class DictationDesktop {
 public:
  explicit DictationDesktop(const std::filesystem::path& test_window_executable);
  // A desktop for the real program's own windows, read from outside: no test window, and no
  // accessibility backend in this process (the test reads AT-SPI itself, on its own thread).
  DictationDesktop();
  ~DictationDesktop();
  DictationDesktop(const DictationDesktop&) = delete;
  DictationDesktop& operator=(const DictationDesktop&) = delete;

  // Why this machine cannot run a dictation here (a tool that is not installed, no display, no
  // accessibility bus); empty when it can.
  const std::string& missing() const { return missing_; }
  // What did not start although it is installed (PulseAudio, the test window); empty when
  // everything runs.
  const std::string& error() const { return error_; }

  DesktopSession& session() { return *session_; }
  PulseServer& pulse() { return *pulse_; }
  TestWindow& window() { return *window_; }  // not on a desktop for the program's own windows
  const std::filesystem::path& home() const { return home_->path(); }

  // Empties the window's `field` and focuses it, then waits until AT-SPI reports it focused with
  // a known editor route, as a user would see the caret before speaking (the first answers of a
  // freshly started window can be late). Empty on success, else what failed.
  std::string focus_empty_field(const std::string& field);
  // Plays the WAV file into the sink the program records from; `meanwhile` runs in between
  // (the program's main loop, so emitted snapshots and window work go on). Empty once it has
  // been played, else what failed.
  std::string play(const std::filesystem::path& wav, const std::function<void()>& meanwhile);
  // The window's own report of the field's text.
  std::string field_text(const std::string& field);

  // Starts the desktop's key ring: gnome-keyring-daemon's Secret Service on the session bus,
  // unlocked with a throw-away password, its files under home(). This process and the programs
  // started on the desktop then share the protected state's key as a user's programs share the
  // user's key ring. Empty once the service answers on the bus (or already did), else what failed.
  std::string start_keyring();

 private:
  std::string missing_;
  std::string error_;
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<PulseServer> pulse_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<TestWindow> window_;
  std::unique_ptr<ChildProcess> keyring_;
  bool backend_installed_ = false;

  void start();  // the session, PulseAudio and the home
};

// Installs a copy of the generated whisper model `model` where start-up looks for the pinned
// speech-model profile's model under the program's data directory `data_dir`; returns the
// installed file, for the profile made for it.
std::expected<std::filesystem::path, std::string> install_speech_model(const std::filesystem::path& data_dir,
                                                                       const std::filesystem::path& model);

// Writes, with the application library's own protected-state writer sealed by `key_store`'s
// key, a state whose account "ada@example.com" is signed in and whose set-up is complete (or,
// with `setup_step`, still open at that step: "language", "shortcut", …), where the program
// reads it in `data_dir`. Empty on success, else what failed.
std::string plant_signed_in_state(const std::filesystem::path& data_dir, const app::StateKeyStore& key_store,
                                  const std::optional<std::string>& setup_step = std::nullopt);

// The X11 clipboard, keystrokes, modifier state and keyboard layout of a display installed as
// this process's platform sources (the verified paste uses them); removed with the object.
class X11Input {
 public:
  static std::expected<X11Input, std::string> install(const std::string& display);
  ~X11Input();
  X11Input(X11Input&& other) noexcept : installed_(std::exchange(other.installed_, false)) {}
  X11Input& operator=(X11Input&&) = delete;

 private:
  X11Input() = default;
  bool installed_ = true;
};

// A second X client that holds and lets go of keys through XTest, as a user's keyboard does.
class ShortcutKeyboard {
 public:
  explicit ShortcutKeyboard(const std::string& display);
  ~ShortcutKeyboard();
  ShortcutKeyboard(const ShortcutKeyboard&) = delete;
  ShortcutKeyboard& operator=(const ShortcutKeyboard&) = delete;
  bool open() const { return display_ != nullptr; }
  // The default shortcut, ["⌘", "Shift", "Space"]: Super, Shift and Space, in that order.
  void hold_shortcut();
  // Its keys let go in the opposite order.
  void release_shortcut();

 private:
  void* display_;  // Display*: Xlib's macros stay out of the includers
};

struct DictationAppOptions {
  std::filesystem::path data_dir;  // the program's data directory (created)
  std::filesystem::path model;     // a generated whisper model file, copied into the model store
  std::string display;             // the X display of the global shortcut
  bool session_accessibility = true;  // the program switches the session's accessibility on
};

// The program started through its own start-up, on PortAudio, the X11 global shortcut and no
// cloud, with a signed-in account whose set-up is complete.
class DictationApp {
 public:
  static std::expected<std::unique_ptr<DictationApp>, std::string> launch(const DictationAppOptions& options);
  ~DictationApp();
  DictationApp(const DictationApp&) = delete;
  DictationApp& operator=(const DictationApp&) = delete;

  shell::HeadlessShell& shell() { return *shell_; }
  // The snapshot as the program would show it now.
  nlohmann::json latest();
  // The last snapshot the program emitted.
  nlohmann::json last_emitted();
  bool status_is(const char* status) { return last_emitted().value("status", "") == status; }
  // Runs the program's main loop (the shortcut handler, window work) until `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return shell_->run_until(done, timeout);
  }
  // Runs the main loop for `duration`.
  void pump(std::chrono::milliseconds duration) { shell_->run_until([] { return false; }, duration); }

 private:
  DictationApp() = default;
  std::optional<shell::HeadlessShell> shell_;
};

}  // namespace zuv::testing
