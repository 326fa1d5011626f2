// The Dictate page's language settings in the real program's window, by keyboard: a signed-in
// account whose setup is complete but whose speech model was never installed, the program started
// without a cloud (so nothing can start a model download), and a user who finds the notice, opens
// the languages dialog with Tab and Return and leaves it with Escape.
#include <gtest/gtest.h>

#include <string>

#include "zuv/app/core/app_state.hpp"

// Last: X11's macros (Bool, Status, None) would break headers that follow them.
#include "program_window.hpp"

namespace zuv::app::window_test {
namespace {

constexpr const char* kOpenLanguages = "Open language settings";

// Whether the element with the keyboard focus lies inside `dialog`.
bool focus_is_within(AtspiAccessible* dialog) {
  Element focused(focused_within(dialog));
  return bool(focused);
}

class DictateWindowTest : public ProgramWindowTest {};

TEST_F(DictateWindowTest, TheMissingModelNoticeOpensTheLanguagesDialogWhichKeepsAndReturnsTheFocus) {
  ASSERT_EQ(zuv::testing::plant_signed_in_state(data_dir(), StateKeyStore()), "");
  ASSERT_NO_FATAL_FAILURE(launch({"--no-cloud"}, environment(), "Language model is not installed"));

  ASSERT_NO_FATAL_FAILURE(move_focus_to(kOpenLanguages));
  ASSERT_TRUE(zuv::testing::press_key(display_, "Return"));

  // The dialog opens with the focus inside it and says how many languages are chosen.
  Element dialog;
  ASSERT_TRUE(zuv::testing::eventually(
      [&] {
        dialog = find(ATSPI_ROLE_DIALOG, "Dictation languages");
        return dialog && focus_is_within(dialog.node);
      },
      10s))
      << "no focused dialog; the focus is on \"" << focused_name() << "\"; the window shows:\n"
      << shown_text();
  EXPECT_TRUE(Element(zuv::testing::find_named(dialog.node, ATSPI_ROLE_INVALID, "Languages 1 of 2 selected")))
      << zuv::testing::text_within(dialog.node);

  // Tab keeps the focus inside the open dialog.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(zuv::testing::press_key(display_, "Tab"));
    dialog = find(ATSPI_ROLE_DIALOG, "Dictation languages");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(zuv::testing::eventually([&] { return focus_is_within(dialog.node); }, 2s))
        << "Tab left the dialog for \"" << focused_name() << "\"";
  }

  // Escape closes it and gives the focus back to the button that opened it.
  ASSERT_TRUE(zuv::testing::press_key(display_, "Escape"));
  EXPECT_TRUE(zuv::testing::eventually([&] { return !find(ATSPI_ROLE_DIALOG, "Dictation languages"); }, 10s))
      << shown_text();
  EXPECT_TRUE(zuv::testing::eventually([&] { return focused_name() == kOpenLanguages; }, 10s))
      << "the focus went to \"" << focused_name() << "\"";
  EXPECT_TRUE(shows("Language model is not installed")) << shown_text();
}

}  // namespace
}  // namespace zuv::app::window_test
