// The AT-SPI backend against a real GTK window under Xvfb with a session bus of its own. What
// our layer reads and writes is checked against what the window itself reports, never against
// our layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

// Sanitizer builds: libatspi keeps the pending D-Bus calls of answers that came too late (the
// stalled window) until the process ends.
// Full stacks, so that the suppression sees the libatspi frame under GLib's and libdbus's.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;

// Owns one bridge reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(AxRef r) : ref_(r) {}
  Ref(Ref&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { ax_value_release(ref_); }
  AxRef* out() {
    ax_value_release(ref_);
    ref_ = nullptr;
    return &ref_;
  }
  AxRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  AxRef ref_ = nullptr;
};

std::optional<std::string> text_of(AxRef value) {
  Ref string(ax_value_copy_string(value));
  if (!string) return std::nullopt;
  std::string out(static_cast<std::size_t>(ax_string_len(string.get())) + 1, '\0');
  if (!ax_string_copy_utf8(string.get(), out.data(), static_cast<std::int64_t>(out.size()))) {
    return std::nullopt;
  }
  out.pop_back();
  return out;
}

std::optional<std::string> string_attribute(AxRef element, const char* name) {
  Ref value;
  if (ax_attribute_copy_value(element, name, value.out()) != kAxSuccess) return std::nullopt;
  return text_of(value.get());
}

std::optional<bool> bool_attribute(AxRef element, const char* name) {
  Ref value;
  bool out = false;
  if (ax_attribute_copy_value(element, name, value.out()) != kAxSuccess) return std::nullopt;
  if (!ax_value_get_bool(value.get(), &out)) return std::nullopt;
  return out;
}

std::optional<AxRange> range_attribute(AxRef element, const char* name) {
  Ref value;
  AxRange out;
  if (ax_attribute_copy_value(element, name, value.out()) != kAxSuccess) return std::nullopt;
  if (!ax_value_get_range(value.get(), &out)) return std::nullopt;
  return out;
}

using zuv::testing::eventually;

class AtspiAccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    set_accessibility_backend(make_atspi_accessibility());
  }

  static void TearDownTestSuite() {
    set_accessibility_backend(nullptr);
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_->has_display()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
    if (!session_->has_accessibility_bus()) {
      GTEST_SKIP() << "no session bus with the AT-SPI bus launcher (dbus-daemon, at-spi2-core)";
    }
    home_ = std::make_unique<zuv::testing::TempHome>();
  }

  std::unique_ptr<TestWindow> open_window(bool detached = true) {
    auto window = std::make_unique<TestWindow>(ZUV_TEST_WINDOW_EXECUTABLE,
                                               session_->environment(home_->path()), detached);
    EXPECT_TRUE(window->ready()) << "the test window did not start";
    return window;
  }

  // Focuses `field` in the window and waits until our layer reports it as the focused element.
  Ref focus(TestWindow& window, const std::string& field) {
    EXPECT_TRUE(window.focus(field));
    Ref system(ax_system_wide_create());
    Ref focused;
    eventually(
        [&] {
          return ax_system_wide_copy_focused_ui_element(system.get(), focused.out()) ==
                     kAxSuccess &&
                 focused && string_attribute(focused.get(), "AXTitle") == field;
        },
        10s);
    EXPECT_TRUE(focused) << "nothing focused after focusing " << field;
    return focused;
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
};

