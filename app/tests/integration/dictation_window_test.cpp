// A whole dictation in the real program's own windows, as a user runs it: zuv-desktop's entry
// (through the test launcher, which only adds that no cloud is reached and that start-up accepts
// the generated whisper model in the pinned profile's place) on an Xvfb display with a session
// bus, a key ring and a PulseAudio null sink of the test's own. The signed-in state is planted
// with the application library's own writer under the key ring's key; espeak-ng speech is played
// into the sink. The test clicks with XTest where AT-SPI says the buttons are, reads what the
// panel, the overlay and the result card show through AT-SPI, and pastes the CLIPBOARD as another
// application would.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/whisper_model.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zuv::testing::click;
using zuv::testing::eventually;
using zuv::testing::find_accessible;
using zuv::testing::find_named;
using zuv::testing::frame_of;
using zuv::testing::is_viewable;
using zuv::testing::text_within;
using zuv::testing::toplevels_titled;

using window_test::Element;
using window_test::kMainTitle;
constexpr const char* kOverlayTitle = "Zuv dictation status";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class DictationWindowTest : public window_test::ProgramWindowTest {
 protected:
  // Plants a signed-in account and the generated model where the program reads them, and
  // starts it; returns once its main window shows the Start dictation button.
  void launch() {
    const auto model =
        zuv::testing::install_speech_model(data_dir(), zuv::testing::write_whisper_model(desktop_->home(), {}));
    ASSERT_TRUE(model) << model.error();
    // The key comes from the desktop's key ring, as the program will read it.
    ASSERT_EQ(zuv::testing::plant_signed_in_state(data_dir(), StateKeyStore()), "");

    app_ = std::make_unique<zuv::testing::ChildProcess>(
        std::vector<std::string>{ZUV_TEST_LAUNCHER_EXECUTABLE, "--no-cloud", "--speech-model-for", model->string()},
        environment());
    ASSERT_TRUE(app_->started());
    Element start;
    const bool shown = eventually(
        [&] {
          start = Element(find_in(kMainTitle, ATSPI_ROLE_PUSH_BUTTON, "Start dictation"));
          return bool(start);
        },
        90s);
    ASSERT_TRUE(shown) << "no Start dictation button; the window shows:\n" << shown_in(kMainTitle);
  }

  // The first element of the program's window titled `title` with `role` and `name`.
  AtspiAccessible* find_in(const char* title, AtspiRole role, const std::string& name) {
    Element frame(frame_of(app_->pid(), title));
    return frame ? find_named(frame.node, role, name) : nullptr;
  }

  std::string shown_in(const char* title) {
    Element frame(frame_of(app_->pid(), title));
    return frame ? text_within(frame.node) : "<no window titled " + std::string(title) + ">";
  }

  // Clicks the button `name` of the main window once it is there.
  void click_button(const std::string& name) {
    Element button;
    ASSERT_TRUE(eventually(
        [&] {
          button = Element(find_in(kMainTitle, ATSPI_ROLE_PUSH_BUTTON, name));
          return bool(button);
        },
        30s))
        << "no " << name << " button; the window shows:\n"
        << shown_in(kMainTitle);
    ASSERT_TRUE(click(display_, button.node)) << name << " has no place on the screen";
  }

  bool overlay_mapped() {
    for (const auto& [window, pid] : toplevels_titled(display_, kOverlayTitle)) {
      if (pid == static_cast<unsigned long>(app_->pid()) && is_viewable(display_, window)) return true;
    }
    return false;
  }

  zuv::testing::AudioFixtures audio_;
};

TEST_F(DictationWindowTest, AClickedDictationShowsItsStatusEverywhereAndItsWordsCopyToTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(click_button("Start dictation"));

  // The panel names the state; the overlay, while it is mapped, says it in its status line.
  EXPECT_TRUE(eventually([&] { return Element(find_in(kMainTitle, ATSPI_ROLE_INVALID, "Listening")).node != nullptr; },
                         30s))
      << "the panel never said Listening; it shows:\n"
      << shown_in(kMainTitle);
  std::string overlay_status;
  EXPECT_TRUE(eventually(
      [&] {
        Element frame(frame_of(app_->pid(), kOverlayTitle));
        if (!frame) return false;
        Element status(find_accessible(frame.node, ATSPI_ROLE_INVALID,
                                       [](const std::string& n) { return n.starts_with("Listening. "); }));
        if (!status) return false;
        overlay_status = zuv::testing::take(atspi_accessible_get_name(status.node, nullptr));
        return overlay_mapped();
      },
      30s))
      << "the mapped overlay never said Listening; it shows:\n"
      << shown_in(kOverlayTitle);
  EXPECT_GT(overlay_status.size(), std::string("Listening. ").size()) << overlay_status;

  const fs::path wav = audio_.speech_wav("hello there", 0.0, 0.3, 0.5);
  ASSERT_EQ(desktop_->play(wav, [] { std::this_thread::sleep_for(50ms); }), "");
  ASSERT_NO_FATAL_FAILURE(click_button("Done speaking"));

  // The card shows the model's word.
  std::string card;
  const bool shown = eventually(
      [&] {
        Element section(find_in(kMainTitle, ATSPI_ROLE_INVALID, "Latest dictation result"));
        card = section ? text_within(section.node) : "";
        return lower(card).find("hello") != std::string::npos;
      },
      60s);
  ASSERT_TRUE(shown) << "no result card with the word; the window shows:\n" << shown_in(kMainTitle);

  Element copy;
  {
    Element section(find_in(kMainTitle, ATSPI_ROLE_INVALID, "Latest dictation result"));
    ASSERT_TRUE(section);
    copy = Element(find_named(section.node, ATSPI_ROLE_PUSH_BUTTON, "Copy"));
  }
  ASSERT_TRUE(copy) << "the card has no Copy button:\n" << card;
  ASSERT_TRUE(click(display_, copy.node));

  // Exactly the word, as the card shows it, is what another application pastes.
  std::optional<std::string> pasted;
  EXPECT_TRUE(eventually(
      [&] {
        pasted = zuv::testing::clipboard_text(display_);
        return pasted && lower(*pasted).find("hello") != std::string::npos;
      },
      20s))
      << "the clipboard holds " << (pasted ? "\"" + *pasted + "\"" : std::string("nothing"));
  ASSERT_TRUE(pasted);
  EXPECT_EQ(lower(*pasted), "hello") << *pasted;
  EXPECT_NE(("\n" + card + "\n").find("\n" + *pasted + "\n"), std::string::npos)
      << "the card shows no line \"" << *pasted << "\":\n"
      << card;
}

}  // namespace
}  // namespace zuv::app
