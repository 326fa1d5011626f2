// The focused application and the nearby text through the program's own script runner, against
// the GTK test window on Xvfb with a session bus and the accessibility bus. What the providers
// report is compared with what the window itself holds (its own report of its fields) and with
// X properties this test sets itself, never with our own reading.
#include <gtest/gtest.h>

#include <ostream>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zuv/context/application_context.hpp"
#include "zuv/context/surrounding_context.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv {

void PrintTo(const FocusedApplication& app, std::ostream* out) {
  const auto show = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("(none)"); };
  *out << "{" << show(app.bundle_id) << ", " << show(app.app_name) << ", " << show(app.window_title) << "}";
}

namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;

using zuv::testing::eventually;

// A connection of the test's own, playing the window manager where a test needs one.
class X {
 public:
  explicit X(const std::string& display) {
    int screen = 0;
    c_ = xcb_connect(display.c_str(), &screen);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
  }
  X(const X&) = delete;
  X& operator=(const X&) = delete;
  ~X() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t out = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return out;
  }

  void set_active_window(xcb_window_t window) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
    sync();
  }
  void remove_active_window() {
    xcb_delete_property(c_, root_, atom("_NET_ACTIVE_WINDOW"));
    sync();
  }
  xcb_window_t input_focus() {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t out = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return out;
  }
  void focus(xcb_window_t window) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    sync();
  }

  // A mapped top-level window as an old X application makes it: WM_CLASS and a Latin-1 WM_NAME,
  // no _NET_WM_NAME, no _NET_WM_PID, no application id.
  xcb_window_t old_style_window(const std::string& wm_class, const std::string& latin1_name) {
    const xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(latin1_name.size()), latin1_name.data());
    xcb_map_window(c_, window);
    sync();
    return window;
  }
  void destroy(xcb_window_t window) {
    xcb_destroy_window(c_, window);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

class FocusedApplicationIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
    x_ = new X(session_->display_name());
  }

  static void TearDownTestSuite() {
    platform::set_accessibility_backend(nullptr);
    delete x_;
    x_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    home_ = std::make_unique<zuv::testing::TempHome>();
    x_->remove_active_window();
    window_ = std::make_unique<TestWindow>(ZUV_TEST_WINDOW_EXECUTABLE, session_->environment(home_->path()));
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
  }

  void TearDown() override { x_->remove_active_window(); }

  // Focuses the field and waits until the nearby text is the expected one (the accessibility
  // bus learns of the focus change a moment later).
  std::optional<std::string> nearby_after_focus(const std::string& field, const std::optional<std::string>& expected) {
    EXPECT_TRUE(window_->focus(field));
    std::optional<std::string> got;
    eventually(
        [&] {
          auto read = SystemSurroundingTextProvider().surrounding_text(true);
          got = read ? *read : std::optional<std::string>("<error: " + read.error().message + ">");
          return got == expected;
        },
        10s);
    return got;
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline X* x_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
  std::unique_ptr<TestWindow> window_;
};

const FocusedApplication kTestWindow{zuv::testing::kTestWindowApplicationId,
                                     zuv::testing::kTestWindowApplicationName, zuv::testing::kTestWindowTitle};

TEST_F(FocusedApplicationIntegrationTest, WithoutAWindowManagerTheInputFocusWindowIsTheFocusedApplication) {
  ASSERT_TRUE(window_->focus("entry"));
  std::optional<FocusedApplication> got;
  // The application's accessible name is there once its accessibility bridge has registered.
  eventually(
      [&] {
        auto read = SystemFocusedApplicationProvider().focused_application();
        if (read) got = *read;
        return got == kTestWindow;
      },
      10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, kTestWindow);

  // Without the accessibility interface the name is WM_CLASS's instance name instead.
  const auto backend = platform::accessibility_backend();
  platform::set_accessibility_backend(nullptr);
  const auto without = SystemFocusedApplicationProvider().focused_application();
  platform::set_accessibility_backend(backend);
  ASSERT_TRUE(without.has_value()) << without.error().display();
  EXPECT_EQ(*without, (FocusedApplication{zuv::testing::kTestWindowApplicationId, zuv::testing::kTestWindowInstance,
                                          zuv::testing::kTestWindowTitle}));
}

