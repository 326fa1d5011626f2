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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zuv/testing/whisper_model.hpp"

#include "dictation_suite.hpp"

// Sanitizer builds: libatspi keeps the pending D-Bus calls of answers that came too late until
// the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ShortcutDictationTest : public fixtures::DictationSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_entry());
    if (IsSkipped()) return;
    const fs::path data_dir =
        desktop_->home() / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "com.zuv.desktop";
    fs::create_directories(data_dir);
    ASSERT_NO_FATAL_FAILURE(launch(data_dir, zuv::testing::write_whisper_model(data_dir, {})));
    ASSERT_EQ(latest()["account"]["authenticated"], true);
    ASSERT_EQ(latest()["status"], "ready") << latest()["statusDetail"];
    ASSERT_EQ(latest()["capabilities"]["globalShortcutAvailable"], true);
  }

  nlohmann::json latest() { return app_->latest(); }
  nlohmann::json last_emitted() { return app_->last_emitted(); }
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return app_->run_until(done, timeout);
  }
  bool status_is(const char* status) { return app_->status_is(status); }

  std::string entry_text() { return desktop_->field_text("entry"); }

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
};

TEST_F(ShortcutDictationTest, HoldingTheShortcutWhileSpeakingInsertsTheWordsIntoTheFocusedField) {
  ASSERT_NO_FATAL_FAILURE(dictate_holding_shortcut("hello there"));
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
      app_->shell().invoke("zuv_command", R"({"request":{"action":"dictation.start","payload":{"source":"ui"}}})");
  ASSERT_TRUE(started && started->ok) << (started ? std::string(started->json.view()) : "no reply");
  ASSERT_TRUE(run_until([&] { return status_is("listening"); }, 30s))
      << "never listening: " << last_emitted().value("statusDetail", "");
  speak("hello there");
  auto stopped = app_->shell().invoke("zuv_command", R"({"request":{"action":"dictation.stop","payload":{}}})");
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
