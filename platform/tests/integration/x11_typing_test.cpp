// The tests' keyboard (x11_typing.hpp) typing into the GTK test window under Xvfb, checked by
// what the toolkit itself holds: characters on the layout, with Shift, and outside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"
#include "zuv/testing/x11_typing.hpp"

namespace zuv {
namespace {

using zuv::testing::TestWindow;

class X11TypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_.has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_.has_accessibility_bus()) GTEST_SKIP() << "no session bus with the AT-SPI bus launcher";
    session_.join();
    window_ = std::make_unique<TestWindow>(ZUV_TEST_WINDOW_EXECUTABLE, session_.environment(home_.path()));
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
    display_ = XOpenDisplay(session_.display_name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    window_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::string entry_text() {
    const auto field = window_->report("entry");
    return field ? field->text : "<no report>";
  }

  zuv::testing::DesktopSession session_;
  zuv::testing::TempHome home_;
  std::unique_ptr<TestWindow> window_;
  Display* display_ = nullptr;
};

TEST_F(X11TypingTest, TextOnAndOffTheLayoutArrivesAsTyped) {
  ASSERT_TRUE(window_->focus("entry"));
  const std::string texts[] = {"Hello, World! 42", "Grüße – naïve café ✓", "a\"b'c\\d{e}"};
  for (const auto& text : texts) {
    ASSERT_TRUE(window_->set_text("entry", ""));
    ASSERT_TRUE(zuv::testing::type_text(display_, text));
    EXPECT_EQ(entry_text(), text);
  }
}

TEST_F(X11TypingTest, ChordsAndNamedKeysEditLikeAUser) {
  ASSERT_TRUE(window_->focus("entry"));
  ASSERT_TRUE(window_->set_text("entry", "teh word"));
  ASSERT_TRUE(zuv::testing::press_key(display_, "BackSpace", 4));
  ASSERT_TRUE(zuv::testing::type_text(display_, "line"));
  EXPECT_EQ(entry_text(), "teh line");
  ASSERT_TRUE(zuv::testing::press_chord(display_, {"Control_L", "a"}));
  ASSERT_TRUE(zuv::testing::type_text(display_, "replaced"));
  EXPECT_EQ(entry_text(), "replaced");
  EXPECT_FALSE(zuv::testing::press_chord(display_, {"Control_L", "NoSuchKeyName"}));
  EXPECT_EQ(entry_text(), "replaced");
}

}  // namespace
}  // namespace zuv