TEST_F(AtspiAccessibilityTest, RolesAndStatesOfTheWindowsFields) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  struct Case {
    std::string field;
    std::string role;
    std::optional<std::string> subrole;  // nothing: no value
    std::optional<bool> protected_content;
    std::optional<bool> editable;
    bool selected_text_settable;
  };
  const std::vector<Case> cases = {
      {"entry", "AXTextField", std::nullopt, false, true, true},
      {"notes", "AXTextArea", std::nullopt, false, true, true},
      {"password", "AXTextField", "AXSecureTextField", true, true, true},
      {"readonly", "AXTextField", std::nullopt, false, false, false},
      {"button", "AXButton", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Ref element = focus(*window, c.field);
    ASSERT_TRUE(element);
    EXPECT_EQ(string_attribute(element.get(), "AXRole"), c.role);
    EXPECT_EQ(string_attribute(element.get(), "AXSubrole"), c.subrole);
    EXPECT_EQ(bool_attribute(element.get(), "AXProtectedContent"), c.protected_content);
    EXPECT_EQ(bool_attribute(element.get(), "AXEditable"), c.editable);
    EXPECT_EQ(bool_attribute(element.get(), "AXEnabled"), true);
    EXPECT_EQ(bool_attribute(element.get(), "AXFocused"), true);
    bool settable = !c.selected_text_settable;
    EXPECT_EQ(ax_attribute_is_settable(element.get(), "AXSelectedText", &settable), kAxSuccess);
    EXPECT_EQ(settable, c.selected_text_settable);
    std::int32_t pid = 0;
    ASSERT_EQ(ax_ui_element_get_pid(element.get(), &pid), kAxSuccess);
    EXPECT_EQ(pid, window->pid());
    // The subrole is listed only where it has a value; the budgeted checks rely on that.
    Ref names;
    ASSERT_EQ(ax_attribute_copy_names(element.get(), names.out()), kAxSuccess);
    bool lists_subrole = false;
    for (std::int64_t i = 0; i < ax_value_array_len(names.get()); ++i) {
      Ref name(ax_value_array_get(names.get(), i));
      lists_subrole |= text_of(name.get()) == "AXSubrole";
    }
    EXPECT_EQ(lists_subrole, c.subrole.has_value());
  }
  // Up from a field: its window, then the application, which is frontmost.
  Ref element = focus(*window, "entry");
  Ref system(ax_system_wide_create());
  Ref frame;
  ASSERT_EQ(ax_system_wide_copy_focused_window(system.get(), frame.out()), kAxSuccess);
  ASSERT_TRUE(frame);
  EXPECT_EQ(string_attribute(frame.get(), "AXRole"), "AXWindow");
  EXPECT_EQ(string_attribute(frame.get(), "AXTitle"), "Zuv test window");
  Ref app;
  ASSERT_EQ(ax_system_wide_copy_focused_application(system.get(), app.out()), kAxSuccess);
  EXPECT_EQ(string_attribute(app.get(), "AXRole"), "AXApplication");
  EXPECT_EQ(bool_attribute(app.get(), "AXFrontmost"), true);
  Ref by_pid(ax_ui_element_create_application(window->pid()));
  EXPECT_EQ(bool_attribute(by_pid.get(), "AXFrontmost"), true);
  Ref parent;
  ASSERT_EQ(ax_attribute_copy_value(element.get(), "AXParent", parent.out()), kAxSuccess);
  EXPECT_EQ(ax_value_kind(parent.get()), static_cast<std::uint32_t>(AxValueKind::Element));
}

TEST_F(AtspiAccessibilityTest, FocusFollowsAFocusChange) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  Ref entry = focus(*window, "entry");
  EXPECT_EQ(string_attribute(entry.get(), "AXTitle"), "entry");
  Ref notes = focus(*window, "notes");
  EXPECT_EQ(string_attribute(notes.get(), "AXTitle"), "notes");
  // The element we held for the entry now reports that it lost the focus.
  EXPECT_EQ(bool_attribute(entry.get(), "AXFocused"), false);
}

TEST_F(AtspiAccessibilityTest, FocusIsFoundWithoutHavingSeenTheFocusEvent) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  { Ref entry = focus(*window, "entry"); }
  // A backend made after the focus moved never saw the event: it walks the active frame.
  set_accessibility_backend(nullptr);
  set_accessibility_backend(make_atspi_accessibility());
  Ref system(ax_system_wide_create());
  Ref focused;
  ASSERT_EQ(ax_system_wide_copy_focused_ui_element(system.get(), focused.out()), kAxSuccess);
  ASSERT_TRUE(focused);
  EXPECT_EQ(string_attribute(focused.get(), "AXTitle"), "entry");
}

