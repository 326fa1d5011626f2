// A suite of whole dictations on one desktop of the test's own (Xvfb, the AT-SPI bus, PortAudio
// on a PulseAudio null sink, the GTK test window): the desktop made for the suite, the X11 input
// the verified paste uses, a keyboard that types the shortcut, and the program started through
// its own start-up. Shared by the tests that dictate through the shortcut.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/dictation_desktop.hpp"

namespace zuv::app::fixtures {

template <class Base = ::testing::Test>
class DictationSuite : public Base {
 protected:
  // One desktop for the suite: libatspi keeps its bus connection for the life of the process.
  static void SetUpTestSuite() { desktop_ = new zuv::testing::DictationDesktop(ZUV_TEST_WINDOW_EXECUTABLE); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void TearDown() override {
    app_.reset();
    input_.reset();
  }

  // Skips where this machine cannot run a dictation; fails where the desktop did not start.
  // Callers return when the test is skipped or has failed.
  void open_desktop() {
    if (!desktop_->missing().empty()) GTEST_SKIP() << desktop_->missing();
    ASSERT_EQ(desktop_->error(), "");
  }

  // The verified paste's clipboard and keystrokes, on this desktop.
  void install_input() {
    auto input = zuv::testing::X11Input::install(desktop_->session().display_name());
    ASSERT_TRUE(input) << input.error();
    input_.emplace(std::move(*input));
  }

  // A keyboard of its own for the shortcut.
  void open_keyboard() {
    keyboard_.emplace(desktop_->session().display_name());
    ASSERT_TRUE(keyboard_->open());
  }

  // The test window's empty entry focused, the keyboard and the X11 input ready.
  void prepare_entry() {
    ASSERT_NO_FATAL_FAILURE(open_desktop());
    if (this->IsSkipped()) return;
    ASSERT_EQ(desktop_->focus_empty_field("entry"), "");
    ASSERT_NO_FATAL_FAILURE(open_keyboard());
    ASSERT_NO_FATAL_FAILURE(install_input());
  }

  // The program started on `data_dir` (created) with the whisper model `model`.
  void launch(const std::filesystem::path& data_dir, const std::filesystem::path& model,
              bool session_accessibility = true) {
    auto app = zuv::testing::DictationApp::launch({.data_dir = data_dir,
                                                   .model = model,
                                                   .display = desktop_->session().display_name(),
                                                   .session_accessibility = session_accessibility});
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
  }

  // Speech played into the sink the program records from; returns once it has been played.
  void speak(const std::string& text) {
    using namespace std::chrono_literals;
    const std::filesystem::path wav = audio_.speech_wav(text, 0.0, 0.3, 0.5);
    ASSERT_EQ(desktop_->play(wav, [&] { app_->pump(50ms); }), "");
  }

  // Holds the shortcut until the program listens, speaks `text` and lets the shortcut go.
  void dictate_holding_shortcut(const std::string& text) {
    using namespace std::chrono_literals;
    keyboard_->hold_shortcut();
    ASSERT_TRUE(app_->run_until([&] { return app_->status_is("listening"); }, 30s))
        << "never listening: " << app_->last_emitted().value("statusDetail", "") << " "
        << app_->last_emitted()["dictationError"];
    ASSERT_NO_FATAL_FAILURE(speak(text));
    keyboard_->release_shortcut();
  }

  static inline zuv::testing::DictationDesktop* desktop_ = nullptr;
  zuv::testing::AudioFixtures audio_;
  std::optional<zuv::testing::ShortcutKeyboard> keyboard_;
  std::optional<zuv::testing::X11Input> input_;
  std::unique_ptr<zuv::testing::DictationApp> app_;
};

}  // namespace zuv::app::fixtures
