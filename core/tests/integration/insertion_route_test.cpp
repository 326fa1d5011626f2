// The insertion checks, the capture and the direct insertion against the real fields of the GTK
// test window (entry, text view, password entry, read-only entry, button, and a <textarea> in a
// WebKit view) over AT-SPI, under Xvfb with a session bus of its own. What landed where is read
// from the window's own report.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/insertion/target_capture.hpp"
#include "zuv/insertion/verified_replacement.hpp"
#include "zuv/insertion/web_editor.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/test_window_suite.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

// Sanitizer builds: libatspi keeps the pending D-Bus calls of answers that came too late (a
// stalled window) until the process ends. One definition serves every test of this executable.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }

namespace zuv {

void PrintTo(const RouteFailure& failure, std::ostream* out) {
  *out << reason_name(failure.reason) << " depth " << int(failure.depth) << " axError "
       << (failure.ax_error ? std::to_string(*failure.ax_error) : "none");
}

namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;
using Reason = RouteFailureReason;
namespace msg = editor_messages;

using zuv::testing::eventually;

// A busy shared machine can make one read of another process exceed its 25 ms: such a time-out
// is the budget working, not the decision under test. A check that timed out is run again after
// a short pause (the accessibility thread may still be finishing the late answer), at most five
// times in all.
constexpr int kAttempts = 5;

bool timed_out(const RouteFailure& failure) {
  return failure.reason == Reason::deadline || failure.ax_error == platform::kAxCannotComplete;
}

template <class Check>
auto settled(Check check) {
  auto result = check();
  for (int attempt = 1; attempt < kAttempts && !result && timed_out(result.error()); ++attempt) {
    std::this_thread::sleep_for(200ms);
    result = check();
  }
  return result;
}

Result<bool> settled_paste(const SystemInsertionTarget& target) {
  auto result = target.prefers_verified_paste();
  for (int attempt = 1; attempt < kAttempts && !result; ++attempt) {
    const auto current = target.route_diagnostic->lock()->current;
    if (!current || !current->failure || !timed_out(*current->failure)) break;
    std::this_thread::sleep_for(200ms);
    result = target.prefers_verified_paste();
  }
  return result;
}

bool settled_history(const SystemInsertionTarget& target) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (target.permits_failed_dictation_history()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

class InsertionRouteTest : public zuv::testing::TestWindowSuite<> {
 protected:
  // Focuses `field` and waits until the accessibility interface reports it focused.
  static std::optional<AXUIElement> focus(const std::string& field) {
    if (!window_->focus(field)) return std::nullopt;
    std::optional<AXUIElement> found;
    eventually(
        [&] {
          auto system = SystemWideElement::create();
          if (!system) return false;
          auto focused = system->focused_ui_element();
          if (!focused || !*focused) return false;
          auto title = (*focused)->string_attribute("AXTitle");
          if (!title || *title != field) return false;
          found = std::move(**focused);
          return true;
        },
        10s);
    return found;
  }

  // The target as the dictation start records it: pid, caret, budgeted safety and route.
  static SystemInsertionTarget capture(const AXUIElement& element) {
    const std::int32_t pid = element.pid().value_or(-1);
    std::optional<SelectionRange> selection;
    if (auto range = element.range_attribute("AXSelectedTextRange"); range && *range) {
      selection = SelectionRange{(*range)->location, (*range)->length};
    }
    auto safety = settled([&] {
      return validate_macos_editor_detailed(element, pid, MacRouteBudget::start().deadline);
    });
    auto route = settled([&] {
      return classify_macos_web_editor_detailed(pid, element, MacRouteBudget::start().deadline);
    });
    RouteDiagnostic diagnostic;
    diagnostic.initial = diagnostic.capture = RouteObservation::of(route, 1);
    return SystemInsertionTarget::make(element, pid, selection, std::nullopt, std::nullopt,
                                       safety, route.value_or(EditorRoute::unknown), diagnostic);
  }

  static std::string message_of(const Result<void>& result) {
    return result ? std::string("ok") : result.error().message;
  }
};

TEST_F(InsertionRouteTest, EachFieldGivesItsRouteOrItsMessage) {
  struct Case {
    std::string field;
    std::string quick;                     // "ok" or the message
    std::optional<Reason> refusal;         // of the budgeted check and the guard
    std::optional<EditorRoute> route;      // of checked_macos_route when it passes
  };
  const std::vector<Case> cases = {
      {"entry", "ok", std::nullopt, EditorRoute::native},
      {"notes", "ok", std::nullopt, EditorRoute::native},
      {"web", "ok", std::nullopt, EditorRoute::web},
      {"password", std::string(msg::kSecureField), Reason::safety_secure, std::nullopt},
      {"readonly", std::string(msg::kNotEditable), Reason::safety_not_editable, std::nullopt},
      {"button", std::string(msg::kNotEditable), Reason::safety_role, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto element = focus(c.field);
    ASSERT_TRUE(element.has_value()) << "nothing focused after focusing " << c.field;
    const auto target = capture(*element);
    EXPECT_EQ(target.pid, window_->pid());
    EXPECT_EQ(message_of(validate_macos_editor(*element, target.pid)), c.quick);
    EXPECT_EQ(message_of(validate_macos_focus(target)), c.quick);
    const auto route =
        settled([&] { return checked_macos_route(target, MacRouteBudget::start().deadline); });
    if (c.route) {
      EXPECT_TRUE(target.safety_verified);
      EXPECT_EQ(route, *c.route);
      EXPECT_EQ(settled_paste(target), *c.route == EditorRoute::web);
      const auto diagnostic = target.insertion_route_diagnostic();
      EXPECT_FALSE(diagnostic.has_value()) << route_diagnostic_json(*diagnostic).dump();
      EXPECT_TRUE(settled_history(target));
    } else {
      ASSERT_FALSE(route.has_value());
      EXPECT_EQ(route.error().reason, *c.refusal);
      EXPECT_FALSE(target.safety_verified);
      EXPECT_EQ(message_of(validate_macos_editor_strict(*element, target.pid)), msg::kNotSafe);
      auto paste = settled_paste(target);
      ASSERT_FALSE(paste.has_value());
      EXPECT_EQ(paste.error().message, msg::kRouteUnverifiable);
    }
  }
}

TEST_F(InsertionRouteTest, AMovedCaretOrFocusFailsTheGuard) {
  for (const std::string field : {"entry", "web"}) {
    SCOPED_TRACE(field);
    auto element = focus(field);
    ASSERT_TRUE(element.has_value()) << "nothing focused after focusing " << field;
    // Focusing an entry selects its text: set it afterwards, caret at the end.
    ASSERT_TRUE(window_->set_text(field, "hello world"));
    ASSERT_TRUE(eventually(
        [&] {
          auto range = element->range_attribute("AXSelectedTextRange");
          return range && *range && (*range)->location == 11 && (*range)->length == 0;
        },
        5s));
    const auto target = capture(*element);
    ASSERT_TRUE(target.selection.has_value());
    EXPECT_EQ(*target.selection, (SelectionRange{11, 0}));
    const auto first =
        settled([&] { return guard_macos_route_target(target, MacRouteBudget::start().deadline); });
    EXPECT_TRUE(first.has_value()) << ::testing::PrintToString(first.error());
    ASSERT_TRUE(target.validated_paste_editor().has_value());

    // One character to the left.
    ASSERT_TRUE(window_->select(field, 10, 10));
    ASSERT_TRUE(eventually(
        [&] {
          auto range = element->range_attribute("AXSelectedTextRange");
          return range && *range && (*range)->location == 10;
        },
        5s));
    auto guard =
        settled([&] { return guard_macos_route_target(target, MacRouteBudget::start().deadline); });
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), (RouteFailure{std::nullopt, Reason::caret_changed, 0}));
    EXPECT_EQ(target.validated_paste_editor().error().message, msg::kCaretUnverifiable);
    auto paste = settled_paste(target);
    ASSERT_FALSE(paste.has_value());
    const auto diagnostic = target.insertion_route_diagnostic();
    ASSERT_TRUE(diagnostic.has_value());
    EXPECT_EQ(diagnostic->current,
              (RouteObservation{RouteFailure{std::nullopt, Reason::caret_changed, 0},
                                EditorRoute::unknown, 1}));

    // Another field takes the focus.
    ASSERT_TRUE(focus("notes").has_value());
    auto moved =
        settled([&] { return guard_macos_route_target(target, MacRouteBudget::start().deadline); });
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().reason, Reason::focus_changed);
    EXPECT_EQ(message_of(validate_macos_focus(target)), msg::kFocusChanged);
    EXPECT_FALSE(target.is_current_editor());
  }
}

