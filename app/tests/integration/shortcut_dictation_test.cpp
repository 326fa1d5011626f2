// A whole dictation through the program's own start-up, commands and threads, with the real
// desktop around it: an Xvfb display and a session bus of the test's own, the X11 global
// shortcut backend, PortAudio recording the monitor of a PulseAudio null sink that espeak-ng
// speech is played into, a generated whisper model installed where start-up finds the pinned
// speech-model profile, AT-SPI and the X11 clipboard for the insertion, and the GTK test window
// whose entry has the focus. XTest types the shortcut; the window reports what arrived at its
// caret, and the emitted snapshots show the History entry and the status back at "ready".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "models/model_profile_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/platform/keyboard.hpp"
#include "zuv/platform/global_shortcut.hpp"
#include "zuv/shell/context.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/pulse_server.hpp"
#include "zuv/testing/test_window.hpp"
#include "zuv/testing/whisper_model.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Sanitizer builds: libatspi keeps the pending D-Bus calls of answers that came too late until
// the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct FixedKeyStore {
  Result<LocalStateKey> load_or_create_key() const {
    std::array<std::uint8_t, LocalStateKey::kSize> bytes{};
    bytes.fill(0x3C);
    return LocalStateKey(bytes);
  }
};

// A second X client that holds and lets go of keys through XTest, as a user's keyboard does.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool open() const { return display_ != nullptr; }
  void down(KeySym key) { send(key, True); }
  void up(KeySym key) { send(key, False); }
  // The default shortcut, ["⌘", "Shift", "Space"]: Super, Shift and Space.
  void hold_shortcut() {
    down(XK_Super_L);
    down(XK_Shift_L);
    down(XK_space);
  }
  void release_shortcut() {
    up(XK_space);
    up(XK_Shift_L);
    up(XK_Super_L);
  }

 private:
  void send(KeySym key, Bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), press, CurrentTime);
    XSync(display_, False);
  }
  Display* display_;
};

class ShortcutDictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"}) {
      if (!zuv::testing::on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!session_.has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_.has_accessibility_bus()) GTEST_SKIP() << "no session bus with the AT-SPI bus launcher";
    session_.join();
    ASSERT_EQ(pulse_.start(), "");
    pulse_.join();
    // This executable links GTK but never runs its main loop: libatspi gets a thread of its own.
    platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
    // The verified paste's clipboard and keystrokes, on this desktop.
    const std::string display = session_.display_name();
    auto clipboard = platform::make_x11_clipboard(display);
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    auto keys = platform::make_x11_key_events(display);
    ASSERT_TRUE(keys) << keys.error().message;
    auto modifiers = platform::make_x11_modifier_source(display);
    ASSERT_TRUE(modifiers) << modifiers.error().message;
    auto layout = platform::make_x11_keyboard_layout_source(display);
    ASSERT_TRUE(layout) << layout.error().message;
    platform::set_general_clipboard(*clipboard);
    platform::set_key_events(*keys);
    platform::set_modifier_source(*modifiers);
    platform::set_keyboard_layout_source(*layout);

    window_.emplace(ZUV_TEST_WINDOW_EXECUTABLE, session_.environment(home_.path()));
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
    ASSERT_TRUE(window_->focus("entry"));
    keyboard_.emplace(session_.display_name());
    ASSERT_TRUE(keyboard_->open());

    // Start-up finds the generated model under the pinned profile's store root.
    data_dir_ = home_.path() / "data" / "com.zuv.desktop";
    const fs::path model_dir = data_dir_ / "models" / "website-test-turbo-beta" / "whisper-large-v3-turbo-q5_0" / "1";
    fs::create_directories(model_dir);
    const fs::path generated = zuv::testing::write_whisper_model(home_.path(), {});
    fs::copy_file(generated, model_dir / "model.bin");
    // A signed-in account whose set-up is complete.
    SecureState secure = SecureState::create();
    StoredSession session;
    session.token = SecretString(std::string("session-token-of-the-test"));
    session.expires_at = "2099-01-01T00:00:00Z";
    session.account.id = "acct-e2e";
    session.account.email = "ada@example.com";
    session.account.email_verified = true;
    secure.session = std::move(session);
    secure.onboarding_complete = true;
    ASSERT_TRUE(AppSecureStateStore(data_dir_ / kSecureStateFileName, StateKeyStore(FixedKeyStore{})).save(secure));

    StartupPlatform platform{.key_store = StateKeyStore(FixedKeyStore{}),
                             .audio = platform::make_portaudio_input(),
                             .model_profile = model_fixtures::profile_for_file(model_dir / "model.bin")};
    platform.cloud_factory = [] { return std::expected<CloudClient, std::string>(std::unexpected("no cloud")); };

    shell::HeadlessOptions options;
    options.app_data_dir = data_dir_;
    options.global_shortcut = platform::make_x11_global_shortcut(session_.display_name());
    shell_.emplace(shell::build_context(), std::move(options));
    register_add_ons(*shell_);
    register_commands(*shell_);
    shell_->run([&](shell::Shell& s) { set_up(s, platform); });
    ASSERT_EQ(latest()["account"]["authenticated"], true);
    ASSERT_EQ(latest()["status"], "ready") << latest()["statusDetail"];
    ASSERT_EQ(latest()["capabilities"]["globalShortcutAvailable"], true);
  }

  void TearDown() override {
    shell_.reset();
    platform::set_keyboard_layout_source(nullptr);
    platform::set_modifier_source(nullptr);
    platform::set_key_events(nullptr);
    platform::set_general_clipboard(nullptr);
    platform::set_accessibility_backend(nullptr);
  }

  // The snapshot as the program would show it now.
  nlohmann::json latest() {
    auto reply = shell_->invoke("get_app_snapshot");
    if (!reply || !reply->ok) return nlohmann::json::object();
    return nlohmann::json::parse(reply->json.view());
  }
  // The last snapshot the program emitted.
  nlohmann::json last_emitted() {
    const auto events = shell_->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->event == kSnapshotEvent) return nlohmann::json::parse(it->payload);
    }
    return nlohmann::json::object();
  }
  // Runs the program's main loop (the shortcut handler, window work) until `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return shell_->run_until(done, timeout);
  }
  bool status_is(const char* status) { return last_emitted().value("status", "") == status; }

  // Speech played into the sink the program records from; returns once it has been played.
  void speak(const std::string& text) {
    const fs::path wav = audio_.speech_wav(text, 0.0, 0.3, 0.5);
    const pid_t player =
        zuv::testing::spawn({"paplay", "--device=zuv_sink", wav.string()}, pulse_.env(), pulse_.dir() / "paplay.log");
    ASSERT_GT(player, 0);
    // The main loop keeps running meanwhile: emitted snapshots and window work go on.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (waitpid(player, &status, WNOHANG) != player) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "paplay did not finish";
      shell_->run_until([] { return false; }, 50ms);
    }
  }

  std::string entry_text() {
    auto field = window_->report("entry");
    return field ? field->text : std::string("<no report>");
  }

  // The dictation's words reached the entry, History holds them, and the status is back at ready.
  void expect_inserted_and_recorded() {
    const bool done = run_until(
        [&] {
          const nlohmann::json s = last_emitted();
          return s.value("status", "") == "ready" && s["transcripts"].is_array() && !s["transcripts"].empty();
        },
        60s);
    const nlohmann::json s = last_emitted();
    ASSERT_TRUE(done) << "status " << s.value("status", "?") << ": " << s.value("statusDetail", "")
                      << "; dictationError " << s["dictationError"].dump() << "; recovery "
                      << s["recoveryMessage"].dump();
    EXPECT_EQ(s["dictationError"], nullptr);
    EXPECT_EQ(s["recoveryText"], nullptr) << s["recoveryMessage"];
    const std::string recorded = s["transcripts"][0].value("text", "");
    EXPECT_NE(recorded.find("ello"), std::string::npos) << recorded;
    std::string text;
    const bool arrived = run_until(
        [&] {
          text = entry_text();
          return text.find("ello") != std::string::npos;
        },
        10s);
    EXPECT_TRUE(arrived) << "the entry holds \"" << text << "\"";
  }

  zuv::testing::DesktopSession session_;
  zuv::testing::TempHome home_;
  zuv::testing::PulseServer pulse_;
  zuv::testing::AudioFixtures audio_;
  std::optional<zuv::testing::TestWindow> window_;
  std::optional<Keyboard> keyboard_;
  fs::path data_dir_;
  std::optional<shell::HeadlessShell> shell_;
};

