// The capture when the focus is in this program's own window: the test process shows a GTK
// window of its own and captures from a worker thread while its main thread runs the GTK main
// loop, which answers the accessibility queries about its widgets (as the program's own web view
// does for the program).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/target_capture.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/desktop_session.hpp"

// Last: X11's macros (None, Status, True…) would break the headers above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace zuv {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a worker thread while this (the GTK) thread keeps the main loop turning.
template <class T>
T off_the_main_loop(std::function<T()> work) {
  auto result = std::async(std::launch::async, std::move(work));
  while (result.wait_for(5ms) != std::future_status::ready) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  return result.get();
}

// Waits, turning the main loop, until the accessibility interface reports `name` focused.
bool focused_as_seen_from_outside(const std::string& role) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool seen = off_the_main_loop<bool>([&] {
      auto system = SystemWideElement::create();
      if (!system) return false;
      auto focused = system->focused_ui_element();
      if (!focused || !*focused) return false;
      auto read = (*focused)->string_attribute("AXRole");
      return read && *read && **read == role;
    });
    if (seen) return true;
    off_the_main_loop<bool>([] {
      std::this_thread::sleep_for(50ms);
      return true;
    });
  }
  return false;
}

class OwnWindowCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    // Our own widgets are answered by the GTK main loop this test runs, so the client side
    // must run there too.
    platform::set_accessibility_backend(
        platform::make_atspi_accessibility(platform::AtspiThreading::ToolkitMainContext));
  }
  static void TearDownTestSuite() {
    platform::set_accessibility_backend(nullptr);
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    ASSERT_TRUE(gtk_ready_) << "GTK could not open the display";
  }

  // Gives the window the X input focus (no window manager runs under Xvfb) and `widget` the
  // keyboard focus.
  static void focus(GtkWidget* window, GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent,
                   CurrentTime);
    gdk_display_sync(display);
    gdk_x11_display_error_trap_pop_ignored(display);
    gtk_widget_grab_focus(widget);
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline bool gtk_ready_ = false;
};

TEST_F(OwnWindowCaptureTest, OurButtonHasNoExternalTargetAndOurFieldIsRefused) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zuv own window");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* button = gtk_button_new_with_label("Start dictation");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "our draft");
  gtk_container_add(GTK_CONTAINER(box), button);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  const auto capture = [] {
    return off_the_main_loop<Result<std::optional<SystemInsertionTarget>>>(
        [] { return SystemInsertionTarget::capture_for_dictation(false); });
  };

  focus(window, button);
  ASSERT_TRUE(focused_as_seen_from_outside("AXButton"));
  auto on_button = capture();
  ASSERT_TRUE(on_button.has_value()) << on_button.error().message;
  EXPECT_FALSE(on_button->has_value());  // no external target: the words stay with us

  focus(window, entry);
  ASSERT_TRUE(focused_as_seen_from_outside("AXTextField"));
  auto on_entry = capture();
  ASSERT_FALSE(on_entry.has_value());
  EXPECT_EQ(on_entry.error().message, capture_messages::kNotADraftSurface);

  // Saved words are never typed into our own field.
  SystemTextInjector injector;
  auto injected = off_the_main_loop<Result<void>>([&] { return injector.insert("words"); });
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().message, capture_messages::kNotADraftSurface);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "our draft");

  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace
}  // namespace zuv