TEST_F(FocusedApplicationIntegrationTest, TheWindowManagersActiveWindowWinsOverTheInputFocus) {
  ASSERT_TRUE(window_->focus("entry"));
  const xcb_window_t test_window = x_->input_focus();
  // The class and instance of WM_CLASS stand in for a missing application id and name; the
  // Latin-1 WM_NAME is converted.
  const xcb_window_t old = x_->old_style_window(std::string("xold\0XOld\0", 10), "Caf\xe9 \xbd");
  x_->set_active_window(old);
  auto got = SystemFocusedApplicationProvider().focused_application();
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, (FocusedApplication{"XOld", "xold", "Café ½"}));

  // The input focus elsewhere, the active window the test window's.
  x_->focus(old);
  x_->set_active_window(test_window);
  std::optional<FocusedApplication> active;
  eventually(
      [&] {
        auto read = SystemFocusedApplicationProvider().focused_application();
        if (read) active = *read;
        return active == kTestWindow;
      },
      10s);
  EXPECT_EQ(active, kTestWindow);

  // An active window that has gone: no identity, reported as such, never a crash.
  x_->set_active_window(old);
  x_->destroy(old);
  got = SystemFocusedApplicationProvider().focused_application();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ZuvError::platform(std::string(kFocusedApplicationNoIdentity)));
}

TEST_F(FocusedApplicationIntegrationTest, NearbyTextIsTheSelectionElseTheWholeTextAndNeverAPassword) {
  ASSERT_TRUE(window_->set_text("entry", "Dear Asha, the draft is ready"));
  ASSERT_TRUE(window_->set_text("notes", "first line\nsecond line of notes"));
  ASSERT_TRUE(window_->set_text("password", "hunter2-secret"));

  EXPECT_EQ(nearby_after_focus("entry", "Dear Asha, the draft is ready"), "Dear Asha, the draft is ready");
  // The window's own account of the field.
  const auto entry = window_->report("entry");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->text, "Dear Asha, the draft is ready");

  // A selection in the text view wins over its whole text.
  EXPECT_EQ(nearby_after_focus("notes", "first line\nsecond line of notes"), "first line\nsecond line of notes");
  ASSERT_TRUE(window_->select("notes", 11, 22));
  const auto notes = window_->report("notes");
  ASSERT_TRUE(notes.has_value());
  ASSERT_EQ(notes->selection_start, 11);
  ASSERT_EQ(notes->selection_end, 22);
  std::optional<std::string> selected;
  eventually(
      [&] {
        auto read = SystemSurroundingTextProvider().surrounding_text(true);
        if (read) selected = *read;
        return selected == "second line";
      },
      10s);
  EXPECT_EQ(selected, "second line");

  // Nothing from the password entry, however long we ask.
  ASSERT_TRUE(window_->focus("password"));
  ASSERT_TRUE(eventually([&] { return window_->report("password").has_value(); }, 5s));
  for (int i = 0; i < 5; ++i) {
    const auto read = SystemSurroundingTextProvider().surrounding_text(true);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, std::nullopt);
    std::this_thread::sleep_for(100ms);
  }
  // A button holds no editor text.
  EXPECT_EQ(nearby_after_focus("button", std::nullopt), std::nullopt);
}

TEST_F(FocusedApplicationIntegrationTest, AStalledApplicationCannotHoldTheQueryPastItsLimit) {
  ASSERT_TRUE(window_->set_text("entry", "waiting"));
  ASSERT_EQ(nearby_after_focus("entry", "waiting"), "waiting");
  ASSERT_TRUE(window_->stall(5000));
  const auto started = std::chrono::steady_clock::now();
  const auto read = SystemSurroundingTextProvider().surrounding_text(true);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), ZuvError::platform("could not query macOS surrounding text: the nearby-text query did not "
                                             "finish within 1000 ms"));
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace zuv
