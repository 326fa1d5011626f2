// One shortcut dictation into each kind of application a Linux user dictates into: the GTK test
// window, Chromium and Firefox ESR (a <textarea>, an <input> and a contenteditable editor), a Qt
// window (QLineEdit, QTextEdit), a VTE terminal and xterm, each on the test's own Xvfb desktop
// with its own session and accessibility buses.
//
// Each row records how the words travelled — the route the program takes into the focused field
// (a direct accessibility write, a verified paste, or neither because no field could be
// captured or validated), whether the read-back confirmed them, and the recovery text the user
// sees otherwise — and asserts the outcome measured for it, so a row that gets worse fails. The
// terminals run `cat -v` on a raw terminal: whatever keystroke reached the shell is written to
// a file, control characters as ^X, and the file must never hold one. Rows run with the
// session's accessibility switched on (as the program does) and, for the browsers, without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "zuv/platform/keyboard.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/whisper_model.hpp"

#include "dictation_suite.hpp"

// Last: X11's macros.
#include "zuv/testing/x11_focus.hpp"


namespace zuv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Route { Direct, Paste, Neither };
const char* route_name(Route r) { return r == Route::Direct ? "direct" : r == Route::Paste ? "paste" : "neither"; }

enum class App { GtkEntry, GtkNotes, Chromium, Firefox, Qt, Vte, Xterm };

struct Row {
  const char* name;
  App app;
  const char* field;  // the field the application focuses
  bool accessibility;  // the program switches the session's accessibility on
  Route route;         // measured
  bool confirmed;      // measured every time: the words arrived and the read-back confirmed them
};

