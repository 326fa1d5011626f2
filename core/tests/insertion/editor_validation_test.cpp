#include "zuv/insertion/editor_validation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/web_editor.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Reason = RouteFailureReason;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;
namespace msg = editor_messages;

class EditorValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
    fake_->focus(field_);
  }
  void TearDown() override {
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  AXUIElement element(Id id) { return *AXUIElement::adopt(fake_->element(id)); }

  SystemInsertionTarget target(Id field, std::optional<SelectionRange> selection = SelectionRange{5, 0},
                               EditorRoute route = EditorRoute::native,
                               RouteCheck<void> safety = {}, std::int32_t pid = 42) {
    RouteDiagnostic diagnostic;
    diagnostic.initial = diagnostic.capture = {std::nullopt, route, 1};
    return SystemInsertionTarget::make(element(field), pid, selection, std::nullopt, std::nullopt,
                                       std::move(safety), route, diagnostic);
  }

  RouteClockTime budget() { return fake_->now() + 250ms; }

  static std::string message_of(const Result<void>& result) {
    return result ? std::string("ok") : result.error().message;
  }
  static std::optional<RouteFailure> failure_of(const RouteCheck<void>& result) {
    return result ? std::nullopt : std::optional(result.error());
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id app_ = 0, window_ = 0, field_ = 0;
};

RouteFailure decided(Reason reason) { return {std::nullopt, reason, 0}; }

TEST_F(EditorValidationTest, QuickAndBudgetedChecksOnOneTableOfFields) {
  struct Case {
    const char* name;
    std::function<void(FakeAccessibility&, Id)> shape;
    std::string quick;                       // "ok" or the message
    std::optional<RouteFailure> budgeted;    // nothing: passes
  };
  const std::string ok = "ok";
  const std::vector<Case> cases = {
      {"a plain text field with another subrole",
       [](FakeAccessibility& ax, Id f) { ax.set_string(f, "AXSubrole", "AXSearchField"); }, ok,
       std::nullopt},
      {"a combo box", [](FakeAccessibility& ax, Id f) { ax.set_string(f, "AXRole", "AXComboBox"); },
       ok, std::nullopt},
      {"a secure subrole on an editable field",
       [](FakeAccessibility& ax, Id f) { ax.set_string(f, "AXSubrole", "AXSecureTextField"); },
       std::string(msg::kSecureField), decided(Reason::safety_secure)},
      {"a secure role",
       [](FakeAccessibility& ax, Id f) { ax.set_string(f, "AXRole", "AXSecureTextField"); },
       std::string(msg::kSecureField), decided(Reason::safety_secure)},
      {"protected content",
       [](FakeAccessibility& ax, Id f) { ax.set_bool(f, "AXProtectedContent", true); },
       std::string(msg::kSecureField), decided(Reason::safety_secure)},
      {"AXEditable false with a settable value",
       [](FakeAccessibility& ax, Id f) {
         ax.set_bool(f, "AXEditable", false);
         ax.set_settable(f, "AXSelectedText", false);
       },
       std::string(msg::kNotEditable), decided(Reason::safety_not_editable)},
      {"no AXEditable, a settable value, no AXEnabled",
       [](FakeAccessibility& ax, Id f) {
         ax.remove_attribute(f, "AXEditable");
         ax.remove_attribute(f, "AXEnabled");
         ax.set_settable(f, "AXSelectedText", false);
       },
       // An attribute the element does not have is an accessibility error, not a value.
       ok, RouteFailure{-25205, Reason::safety_enabled, 0}},
      {"no AXEditable and nothing settable",
       [](FakeAccessibility& ax, Id f) {
         ax.remove_attribute(f, "AXEditable");
         ax.set_settable(f, "AXSelectedText", false);
         ax.set_settable(f, "AXValue", false);
       },
       std::string(msg::kNotEditable), decided(Reason::safety_not_editable)},
      {"a listed, true AXEditable stands in for settability",
       [](FakeAccessibility& ax, Id f) {
         ax.set_settable(f, "AXSelectedText", false);
         ax.set_settable(f, "AXValue", false);
       },
       ok, std::nullopt},
      {"disabled", [](FakeAccessibility& ax, Id f) { ax.set_bool(f, "AXEnabled", false); },
       std::string(msg::kNotEditable), decided(Reason::safety_enabled)},
      {"a button", [](FakeAccessibility& ax, Id f) { ax.set_string(f, "AXRole", "AXButton"); },
       std::string(msg::kNotEditable), decided(Reason::safety_role)},
      {"no role", [](FakeAccessibility& ax, Id f) { ax.set_attribute_value(f, "AXRole", nullptr); },
       std::string(msg::kNotEditable), decided(Reason::safety_role)},
      {"protected content without value",
       [](FakeAccessibility& ax, Id f) { ax.set_attribute_value(f, "AXProtectedContent", nullptr); },
       ok, decided(Reason::safety_protected)},
      {"AXEditable listed without value",
       [](FakeAccessibility& ax, Id f) { ax.set_attribute_value(f, "AXEditable", nullptr); }, ok,
       decided(Reason::safety_editable)},
      {"an unreadable subrole",
       [](FakeAccessibility& ax, Id f) {
         ax.set_string(f, "AXSubrole", "AXSearchField");
         ax.fail(f, Call::Read, "AXSubrole", platform::kAxCannotComplete);
       },
       ok, RouteFailure{-25204, Reason::safety_subrole, 0}},
      {"unreadable attribute names",
       [](FakeAccessibility& ax, Id f) {
         ax.fail(f, Call::AttributeNames, "", platform::kAxCannotComplete);
       },
       ok, RouteFailure{-25204, Reason::safety_attributes, 0}},
      {"an unreadable AXEnabled",
       [](FakeAccessibility& ax, Id f) {
         ax.fail(f, Call::Read, "AXEnabled", platform::kAxFailure);
       },
       ok, RouteFailure{-25200, Reason::safety_enabled, 0}},
      {"a settable check failing",
       [](FakeAccessibility& ax, Id f) {
         ax.fail(f, Call::Settable, "AXSelectedText", platform::kAxCannotComplete);
       },
       ok, RouteFailure{-25204, Reason::safety_editable, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Id field = fake_->add_text_field(window_, "text", {4, 0});
    c.shape(*fake_, field);
    const AXUIElement e = element(field);
    const auto quick = validate_macos_editor(e, 42);
    EXPECT_EQ(message_of(quick), c.quick);
    if (!quick) {
      EXPECT_EQ(quick.error().kind, ZuvError::Kind::Platform);
    }
    EXPECT_EQ(failure_of(validate_macos_editor_detailed(e, 42, budget())), c.budgeted);
    EXPECT_EQ(message_of(validate_macos_editor_strict(e, 42)),
              c.budgeted ? std::string(msg::kNotSafe) : ok);
  }
}

TEST_F(EditorValidationTest, AFieldOfThisProgramIsRefusedWithoutAnyRead) {
  const Id own_app = fake_->add_application(own_process_id(), "Zuv");
  const Id own_field = fake_->add_text_field(fake_->add_element(own_app, "AXWindow"), "", {0, 0});
  const AXUIElement e = element(own_field);
  const auto before = fake_->call_count();
  EXPECT_EQ(message_of(validate_macos_editor(e, own_process_id())), msg::kOwnField);
  EXPECT_EQ(failure_of(validate_macos_editor_detailed(e, own_process_id(), budget())),
            decided(Reason::safety_own_process));
  EXPECT_EQ(fake_->call_count(), before);
}

TEST_F(EditorValidationTest, AFrozenFieldCostsOneQueryLimit) {
  fake_->set_latency(field_, 100ms);
  const auto start = fake_->now();
  const auto result = validate_macos_editor_detailed(element(field_), 42, start + 250ms);
  ASSERT_FALSE(result.has_value());
  // The first read (the attribute list) waits 25 ms and fails; nothing else is tried.
  EXPECT_EQ(result.error(), (RouteFailure{-25204, Reason::safety_attributes, 0}));
  EXPECT_EQ(fake_->now() - start, 25ms);
}

TEST_F(EditorValidationTest, FocusChecks) {
  const auto t = target(field_);
  EXPECT_EQ(message_of(validate_macos_focus(t)), "ok");
  EXPECT_TRUE(t.is_current_editor());
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(t, false)), "ok");

  // Another field of the same application has the focus now.
  const Id other = fake_->add_text_field(window_, "", {0, 0});
  fake_->focus(other);
  EXPECT_EQ(message_of(validate_macos_focus(t)), msg::kFocusChanged);
  EXPECT_FALSE(t.is_current_editor());
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(t, true)), msg::kFocusChanged);

  // Nothing has the focus.
  fake_->clear_focus();
  EXPECT_EQ(message_of(validate_macos_focus(t)), msg::kFocusChanged);

  // Still focused, but the field turned into a password field: the editor check speaks.
  fake_->focus(field_);
  fake_->set_string(field_, "AXSubrole", "AXSecureTextField");
  EXPECT_EQ(message_of(validate_macos_focus(t)), msg::kSecureField);
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(t, false)), msg::kNotSafe);
}