TEST_F(ShortcutDictationTest, HoldingTheShortcutWhileSpeakingInsertsTheWordsIntoTheFocusedField) {
  keyboard_->hold_shortcut();
  ASSERT_TRUE(run_until([&] { return status_is("listening"); }, 30s))
      << "never listening: " << last_emitted().value("statusDetail", "") << " " << last_emitted()["dictationError"];
  speak("hello there");
  keyboard_->release_shortcut();
  expect_inserted_and_recorded();
}

TEST_F(ShortcutDictationTest, ATapStartsAndASecondTapStops) {
  keyboard_->hold_shortcut();
  keyboard_->release_shortcut();
  ASSERT_TRUE(run_until([&] { return status_is("listening"); }, 30s))
      << "never listening: " << last_emitted().value("statusDetail", "") << " " << last_emitted()["dictationError"];
  speak("hello there");
  keyboard_->hold_shortcut();
  keyboard_->release_shortcut();
  expect_inserted_and_recorded();
}

TEST_F(ShortcutDictationTest, AStartFromTheWindowWritesIntoTheDraft) {
  const std::string before = entry_text();
  auto started =
      shell_->invoke("zuv_command", R"({"request":{"action":"dictation.start","payload":{"source":"ui"}}})");
  ASSERT_TRUE(started && started->ok) << (started ? std::string(started->json.view()) : "no reply");
  ASSERT_TRUE(run_until([&] { return status_is("listening"); }, 30s))
      << "never listening: " << last_emitted().value("statusDetail", "");
  speak("hello there");
  auto stopped = shell_->invoke("zuv_command", R"({"request":{"action":"dictation.stop","payload":{}}})");
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? std::string(stopped->json.view()) : "no reply");
  const bool done = run_until(
      [&] {
        const nlohmann::json s = last_emitted();
        return s.value("status", "") == "ready" && s["currentDraftId"].is_string();
      },
      60s);
  const nlohmann::json s = last_emitted();
  ASSERT_TRUE(done) << "status " << s.value("status", "?") << "; dictationError " << s["dictationError"].dump();
  const std::string draft = s["currentDraftId"].get<std::string>();
  std::string text;
  for (const auto& entry : s["transcripts"]) {
    if (entry.value("id", "") == draft) text = entry.value("text", "");
  }
  EXPECT_NE(text.find("ello"), std::string::npos) << s["transcripts"].dump();
  EXPECT_EQ(entry_text(), before) << "a window start writes into no other application";
}

}  // namespace
}  // namespace zuv::app
