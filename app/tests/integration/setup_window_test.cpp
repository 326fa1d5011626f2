// The setup steps after sign-in in the real program's window, by keyboard: a signed-in account
// whose setup stopped at the shortcut step is planted under the desktop key ring's key, the
// program starts without a cloud, and the test records a new shortcut by pressing it (XTest),
// competes with the program for the X11 grab of that combination, and moves on past the wake
// phrase step, reading every outcome through AT-SPI.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "zuv/app/core/app_state.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace zuv::app::window_test {
namespace {

constexpr const char* kShortcutTitle = "Start Zuv with a shortcut";
constexpr const char* kWakeTitle = "Start Zuv by voice";
constexpr const char* kInUse = "That keyboard shortcut is already in use. Choose another shortcut.";

class SetupWindowTest : public ProgramWindowTest {
 protected:
  void launch_at(const std::string& step, const std::string& shown) {
    ASSERT_EQ(zuv::testing::plant_signed_in_state(data_dir(), StateKeyStore(), step), "");
    ASSERT_NO_FATAL_FAILURE(launch({"--no-cloud"}, environment(), shown));
  }

  // The preview of the shortcut being chosen, as assistive technology reads it.
  bool preview_reads(const std::string& keys) {
    return zuv::testing::eventually([&] { return bool(find(ATSPI_ROLE_INVALID, "Keyboard shortcut: " + keys)); }, 10s);
  }

  // Starts a recording from the keyboard: the focus onto "Change shortcut", then Return.
  void start_recording() {
    ASSERT_NO_FATAL_FAILURE(move_focus_to("Change shortcut"));
    ASSERT_TRUE(zuv::testing::press_key(display_, "Return"));
    ASSERT_TRUE(zuv::testing::eventually([&] { return bool(find(ATSPI_ROLE_INVALID, "Press your shortcut")); }, 10s))
        << "recording never started; the window shows:\n"
        << shown_text();
  }

  // An X11 grab of Super+Shift+K on the root window from the test's own connection, as another
  // application holding that shortcut takes it: 0 when granted, else the X error.
  int grab_super_shift_k() {
    const KeyCode k = XKeysymToKeycode(display_, XK_k);
    return x_error_of(display_, [&] {
      XGrabKey(display_, k, Mod4Mask | ShiftMask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    });
  }

  void ungrab_super_shift_k() {
    const KeyCode k = XKeysymToKeycode(display_, XK_k);
    XUngrabKey(display_, k, Mod4Mask | ShiftMask, DefaultRootWindow(display_));
    XSync(display_, False);
  }

  void press_use_this_shortcut() {
    ASSERT_NO_FATAL_FAILURE(move_focus_to("Use this shortcut", "Shift_L+Tab"));
    ASSERT_TRUE(zuv::testing::press_key(display_, "Return"));
  }
};

TEST_F(SetupWindowTest, ARecordedShortcutIsSavedOnlyOnceTheProgramHoldsItsGrabAndTheWakeStepMovesOn) {
  ASSERT_NO_FATAL_FAILURE(launch_at("shortcut", kShortcutTitle));
  ASSERT_TRUE(preview_reads("Super + Shift + Space")) << shown_text();

  // Alt with a key ends a recording, and Alt does not pass for Super: the web view leaves
  // metaKey false for it.
  ASSERT_NO_FATAL_FAILURE(start_recording());
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Alt_L", "k"}));
  EXPECT_TRUE(preview_reads("Alt + K")) << shown_text();

  // A letter alone and Super pressed and let go alone record nothing and the recording goes on;
  // Super's release counts, so Shift+K then records without it.
  ASSERT_NO_FATAL_FAILURE(start_recording());
  ASSERT_TRUE(zuv::testing::press_key(display_, "k"));
  ASSERT_TRUE(zuv::testing::press_key(display_, "Super_L"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shows("Press your shortcut")) << "the recording stopped:\n" << shown_text();
  EXPECT_TRUE(preview_reads("Alt + K")) << shown_text();
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Shift_L", "k"}));
  EXPECT_TRUE(preview_reads("Shift + K")) << shown_text();

  // Super and Shift held, one after the other, record nothing yet; K then completes the
  // combination with both.
  ASSERT_NO_FATAL_FAILURE(start_recording());
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Super_L", "Shift_L", "k"}));
  ASSERT_TRUE(preview_reads("Super + Shift + K")) << shown_text();

  // Another client holds the combination: the core refuses it and the step stays, saying why.
  ASSERT_EQ(grab_super_shift_k(), 0) << "the test could not take the grab itself";
  ASSERT_NO_FATAL_FAILURE(press_use_this_shortcut());
  EXPECT_TRUE(eventually_shows(kInUse)) << shown_text();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(shows(kShortcutTitle)) << shown_text();
  EXPECT_FALSE(shows(kWakeTitle)) << "the step moved on over a refused shortcut:\n" << shown_text();
  EXPECT_TRUE(preview_reads("Super + Shift + K")) << "the refused choice should stay to try again";

  // Once it is free the same choice is saved and the step moves on: the program now holds the
  // grab, so the test's own grab of it is refused.
  ungrab_super_shift_k();
  ASSERT_NO_FATAL_FAILURE(press_use_this_shortcut());
  ASSERT_TRUE(eventually_shows(kWakeTitle)) << shown_text();
  EXPECT_FALSE(shows(kInUse)) << shown_text();
  EXPECT_EQ(grab_super_shift_k(), BadAccess) << "the program does not hold the saved shortcut";
  ungrab_super_shift_k();

  // No wake model ships: the wake step says so, and Continue moves on by keyboard.
  EXPECT_TRUE(eventually_shows("Wake phrase is unavailable on this device. You can continue with your shortcut."))
      << shown_text();
  ASSERT_NO_FATAL_FAILURE(move_focus_to("Continue"));
  ASSERT_TRUE(zuv::testing::press_key(display_, "Return"));
  EXPECT_TRUE(eventually_shows("Try Zuv")) << shown_text();
  EXPECT_FALSE(shows(kWakeTitle)) << shown_text();
}

}  // namespace
}  // namespace zuv::app::window_test