TEST_F(EditorValidationTest, OwnFocusIsAllowedOnlyWhenAskedFor) {
  const auto t = target(field_);
  const Id own_app = fake_->add_application(own_process_id(), "Zuv");
  const Id own_button = fake_->add_element(fake_->add_element(own_app, "AXWindow"), "AXButton");
  fake_->focus(own_button);
  // The target still reports the focus inside its own application.
  fake_->set_bool(field_, "AXFocused", true);
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(t, false)), msg::kFocusChanged);
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(t, true)), "ok");
  EXPECT_EQ(message_of(validate_macos_focus(t)), msg::kFocusChanged);
  // An element that no longer belongs to the target's process never passes.
  const auto moved = target(field_, SelectionRange{5, 0}, EditorRoute::native, {}, 43);
  EXPECT_EQ(message_of(validate_macos_focus_with_policy(moved, true)), msg::kFocusChanged);
}

TEST_F(EditorValidationTest, TheGuardProvesFocusSafetyAndCaret) {
  struct Case {
    const char* name;
    std::function<SystemInsertionTarget()> make;
    std::function<void()> change;
    std::optional<RouteFailure> expected;
  };
  const std::vector<Case> cases = {
      {"unchanged", [&] { return target(field_); }, [] {}, std::nullopt},
      {"caret moved by one character", [&] { return target(field_); },
       [&] { fake_->set_text(field_, "hello", {4, 0}); }, decided(Reason::caret_changed)},
      {"a selection where a caret was", [&] { return target(field_); },
       [&] { fake_->set_text(field_, "hello", {4, 1}); }, decided(Reason::caret_changed)},
      {"captured without a selection", [&] { return target(field_, std::nullopt); }, [] {},
       decided(Reason::caret_changed)},
      {"a negative captured location", [&] { return target(field_, SelectionRange{-1, 0}); },
       [] {}, decided(Reason::caret_changed)},
      {"an unreadable caret", [&] { return target(field_); },
       [&] { fake_->fail(field_, Call::Read, "AXSelectedTextRange", platform::kAxCannotComplete); },
       RouteFailure{-25204, Reason::caret_changed, 0}},
      {"the capture's own refusal comes back",
       [&] {
         return target(field_, SelectionRange{5, 0}, EditorRoute::unknown,
                       std::unexpected(RouteFailure{-25204, Reason::safety_role, 0}));
       },
       [] {}, RouteFailure{-25204, Reason::safety_role, 0}},
      {"safety never verified",
       [&] {
         auto t = target(field_);
         t.safety_verified = false;
         return t;
       },
       [] {}, decided(Reason::safety_changed)},
      {"the element belongs to another process",
       [&] { return target(field_, SelectionRange{5, 0}, EditorRoute::native, {}, 43); }, [] {},
       decided(Reason::pid_mismatch)},
      {"another application in front",
       [&] { return target(field_); },
       [&] {
         const Id app = fake_->add_application(50, "Mail");
         fake_->focus(fake_->add_text_field(fake_->add_element(app, "AXWindow"), "", {0, 0}));
       },
       decided(Reason::focus_changed)},
      {"the field became a password field", [&] { return target(field_); },
       [&] { fake_->set_string(field_, "AXSubrole", "AXSecureTextField"); },
       decided(Reason::safety_secure)},
      {"an unreadable frontmost flag", [&] { return target(field_); },
       [&] { fake_->fail(app_, Call::Read, "AXFrontmost", platform::kAxCannotComplete); },
       RouteFailure{-25204, Reason::focus_changed, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto t = c.make();
    c.change();
    EXPECT_EQ(failure_of(guard_macos_route_target(t, budget())), c.expected);
    TearDown();
  }
}

TEST_F(EditorValidationTest, ACaretMovedWhileClassifyingFailsTheRoute) {
  // field in a web area: web when nothing moves.
  const Id web = fake_->add_element(window_, "AXWebArea");
  const Id field = fake_->add_text_field(web, "hello", {5, 0}, "AXTextArea");
  fake_->focus(field);
  const auto t = target(field, SelectionRange{5, 0}, EditorRoute::web);
  EXPECT_EQ(checked_macos_route(t, budget()), EditorRoute::web);

  // The user types one character while the walk reads the web area's role: the classification
  // alone succeeds, the guard after it does not.
  const std::size_t guard_calls = [&] {
    const auto before = fake_->call_count();
    (void)guard_macos_route_target(t, budget());
    return fake_->call_count() - before;
  }();
  fake_->before_call(guard_calls + 4, [field](FakeAccessibility& ax) { ax.type(field, "!"); });
  auto route = checked_macos_route(t, budget());
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error(), decided(Reason::caret_changed));
  EXPECT_EQ(classify_macos_web_editor_detailed(42, element(field), budget()), EditorRoute::web);
}

TEST_F(EditorValidationTest, PasteEditorAndDirectInsertion) {
  const auto t = target(field_);
  auto editor = t.validated_paste_editor();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(fake_->id_of(editor->raw()), field_);
  EXPECT_EQ(t.supports_direct_insertion(), true);

  const auto no_caret = target(field_, std::nullopt);
  ASSERT_FALSE(no_caret.validated_paste_editor().has_value());
  EXPECT_EQ(no_caret.validated_paste_editor().error().message, msg::kCaretUnverifiable);

  fake_->set_text(field_, "hello", {0, 5});
  ASSERT_FALSE(t.validated_paste_editor().has_value());
  EXPECT_EQ(t.validated_paste_editor().error().message, msg::kCaretUnverifiable);

  // A field that only takes a whole value: still an editor, but no direct insertion.
  fake_->set_settable(field_, "AXSelectedText", false);
  EXPECT_EQ(t.supports_direct_insertion(), false);

  fake_->clear_focus();
  ASSERT_FALSE(t.validated_paste_editor().has_value());
  EXPECT_EQ(t.validated_paste_editor().error().message, msg::kFocusChanged);
  ASSERT_FALSE(t.supports_direct_insertion().has_value());
  EXPECT_EQ(t.supports_direct_insertion().error().message, msg::kFocusChanged);
}

TEST_F(EditorValidationTest, PrefersVerifiedPasteRecordsEveryRecheck) {
  const Id web_area = fake_->add_element(window_, "AXWebArea");
  const Id web_field = fake_->add_text_field(web_area, "hi", {2, 0}, "AXTextArea");

  // Native capture, native now: no paste, a passed current observation.
  auto native = target(field_);
  EXPECT_EQ(native.prefers_verified_paste(), false);
  EXPECT_EQ(native.route_diagnostic->lock()->current,
            (RouteObservation{std::nullopt, EditorRoute::native, 1}));
  EXPECT_FALSE(native.insertion_route_diagnostic().has_value());

  // Web capture, web now: paste.
  fake_->focus(web_field);
  auto web = target(web_field, SelectionRange{2, 0}, EditorRoute::web);
  EXPECT_EQ(web.prefers_verified_paste(), true);

  // Captured as native, found web now: refused, and the change is what the diagnostic keeps.
  auto changed = target(web_field, SelectionRange{2, 0}, EditorRoute::native);
  const SystemInsertionTarget copy = changed;
  auto refused = changed.prefers_verified_paste();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ZuvError::platform(std::string(msg::kRouteUnverifiable)));
  ASSERT_TRUE(copy.insertion_route_diagnostic().has_value());
  EXPECT_EQ(copy.insertion_route_diagnostic()->current,
            (RouteObservation{decided(Reason::classification_changed), EditorRoute::web, 1}));
  EXPECT_FALSE(copy.insertion_route_diagnostic()->exhausted_budget);

  // Captured with an unknown route: always refused, the fresh re-check recorded as it was.
  auto unknown = target(web_field, SelectionRange{2, 0}, EditorRoute::unknown);
  ASSERT_FALSE(unknown.prefers_verified_paste().has_value());
  EXPECT_EQ(unknown.route_diagnostic->lock()->current,
            (RouteObservation{std::nullopt, EditorRoute::web, 1}));

  // A frozen application: the budget runs out, and the diagnostic says so.
  fake_->set_latency(web_area, 1s);
  auto frozen = target(web_field, SelectionRange{2, 0}, EditorRoute::web);
  const auto start = fake_->now();
  ASSERT_FALSE(frozen.prefers_verified_paste().has_value());
  EXPECT_LE(fake_->now() - start, 250ms);
  const auto diagnostic = frozen.insertion_route_diagnostic();
  ASSERT_TRUE(diagnostic.has_value());
  ASSERT_TRUE(diagnostic->current.has_value());
  EXPECT_EQ(diagnostic->current->route, EditorRoute::unknown);
  // The web area is level 1; its first read waits one query limit and fails.
  EXPECT_EQ(diagnostic->current->failure, (RouteFailure{-25204, Reason::pid_error, 1}));
  EXPECT_FALSE(diagnostic->exhausted_budget);
}