TEST_F(AtspiAccessibilityTest, Utf16RangesAcrossAnEmojiAndACombiningMark) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  Ref entry = focus(*window, "entry");
  // a 😀 e U+0301 b: five characters for GTK, six UTF-16 units for us.
  const std::string text = "a\xF0\x9F\x98\x80" "e\xCC\x81" "b";
  ASSERT_TRUE(window->set_text("entry", text));
  ASSERT_TRUE(window->select("entry", 2, 4));  // "e" and the combining mark
  Ref value;
  ASSERT_EQ(ax_attribute_copy_value(entry.get(), "AXNumberOfCharacters", value.out()), kAxSuccess);
  std::int64_t count = 0;
  ASSERT_TRUE(ax_value_get_i64(value.get(), &count));
  EXPECT_EQ(count, 6);
  const auto selection = range_attribute(entry.get(), "AXSelectedTextRange");
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->location, 3);
  EXPECT_EQ(selection->length, 2);
  EXPECT_EQ(string_attribute(entry.get(), "AXSelectedText"), "e\xCC\x81");
  EXPECT_EQ(string_attribute(entry.get(), "AXValue"), text);
  Ref emoji_range(ax_value_create_range(1, 2));
  ASSERT_EQ(ax_attribute_copy_parameterized_value(entry.get(), "AXStringForRange",
                                                  emoji_range.get(), value.out()),
            kAxSuccess);
  EXPECT_EQ(text_of(value.get()), "\xF0\x9F\x98\x80");
  Ref half(ax_value_create_range(2, 1));
  EXPECT_EQ(ax_attribute_copy_parameterized_value(entry.get(), "AXStringForRange", half.get(),
                                                  value.out()),
            kAxIllegalArgument);
  // Selecting through our layer lands on the same characters in GTK.
  Ref after_emoji(ax_value_create_range(3, 3));
  ASSERT_EQ(ax_attribute_set_value(entry.get(), "AXSelectedTextRange", after_emoji.get()),
            kAxSuccess);
  const auto reported = window->report("entry");
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->selection_start, 2);
  EXPECT_EQ(reported->selection_end, 5);
}

TEST_F(AtspiAccessibilityTest, AReplacedSelectionLeavesTheCaretAfterTheNewText) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  for (const std::string field : {"entry", "notes"}) {
    SCOPED_TRACE(field);
    Ref element = focus(*window, field);
    ASSERT_TRUE(window->set_text(field, "hello world"));
    ASSERT_TRUE(window->select(field, 6, 11));
    Ref replacement(ax_value_create_string("\xF0\x9F\x98\x80 there"));
    ASSERT_EQ(ax_attribute_set_value(element.get(), "AXSelectedText", replacement.get()),
              kAxSuccess);
    const auto reported = window->report(field);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->text, "hello \xF0\x9F\x98\x80 there");
    EXPECT_EQ(reported->caret, 13);  // 6 + 7 characters
    EXPECT_EQ(reported->selection_start, 13);
    EXPECT_EQ(reported->selection_end, 13);
    const auto range = range_attribute(element.get(), "AXSelectedTextRange");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->location, 14);  // in UTF-16 units the emoji counts twice
    EXPECT_EQ(range->length, 0);
  }
  // A read-only field refuses the write and keeps its text.
  Ref readonly = focus(*window, "readonly");
  Ref text(ax_value_create_string("x"));
  EXPECT_EQ(ax_attribute_set_value(readonly.get(), "AXSelectedText", text.get()),
            kAxAttributeUnsupported);
  EXPECT_EQ(window->report("readonly")->text, "fixed");
}

TEST_F(AtspiAccessibilityTest, AStalledWindowAnswersCannotCompleteWithinTheTimeOut) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  Ref entry = focus(*window, "entry");
  ASSERT_EQ(ax_ui_element_set_messaging_timeout(entry.get(), 0.1f), kAxSuccess);
  ASSERT_TRUE(window->stall(3000));
  const auto start = std::chrono::steady_clock::now();
  Ref value;
  EXPECT_EQ(ax_attribute_copy_value(entry.get(), "AXValue", value.out()), kAxCannotComplete);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(value);
  // Bounded by the element's 0.1 s, not by the library's own 1 s or the 3 s stall.
  EXPECT_LT(waited, 900ms);
  // Once the window answers again, so do we.
  EXPECT_TRUE(eventually([&] { return string_attribute(entry.get(), "AXRole").has_value(); }, 10s));
}