TEST_F(InsertionRouteTest, ACapturedFieldTakesTheWordsExactlyAtItsCaret) {
  for (const std::string field : {"entry", "notes"}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(focus(field).has_value());
    ASSERT_TRUE(window_->set_text(field, "Dear team, "));
    ASSERT_TRUE(window_->select(field, 5, 5));  // after "Dear "
    // Once the window shows the caret there (and no read timed out on a busy machine).
    std::optional<SystemInsertionTarget> captured;
    ASSERT_TRUE(eventually(
        [&] {
          auto target = SystemInsertionTarget::capture_for_dictation(true);
          if (!target || !*target || (*target)->selection != SelectionRange{5, 0} ||
              !(*target)->safety_verified || (*target)->route == EditorRoute::unknown) {
            return false;
          }
          captured = std::move(*target);
          return true;
        },
        5s));
    const SystemInsertionTarget& target = *captured;
    EXPECT_EQ(target.pid, window_->pid());
    EXPECT_TRUE(target.safety_verified);
    EXPECT_EQ(target.route, EditorRoute::native);
    EXPECT_EQ(target.snapshot, (Snapshot{"Dear team, ", 5, 0}));
    ASSERT_TRUE(target.window_frame.has_value());
    EXPECT_GT(target.window_frame->width, 0);

    ASSERT_EQ(message_of(target.insert("whole ")), "ok");
    const auto report = window_->report(field);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->text, "Dear whole team, ");
    EXPECT_EQ(report->caret, 11);
  }
  // A password field is refused at the capture, and nothing is typed into it.
  ASSERT_TRUE(focus("password").has_value());
  auto refused = SystemInsertionTarget::capture_for_dictation(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, msg::kSecureField);
  SystemTextInjector injector;
  EXPECT_EQ(message_of(injector.insert("secret")), msg::kSecureField);
  EXPECT_EQ(window_->report("password")->text, "");
}

