// The AT-SPI backend inside a process that shows GTK windows itself, as Zuv does: GTK's
// accessibility bridge serves this process's own window over the same connection that our
// backend queries through, so the backend runs on the toolkit's main loop (here on a UI thread
// of the test) rather than on a thread of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/desktop_session.hpp"

// Last: X11's macros (None, Bool, Status) would break headers that follow them.
#include <gdk/gdkx.h>

// Sanitizer builds: what GTK, fontconfig and Pango keep for the life of the process, and the
// pending calls libatspi keeps until the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:gtk_init_check\nleak:libfontconfig.so\nleak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\nleak:_atspi_dbus_call\n";
}

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> string_attribute(AxRef element, const char* name) {
  AxRef value = nullptr;
  if (ax_attribute_copy_value(element, name, &value) != kAxSuccess) return std::nullopt;
  AxRef string = ax_value_copy_string(value);
  ax_value_release(value);
  if (string == nullptr) return std::nullopt;
  std::string out(static_cast<std::size_t>(ax_string_len(string)) + 1, '\0');
  ax_string_copy_utf8(string, out.data(), static_cast<std::int64_t>(out.size()));
  ax_string_release(string);
  out.pop_back();
  return out;
}

// Runs `work` on the UI thread (the owner of the default main context) and returns its result.
template <class T>
T on_ui_thread(std::function<T()> work) {
  std::packaged_task<T()> task(std::move(work));
  auto result = task.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<T()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task);
  return result.get();
}

class AtspiToolkitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    std::promise<bool> shown;
    auto ready = shown.get_future();
    ui_ = std::thread([&shown] {
      if (!gtk_init_check(nullptr, nullptr)) {
        shown.set_value(false);
        return;
      }
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window_), "Own window");
      entry_ = gtk_entry_new();
      atk_object_set_name(gtk_widget_get_accessible(entry_), "own entry");
      gtk_entry_set_text(GTK_ENTRY(entry_), "typed here");
      gtk_container_add(GTK_CONTAINER(window_), entry_);
      // GTK runs signal handlers on the thread that changed the widget: this shows where the
      // accessibility bridge carried out a write.
      g_signal_connect(entry_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) {
                         std::lock_guard lock(changed_mutex_);
                         changed_on_ = std::this_thread::get_id();
                       }),
                       nullptr);
      g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         GdkWindow* gdk = gtk_widget_get_window(window_);
                         XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent,
                                        CurrentTime);
                         gtk_widget_grab_focus(entry_);
                         static_cast<std::promise<bool>*>(data)->set_value(true);
                         return FALSE;
                       }),
                       &shown);
      gtk_widget_show_all(window_);
      gtk_main();
    });
    shown_ = ready.wait_for(30s) == std::future_status::ready && ready.get();
    if (shown_) set_accessibility_backend(make_atspi_accessibility());
  }

  static void TearDownTestSuite() {
    set_accessibility_backend(nullptr);
    if (ui_.joinable()) {
      if (shown_) {
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            nullptr);
      }
      ui_.join();
    }
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    ASSERT_TRUE(shown_) << "the in-process GTK window did not show";
  }

  // Our own focused entry, as our layer finds it.
  AxRef own_entry() {
    AxRef system = ax_system_wide_create();
    AxRef focused = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ax_system_wide_copy_focused_ui_element(system, &focused) == kAxSuccess && focused &&
          string_attribute(focused, "AXTitle") == "own entry") {
        break;
      }
      ax_ui_element_release(focused);
      focused = nullptr;
      std::this_thread::sleep_for(50ms);
    }
    ax_ui_element_release(system);
    return focused;
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  static inline std::thread ui_;
  static inline bool shown_ = false;
  static inline GtkWidget* window_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
  static inline std::mutex changed_mutex_;
  static inline std::thread::id changed_on_;
};

TEST_F(AtspiToolkitTest, OurOwnWindowIsReadAndWrittenThroughTheToolkitsLoop) {
  AxRef entry = own_entry();
  ASSERT_NE(entry, nullptr) << "our own entry never showed as focused";
  EXPECT_EQ(string_attribute(entry, "AXRole"), "AXTextField");
  EXPECT_EQ(string_attribute(entry, "AXValue"), "typed here");
  std::int32_t pid = 0;
  ASSERT_EQ(ax_ui_element_get_pid(entry, &pid), kAxSuccess);
  EXPECT_EQ(pid, getpid());
  AxRef range = ax_value_create_range(0, 5);
  ASSERT_EQ(ax_attribute_set_value(entry, "AXSelectedTextRange", range), kAxSuccess);
  AxRef text = ax_value_create_string("written");
  ASSERT_EQ(ax_attribute_set_value(entry, "AXSelectedText", text), kAxSuccess);
  ax_value_release(text);
  ax_value_release(range);
  const std::string shown = on_ui_thread<std::string>(
      [] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))); });
  EXPECT_EQ(shown, "written here");
  {
    // The toolkit's own thread made the change, not a thread of ours.
    std::lock_guard lock(changed_mutex_);
    EXPECT_EQ(changed_on_, ui_.get_id());
  }
  const int caret =
      on_ui_thread<int>([] { return gtk_editable_get_position(GTK_EDITABLE(entry_)); });
  EXPECT_EQ(caret, 7);
  ax_ui_element_release(entry);
}

TEST_F(AtspiToolkitTest, ACallFromTheToolkitsOwnThreadRunsThereAndAnswers) {
  AxRef entry = own_entry();
  ASSERT_NE(entry, nullptr);
  // The main thread asks about its own window: libatspi lets the bridge answer the request
  // while the call waits, on the same thread.
  const auto value = on_ui_thread<std::optional<std::string>>(
      [entry] { return string_attribute(entry, "AXRole"); });
  EXPECT_EQ(value, "AXTextField");
  ax_ui_element_release(entry);
}

}  // namespace
}  // namespace zuv::platform