TEST_F(EditorValidationTest, ASpentBudgetSetsTheExhaustedFlag) {
  auto t = target(field_);
  // The first answer of the re-check arrives after its whole budget.
  fake_->before_call(1, [](FakeAccessibility& ax) { ax.advance(260ms); });
  ASSERT_FALSE(t.prefers_verified_paste().has_value());
  const auto diagnostic = t.insertion_route_diagnostic();
  ASSERT_TRUE(diagnostic.has_value());
  EXPECT_EQ(diagnostic->current, (RouteObservation{decided(Reason::deadline), EditorRoute::unknown, 1}));
  EXPECT_TRUE(diagnostic->exhausted_budget);
}

TEST_F(EditorValidationTest, APoisonedDiagnosticIsLeftAlone) {
  auto t = target(field_, SelectionRange{5, 0}, EditorRoute::unknown);
  try {
    auto guard = t.route_diagnostic->lock();
    throw std::runtime_error("failed while holding the diagnostic");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(t.prefers_verified_paste().has_value());
  t.route_diagnostic->clear_poison();
  EXPECT_FALSE(t.route_diagnostic->lock()->current.has_value());
}

TEST_F(EditorValidationTest, FailedDictationHistory) {
  EXPECT_TRUE(target(field_).permits_failed_dictation_history());
  EXPECT_FALSE(target(field_, SelectionRange{5, 0}, EditorRoute::unknown)
                   .permits_failed_dictation_history());
  EXPECT_FALSE(target(field_, SelectionRange{5, 0}, EditorRoute::web)
                   .permits_failed_dictation_history());
  auto unverified = target(field_);
  unverified.safety_verified = false;
  EXPECT_FALSE(unverified.permits_failed_dictation_history());
  fake_->focus(window_);
  EXPECT_FALSE(target(field_).permits_failed_dictation_history());
}

}  // namespace
}  // namespace zuv