// A cleanup delivery over a selection: on AT-SPI the selected text is deleted and the new text
// inserted (two calls), and the whole field is read back; the receipt then puts the original
// words back through a selection and a second replacement.
TEST_F(InsertionRouteTest, ACleanupReplacesTheSelectionAndTheOriginalGoesBack) {
  for (const std::string field : {"entry", "notes"}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(focus(field).has_value());
    ASSERT_TRUE(window_->set_text(field, "Dear team, "));
    ASSERT_TRUE(window_->select(field, 5, 9));  // "team"
    std::optional<SystemInsertionTarget> captured;
    ASSERT_TRUE(eventually(
        [&] {
          auto target = SystemInsertionTarget::capture_for_dictation(true);
          if (!target || !*target || (*target)->selection != SelectionRange{5, 4} ||
              !(*target)->snapshot) {
            return false;
          }
          captured = std::move(*target);
          return true;
        },
        5s));
    EXPECT_EQ(captured->snapshot, (Snapshot{"Dear team, ", 5, 4}));

    auto receipt = captured->insert_with_receipt("whole group");
    ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
    auto report = window_->report(field);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->text, "Dear whole group, ");
    EXPECT_EQ(report->caret, 16);
    // Delivered once: the field no longer equals the capture.
    EXPECT_EQ(message_of(captured->insert_verified("whole group")),
              snapshot_messages::kChangedSinceCapture);

    ASSERT_EQ(message_of(std::move(*receipt).restore_original_from_zuv("everyone")), "ok");
    report = window_->report(field);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->text, "Dear everyone, ");
    EXPECT_EQ(report->caret, 13);

    // The user typed after the cleanup: the restore writes nothing.
    ASSERT_TRUE(window_->set_text(field, "Dear team, "));
    ASSERT_TRUE(window_->select(field, 5, 9));
    ASSERT_TRUE(eventually(
        [&] {
          auto target = SystemInsertionTarget::capture_for_dictation(true);
          if (!target || !*target || (*target)->selection != SelectionRange{5, 4}) return false;
          captured = std::move(*target);
          return true;
        },
        5s));
    receipt = captured->insert_with_receipt("all");
    ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
    ASSERT_TRUE(window_->set_text(field, "Dear all!, "));
    EXPECT_EQ(message_of(std::move(*receipt).restore_original_from_zuv("team")),
              snapshot_messages::kChangedNothingWritten);
    EXPECT_EQ(window_->report(field)->text, "Dear all!, ");
  }
}

TEST_F(InsertionRouteTest, AStalledWindowFailsWithinOneBudget) {
  auto element = focus("entry");
  ASSERT_TRUE(element.has_value());
  const auto target = capture(*element);
  ASSERT_TRUE(target.safety_verified);
  ASSERT_TRUE(window_->stall(3000));
  const auto start = std::chrono::steady_clock::now();
  auto paste = target.prefers_verified_paste();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(paste.has_value());
  EXPECT_EQ(paste.error().message, msg::kRouteUnverifiable);
  // Bounded by the budget, not by the window: far less than its 3 s stall (the margin is for a
  // loaded machine).
  EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  const auto diagnostic = target.insertion_route_diagnostic();
  ASSERT_TRUE(diagnostic.has_value());
  ASSERT_TRUE(diagnostic->current.has_value());
  ASSERT_TRUE(diagnostic->current->failure.has_value());
  EXPECT_EQ(diagnostic->current->route, EditorRoute::unknown);
  // Let the window recover before the next test.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(focus("entry").has_value());
}

}  // namespace
}  // namespace zuv