TEST_F(AtspiAccessibilityTest, AKilledWindowsElementsAreInvalid) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  Ref entry = focus(*window, "entry");
  const pid_t pid = window->pid();
  window->kill_now();
  Ref value;
  EXPECT_TRUE(eventually(
      [&] {
        return ax_attribute_copy_value(entry.get(), "AXRole", value.out()) == kAxInvalidUIElement;
      },
      5s));
  // The process dies asynchronously; each call notices it on its own.
  std::int32_t seen = 0;
  EXPECT_TRUE(eventually(
      [&] { return ax_ui_element_get_pid(entry.get(), &seen) == kAxInvalidUIElement; }, 5s));
  Ref app(ax_ui_element_create_application(pid));
  EXPECT_EQ(ax_attribute_copy_value(app.get(), "AXRole", value.out()), kAxInvalidUIElement);
}

TEST_F(AtspiAccessibilityTest, ElementsOfOurOwnChildProcessesReportOurPid) {
  // Web views render in child processes; their fields count as this program's own.
  auto window = open_window(/*detached=*/false);
  ASSERT_TRUE(window->ready());
  ASSERT_NE(window->pid(), getpid());
  Ref entry = focus(*window, "entry");
  std::int32_t pid = 0;
  ASSERT_EQ(ax_ui_element_get_pid(entry.get(), &pid), kAxSuccess);
  EXPECT_EQ(pid, getpid());
}

struct Observed {
  std::promise<std::string> title;
  std::atomic<bool> heard{false};
};

void on_value_changed(AxObserverBox*, AxRef element, AxRef notification, void* context) {
  auto* observed = static_cast<Observed*>(context);
  // The test may change the text more than once before the first change is heard.
  if (!observed->heard.exchange(true)) {
    observed->title.set_value(string_attribute(element, "AXTitle").value_or("?") + " " +
                              text_of(notification).value_or("?"));
    ax_stop_current_run_loop();
  }
  ax_observer_release_callback(element);
  ax_observer_release_callback(notification);
}

TEST_F(AtspiAccessibilityTest, AnObserverHearsATextChangeOfTheApplication) {
  auto window = open_window();
  ASSERT_TRUE(window->ready());
  Ref entry = focus(*window, "entry");
  Ref app(ax_ui_element_create_application(window->pid()));
  AxObserverBox* observer = nullptr;
  ASSERT_EQ(ax_observer_create(window->pid(), on_value_changed, &observer), kAxSuccess);
  Observed observed;
  auto heard = observed.title.get_future();
  EXPECT_EQ(ax_notification_add(observer, app.get(), "AXNoSuchNotification", &observed),
            kAxNotificationUnsupported);
  ASSERT_EQ(ax_notification_add(observer, app.get(), "AXValueChanged", &observed), kAxSuccess);
  std::promise<void> scheduled;
  std::thread listener([&] {
    ax_observer_schedule_on_current_run_loop(observer);
    scheduled.set_value();
    ax_run_current_run_loop();
  });
  scheduled.get_future().wait();
  // The application learns of a new listener through the accessibility registry, after a
  // round trip of its own: a change made before that goes unannounced. Change the text until
  // one change is heard.
  bool arrived = false;
  for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
    ASSERT_TRUE(window->set_text("entry", "heard " + std::to_string(attempt)));
    arrived = heard.wait_for(500ms) == std::future_status::ready;
  }
  EXPECT_TRUE(arrived) << "no AXValueChanged within 10 s";
  if (arrived) {
    EXPECT_EQ(heard.get(), "entry AXValueChanged");
    listener.join();
  } else {
    listener.detach();  // its run loop never stops; the test has failed anyway
  }
  ax_observer_release(observer);
}

TEST_F(AtspiAccessibilityTest, TheServiceAnswers) {
  EXPECT_TRUE(ax_process_trust_api_enabled());
  EXPECT_TRUE(ax_process_trust_is_trusted());
}

}  // namespace
}  // namespace zuv::platform
