// One dictation from the microphone to another application's text field: espeak-ng speech
// played by the fake microphone, the generated whisper model that always hears its one word,
// and insert_observed on the real backends (AT-SPI, X11 clipboard and XTest) into the entry of
// the GTK test window under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zuv/app/dictation/dictation_worker.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/dictation_desktop.hpp"
#include "zuv/testing/test_window.hpp"
#include "zuv/testing/whisper_model.hpp"

#include "zuv/testing/eventually.hpp"
#include "zuv/testing/test_window_suite.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;

using zuv::testing::eventually;

class DictationDeliveryTest : public zuv::testing::TestWindowSuite<> {
 protected:
  void SetUp() override {
    TestWindowSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!zuv::testing::audio_tools_available()) GTEST_SKIP() << zuv::testing::kAudioToolsMissing;
    auto input = zuv::testing::X11Input::install(session_->display_name());
    ASSERT_TRUE(input.has_value()) << input.error();
    input_.emplace(std::move(*input));
  }

  void TearDown() override { input_.reset(); }

  // The focused field as the start captures it, once AT-SPI shows the caret there.
  static std::optional<SystemInsertionTarget> capture(long caret) {
    std::optional<SystemInsertionTarget> captured;
    eventually(
        [&] {
          auto target = SystemInsertionTarget::capture_for_dictation(false);
          if (!target || !*target || (*target)->selection != SelectionRange{caret, 0} ||
              !(*target)->safety_verified || (*target)->route == EditorRoute::unknown) {
            return false;
          }
          captured = std::move(*target);
          return true;
        },
        10s);
    return captured;
  }

  std::optional<zuv::testing::X11Input> input_;  // the verified paste's X11 sources
};

TEST_F(DictationDeliveryTest, SpokenWordsReachTheEntryAtTheCaret) {
  zuv::testing::AudioFixtures fixtures;
  auto audio = std::make_shared<platform::FakeAudioInput>();
  audio->set_devices({{.id = "mic", .name = "Test microphone"}});
  audio->set_default_device("mic");
  audio->set_playback({.samples = fixtures.speech("please write this down", 0.0, 0.3, 0.5), .block_frames = 320});
  const auto model = zuv::testing::write_whisper_model(home_->path(), {.word = " dictated"});

  ASSERT_TRUE(window_->focus("entry"));
  ASSERT_TRUE(window_->set_text("entry", "Notes: "));
  ASSERT_TRUE(window_->select("entry", 7, 7));
  auto target = capture(7);
  ASSERT_TRUE(target.has_value()) << "the entry was not captured";

  DictationRequest request;
  request.settings.language_id = "en";
  request.destination = DictationDestination{DictationDestination::Kind::Normal};
  request.focused_application = FocusedApplication{std::nullopt, "zuv_test_window", std::nullopt};
  request.runtime_dir = home_->path();
  request.personalization_ticket = LearningTicket(std::make_shared<std::atomic<bool>>(true), "account");
  request.scope_ticket = LearningTicket(std::make_shared<std::atomic<bool>>(true), "account");
  request.target = std::move(target);
  request.model_path = model;
  request.audio_input = audio;
  request.input_device_id = "mic";
  request.app_adaptation = [] { return std::optional<bool>(true); };

  DictationHost host;
  auto control = host.begin();
  ASSERT_TRUE(control.has_value());
  std::atomic<bool> done{false};
  // The user lets go of the shortcut once the sentence has been spoken.
  std::thread user([&] {
    while (!done.load()) {
      if ((*control)->phase() == DictationPhase::Capturing && audio->wait_until_played(20ms)) {
        (*control)->stop();
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  DictationCallbacks callbacks;
  DictationResult result = run(host, *control, std::move(request), callbacks);
  done = true;
  user.join();

  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto* delivered = std::get_if<DictationOutcome::Delivered>(&result->value);
  ASSERT_NE(delivered, nullptr) << "outcome " << result->value.index();
  EXPECT_EQ(delivered->application, "zuv_test_window");
  EXPECT_GE(delivered->duration_seconds, 1u);
  std::string lowered = delivered->text;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lowered.rfind("dictated", 0), 0u) << delivered->text;

  const auto report = window_->report("entry");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->text, "Notes: " + delivered->text);
  EXPECT_EQ(report->caret, static_cast<long>(7 + delivered->text.size()));
}

}  // namespace
}  // namespace zuv::app