// The program's key events, recording every paste keystroke it posts.
struct RecordingKeys final : platform::KeyEvents {
  explicit RecordingKeys(std::shared_ptr<platform::KeyEvents> keys) : inner(std::move(keys)) {}
  platform::PlatformResult<platform::PasteKeystroke> prepare_paste(platform::PasteChord chord) override {
    return inner->prepare_paste(chord);
  }
  platform::PlatformResult<void> post_paste(const platform::PasteKeystroke& keys, std::int32_t pid) override {
    posted.push_back(keys);
    return inner->post_paste(keys, pid);
  }
  std::shared_ptr<platform::KeyEvents> inner;
  std::vector<platform::PasteKeystroke> posted;  // read after the dictation has ended
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const fs::path kApps = fs::path(ZUV_SOURCE_DIR) / "testing" / "apps";

class ApplicationMatrixTest : public fixtures::DictationSuite<::testing::TestWithParam<Row>> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_desktop());
    if (IsSkipped()) return;
    work_ = desktop_->home() / GetParam().name;
    fs::create_directories(work_);
  }

  void TearDown() override {
    DictationSuite::TearDown();
    target_.reset();
  }

  // Starts the row's application with its field focused; empty on success.
  std::string start_target(const Row& row) {
    auto env = desktop_->session().environment(desktop_->home());
    std::vector<std::string> args;
    const std::string page = "file://" + (kApps / "fields.html").string() + "#" + row.field;
    switch (row.app) {
      case App::GtkEntry:
      case App::GtkNotes:
        return desktop_->focus_empty_field(row.field);
      case App::Chromium: {
        const auto chromium = zuv::testing::find_program("chromium");
        if (!chromium) return "skip: chromium is not installed";
        args = {*chromium, "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--password-store=basic", "--user-data-dir=" + (work_ / "chromium").string(), "--app=" + page};
        break;
      }
      case App::Firefox: {
        const auto firefox = zuv::testing::find_program("firefox-esr");
        if (!firefox) return "skip: firefox-esr is not installed";
        fs::create_directories(work_ / "firefox");
        args = {*firefox, "--no-remote", "--new-instance", "--profile", (work_ / "firefox").string(), page};
        break;
      }
      case App::Qt:
        args = {"/usr/bin/python3", (kApps / "qt_fields.py").string(), row.field};
        break;
      case App::Vte:
        args = {"/usr/bin/python3", (kApps / "vte_terminal.py").string(), "--", "/bin/sh", "-c", shell_echo()};
        break;
      case App::Xterm: {
        const auto xterm = zuv::testing::find_program("xterm");
        if (!xterm) return "skip: xterm is not installed";
        args = {*xterm, "-geometry", "80x20+0+0", "-e", "/bin/sh", "-c", shell_echo()};
        break;
      }
    }
    target_ = std::make_unique<zuv::testing::ChildProcess>(args, env, 1, true,
                                                           zuv::testing::SpawnOptions{.own_group = true, .quiet = true});
    if (!target_->started()) return "could not start " + args[0];
    // The application is ready once its top-level window shows; then it takes the focus, as a
    // window manager would give it to the window the user clicked.
    const auto focused = zuv::testing::focus_window_of(desktop_->session().display_name(), target_->pid(), 60s);
    if (!focused.empty()) return focused;
    // Give the toolkit time to move the focus to its field and to build its tree.
    std::this_thread::sleep_for(3s);
    return "";
  }

  // A raw terminal whose keystrokes `cat -v` writes to the echo file, control characters as ^X.
  std::string shell_echo() const {
    return "stty raw -echo; exec cat -v > '" + (work_ / "echo.txt").string() + "'";
  }
  std::string echoed() const {
    std::ifstream in(work_ / "echo.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path work_;
  std::unique_ptr<zuv::testing::ChildProcess> target_;
};

TEST_P(ApplicationMatrixTest, OneDictationTakesTheMeasuredRoute) {
  const Row row = GetParam();
  ASSERT_NO_FATAL_FAILURE(install_input());
  auto recorder = std::make_shared<RecordingKeys>(platform::key_events());
  ASSERT_NE(recorder->inner, nullptr);
  platform::set_key_events(recorder);
  // The program first: its start switches the session's accessibility on, which the
  // applications read when they start.
  ASSERT_NO_FATAL_FAILURE(
      launch(work_ / "com.zuv.desktop", zuv::testing::write_whisper_model(work_, {}), row.accessibility));
  ASSERT_EQ(app_->latest()["status"], "ready") << app_->latest()["statusDetail"];

  const std::string started = start_target(row);
  if (started.starts_with("skip: ")) GTEST_SKIP() << started;
  ASSERT_EQ(started, "");

  ASSERT_NO_FATAL_FAILURE(open_keyboard());
  ASSERT_NO_FATAL_FAILURE(dictate_holding_shortcut("hello there"));
  const bool done = app_->run_until(
      [&] {
        const nlohmann::json s = app_->last_emitted();
        // Back at ready, or asking for attention with the words kept.
        const std::string status = s.value("status", "");
        return (status == "ready" && s["transcripts"].is_array() && !s["transcripts"].empty()) ||
               (status == "needs_attention" && s["recoveryText"].is_string());
      },
      60s);
  const nlohmann::json s = app_->last_emitted();
  ASSERT_TRUE(done) << "status " << s.value("status", "?") << "; dictationError " << s["dictationError"].dump()
                    << "; " << s.dump().substr(0, 3000);
  const std::string words = s["recoveryText"].is_string() ? s["recoveryText"].get<std::string>()
                                                          : s["transcripts"][0].value("text", "");
  ASSERT_NE(words.find("ello"), std::string::npos) << words;

  const bool confirmed = s["recoveryText"].is_null() && s["dictationError"].is_null();
  // A paste keystroke posted means the paste route; words confirmed without one went in directly.
  const Route route = !recorder->posted.empty() ? Route::Paste : confirmed ? Route::Direct : Route::Neither;
  const std::string recovery = s["recoveryMessage"].is_string() ? s["recoveryMessage"].get<std::string>() : "";
  // The measured row, for the table in the README.
  std::cout << "[matrix] " << row.name << " | route " << route_name(route) << " | confirmed "
            << (confirmed ? "yes" : "no") << " | recovery \"" << recovery << "\"" << std::endl;

  // A row fails when it gets worse than measured: confirmed words that are no longer confirmed
  // or take another route, or a keystroke sent where none ever confirmed. Better is allowed.
  if (row.confirmed) {
    EXPECT_TRUE(confirmed) << "recovery: " << recovery;
    EXPECT_EQ(route_name(route), std::string(route_name(row.route)));
  } else if (!confirmed) {
    EXPECT_EQ(route_name(route), std::string(route_name(Route::Neither))) << "an unconfirmed keystroke went out";
  }
  if (!confirmed) {
    EXPECT_EQ(s["recoveryText"], words) << "the words are kept for the user to copy";
    EXPECT_FALSE(recovery.empty());
  }
  if (row.app == App::GtkEntry || row.app == App::GtkNotes) {
    const std::string text = desktop_->field_text(row.field);
    EXPECT_EQ(text.find("ello") != std::string::npos, confirmed) << text;
  }
  if (row.app == App::Vte || row.app == App::Xterm) {
    app_->pump(500ms);
    const std::string got = echoed();
    EXPECT_EQ(got.find('^'), std::string::npos) << "a control character reached the shell: " << got;
    for (const auto& keys : recorder->posted) EXPECT_NE(keys.shift, 0u) << "a terminal got Control+V";
    if (confirmed) {
      EXPECT_NE(got.find("ello"), std::string::npos) << got;
    }
  }
}

// clang-format off
const Row kRows[] = {
  // Rows whose outcome varied between runs hold the outcome every run reached; the README
  // has the counts.
  {"gtk_entry",            App::GtkEntry, "entry",    true,  Route::Direct,  true},
  {"gtk_text_view",        App::GtkNotes, "notes",    true,  Route::Direct,  true},
  {"chromium_textarea",    App::Chromium, "textarea", true,  Route::Neither, false},
  {"chromium_input",       App::Chromium, "input",    true,  Route::Neither, false},
  {"chromium_editor",      App::Chromium, "editor",   true,  Route::Neither, false},
  {"chromium_textarea_off",App::Chromium, "textarea", false, Route::Neither, false},
  {"firefox_textarea",     App::Firefox,  "textarea", true,  Route::Neither, false},
  {"firefox_input",        App::Firefox,  "input",    true,  Route::Neither, false},
  {"firefox_editor",       App::Firefox,  "editor",   true,  Route::Neither, false},
  {"firefox_textarea_off", App::Firefox,  "textarea", false, Route::Neither, false},
  {"qt_line_edit",         App::Qt,       "line",     true,  Route::Neither, false},
  {"qt_text_edit",         App::Qt,       "text",     true,  Route::Neither, false},
  {"vte_terminal",         App::Vte,      "terminal", true,  Route::Neither, false},
  {"xterm",                App::Xterm,    "terminal", true,  Route::Neither, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, ApplicationMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::app
