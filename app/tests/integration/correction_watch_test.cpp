// A dictation's misheard word corrected by the user in the field it was inserted into, and
// learned: the program's own start-up and threads on a desktop of the test's own (Xvfb, the
// AT-SPI bus, PortAudio on a PulseAudio null sink, the GTK test window), a generated whisper
// model that always hears "recieve", the word retyped through XTest after the insertion, and the
// correction found in the account's personal learning once the watch has seen it settle.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zuv/testing/whisper_model.hpp"

#include "dictation_suite.hpp"
// Last: X11's macros.
#include "zuv/testing/x11_typing.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class CorrectionWatchDesktopTest : public fixtures::DictationSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_entry());
    if (IsSkipped()) return;
    typist_ = XOpenDisplay(desktop_->session().display_name().c_str());
    ASSERT_NE(typist_, nullptr);

    const fs::path data_dir = desktop_->home() / "correction" / "com.zuv.desktop";
    fs::create_directories(data_dir);
    ASSERT_NO_FATAL_FAILURE(launch(data_dir, zuv::testing::write_whisper_model(data_dir, {.word = " recieve"})));
    ASSERT_EQ(app_->latest()["account"]["authenticated"], true);
    ASSERT_EQ(app_->latest()["settings"]["learnFromCorrections"], true);
    ASSERT_EQ(app_->latest()["status"], "ready") << app_->latest()["statusDetail"];
  }

  void TearDown() override {
    DictationSuite::TearDown();
    if (typist_ != nullptr) XCloseDisplay(typist_);
  }

  Display* typist_ = nullptr;
};

TEST_F(CorrectionWatchDesktopTest, AWordRetypedAfterTheInsertionIsLearned) {
  ASSERT_NO_FATAL_FAILURE(dictate_holding_shortcut("receive the parcel"));

  std::string inserted;
  ASSERT_TRUE(app_->run_until(
      [&] {
        inserted = desktop_->field_text("entry");
        return lowered(inserted).find("recieve") != std::string::npos;
      },
      60s))
      << "the entry holds \"" << inserted << "\"; " << app_->last_emitted()["dictationError"];
  ASSERT_TRUE(app_->run_until([&] { return app_->status_is("ready"); }, 30s));

  // The user puts the caret after "recieve" and retypes its end: "rec" + "eive".
  const std::size_t word_end = lowered(inserted).find("recieve") + 7;
  ASSERT_TRUE(zuv::testing::press_key(typist_, "End"));
  ASSERT_TRUE(zuv::testing::press_key(typist_, "Left", static_cast<int>(inserted.size() - word_end)));
  ASSERT_TRUE(zuv::testing::press_key(typist_, "BackSpace", 4));
  ASSERT_TRUE(zuv::testing::type_text(typist_, "eive"));
  std::string corrected;
  ASSERT_TRUE(app_->run_until(
      [&] {
        corrected = desktop_->field_text("entry");
        return lowered(corrected).find("receive") != std::string::npos;
      },
      10s))
      << "the entry holds \"" << corrected << "\"";

  // The watch reads the same edit three times, 250 ms apart, and personal learning commits it.
  nlohmann::json row;
  const bool learned = app_->run_until(
      [&] {
        const nlohmann::json snapshot = app_->latest();
        for (const auto& r : snapshot["corrections"]) {
          if (lowered(r.value("original", "")) == "recieve") {
            row = r;
            return true;
          }
        }
        return false;
      },
      15s);
  ASSERT_TRUE(learned) << "corrections " << app_->latest()["corrections"].dump() << "; entry \"" << corrected << "\"";
  EXPECT_EQ(lowered(row.value("replacement", "")), "receive") << row.dump();
  // The commit asks for an emit, which the main loop sends.
  EXPECT_TRUE(app_->run_until([&] { return app_->last_emitted()["corrections"] == app_->latest()["corrections"]; }, 5s))
      << "the learning was never emitted: " << app_->last_emitted()["corrections"].dump();
}

}  // namespace
}  // namespace zuv::app
