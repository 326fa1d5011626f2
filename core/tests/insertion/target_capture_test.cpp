#include "zuv/insertion/target_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Reason = RouteFailureReason;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;
namespace msg = capture_messages;

class TargetCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pauses_.clear();
    on_pause_ = nullptr;
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    set_route_pause([this](std::chrono::nanoseconds d) {
      pauses_.push_back(d);
      fake_->advance(d);
      if (on_pause_) on_pause_(*fake_);
    });
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    frame(window_, 10, 20, 300, 200);
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
    fake_->focus(field_);
  }
  void TearDown() override {
    set_route_pause({});
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  void frame(Id window, double x, double y, double width, double height) {
    fake_->set_attribute_value(window, "AXPosition", platform::ax_value_create_point(x, y));
    fake_->set_attribute_value(window, "AXSize", platform::ax_value_create_size(width, height));
  }

  // The window of a field is its nearest AXWindow ancestor (the fake has no AXWindow attribute
  // of its own).
  void link_window(Id field, Id window) {
    fake_->set_attribute_value(field, "AXWindow", fake_->element(window));
  }

  // The captured target; fails the test for an error or no external target.
  SystemInsertionTarget captured(bool delayed_cleanup = false) {
    auto result = SystemInsertionTarget::capture_for_dictation(delayed_cleanup);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    EXPECT_TRUE(result && result->has_value());
    return std::move(**result);
  }

  std::string message_of_capture() {
    auto result = capture_dictation_target(false);
    if (!result) return result.error().message;
    return *result ? "target" : "no external target";
  }

  // Which call (counting from 1) after the first `before` calls first matched; 0 for none.
  template <class Predicate>
  std::size_t first_call_since(std::size_t before, Predicate matches) {
    const auto calls = fake_->calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (matches(calls[i])) return i - before + 1;
    }
    return 0;
  }

  // A window of this program itself.
  Id own_window() {
    return fake_->add_element(fake_->add_application(own_process_id(), "Zuv"), "AXWindow");
  }

  RouteDiagnostic diagnostic_of(const SystemInsertionTarget& target) {
    return *target.route_diagnostic->lock();
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id app_ = 0, window_ = 0, field_ = 0;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::function<void(FakeAccessibility&)> on_pause_;
};

TEST_F(TargetCaptureTest, ANativeFieldIsRecordedWithEverythingItsDeliveryNeeds) {
  link_window(field_, window_);
  const auto target = captured(true);
  EXPECT_EQ(fake_->id_of(target.element.raw()), field_);
  EXPECT_EQ(target.pid, 42);
  EXPECT_EQ(target.selection, (SelectionRange{5, 0}));
  EXPECT_EQ(target.window_frame, (WindowFrame{10, 20, 300, 200}));
  EXPECT_EQ(target.snapshot, (Snapshot{"hello", 5, 0}));
  EXPECT_TRUE(target.safety_verified);
  EXPECT_EQ(target.route, EditorRoute::native);
  const auto diagnostic = diagnostic_of(target);
  EXPECT_EQ(diagnostic.initial, (RouteObservation{std::nullopt, EditorRoute::native, 1}));
  EXPECT_EQ(diagnostic.capture, diagnostic.initial);
  EXPECT_EQ(diagnostic.warmup_status, RouteWarmupStatus::not_needed);
  EXPECT_FALSE(diagnostic.current.has_value());
  EXPECT_FALSE(diagnostic.exhausted_budget);
  EXPECT_TRUE(pauses_.empty());
  // Without a delayed cleanup the field's text is not kept.
  EXPECT_FALSE(captured(false).snapshot.has_value());
  // The target is the one every delivery check accepts.
  EXPECT_EQ(target.prefers_verified_paste(), false);
}

TEST_F(TargetCaptureTest, RefusalsThatEndTheCapture) {
  struct Case {
    const char* name;
    std::function<void()> shape;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing focused", [&] { fake_->clear_focus(); }, std::string(msg::kNothingFocused)},
      {"no process",
       [&] { fake_->fail(field_, Call::Pid, "", platform::kAxInvalidUIElement, 1); },
       std::string(msg::kUnknownApp)},
      {"a password field of another application",
       [&] { fake_->set_string(field_, "AXSubrole", "AXSecureTextField"); },
       std::string(editor_messages::kSecureField)},
      {"a button of another application",
       [&] { fake_->focus(fake_->add_element(window_, "AXButton")); },
       std::string(editor_messages::kNotEditable)},
      {"a button of our own window",
       [&] { fake_->focus(fake_->add_element(own_window(), "AXButton")); }, "no external target"},
      {"our own web page", [&] { fake_->focus(fake_->add_element(own_window(), "AXWebArea")); },
       "no external target"},
      {"a text field of our own window",
       [&] { fake_->focus(fake_->add_text_field(own_window(), "", {0, 0})); },
       std::string(msg::kNotADraftSurface)},
      {"protected content of our own window",
       [&] {
         const Id group = fake_->add_element(own_window(), "AXGroup");
         fake_->set_bool(group, "AXProtectedContent", true);
         fake_->focus(group);
       },
       std::string(msg::kNotADraftSurface)},
      {"a surface of ours whose attributes cannot be read",
       [&] {
         const Id group = fake_->add_element(own_window(), "AXGroup");
         fake_->fail(group, Call::AttributeNames, "", platform::kAxCannotComplete);
         fake_->focus(group);
       },
       std::string(msg::kSurfaceUnverifiable)},
      {"a surface of ours without role",
       [&] {
         const Id group = fake_->add_element(own_window(), "AXGroup");
         fake_->set_attribute_value(group, "AXRole", nullptr);
         fake_->focus(group);
       },
       std::string(msg::kNotADraftSurface)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.shape();
    EXPECT_EQ(message_of_capture(), c.expected);
    TearDown();
  }
}

TEST_F(TargetCaptureTest, ABrowserIsWokenUpAndItsRouteCheckedAgain) {
  const Id web = fake_->add_element(window_, "AXWebArea");
  const Id area = fake_->add_text_field(web, "", {0, 0}, "AXTextArea");
  fake_->focus(area);
  // The web area cannot answer its role at first.
  fake_->fail(web, Call::Read, "AXRole", platform::kAxCannotComplete, 1);
  const auto target = captured();
  EXPECT_EQ(target.route, EditorRoute::web);
  const auto diagnostic = diagnostic_of(target);
  EXPECT_EQ(diagnostic.initial,
            (RouteObservation{RouteFailure{-25204, Reason::role_error, 1}, EditorRoute::unknown, 1}));
  EXPECT_EQ(diagnostic.capture, (RouteObservation{std::nullopt, EditorRoute::web, 2}));
  EXPECT_EQ(diagnostic.warmup_status, RouteWarmupStatus::read);
  EXPECT_EQ(diagnostic.warmup_ax_error, std::nullopt);
  EXPECT_FALSE(diagnostic.exhausted_budget);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>{20ms}));
  // A failed first check alone is not reported: the capture passed.
  EXPECT_FALSE(target.insertion_route_diagnostic().has_value());
}

TEST_F(TargetCaptureTest, RetriesStopAtThreeChecksAndAtFinalFailures) {
  // A parent that never answers: three checks, the last failure reported.
  const Id group = fake_->add_element(window_, "AXGroup");
  const Id field = fake_->add_text_field(group, "", {0, 0});
  fake_->focus(field);
  fake_->fail(group, Call::Read, "AXParent", platform::kAxCannotComplete);
  fake_->fail(app_, Call::Read, "AXRole", platform::kAxFailure, 1);
  auto target = captured();
  auto diagnostic = diagnostic_of(target);
  EXPECT_EQ(diagnostic.capture,
            (RouteObservation{RouteFailure{-25204, Reason::parent_error, 1}, EditorRoute::unknown, 3}));
  EXPECT_EQ(diagnostic.warmup_status, RouteWarmupStatus::failed);
  EXPECT_EQ(diagnostic.warmup_ax_error, -25200);
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_EQ(target.route, EditorRoute::unknown);
  ASSERT_FALSE(target.prefers_verified_paste().has_value());

  // An editor embedded from another process: never retried.
  SetUp();
  fake_->add_application(77, "Web content");
  const Id remote = fake_->add_element_in_process(window_, "AXGroup", 77);
  const Id embedded = fake_->add_text_field(remote, "", {0, 0});
  fake_->focus(embedded);
  target = captured();
  diagnostic = diagnostic_of(target);
  EXPECT_EQ(diagnostic.capture,
            (RouteObservation{RouteFailure{std::nullopt, Reason::pid_mismatch, 2}, EditorRoute::unknown, 1}));
  EXPECT_EQ(diagnostic.warmup_status, RouteWarmupStatus::not_needed);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(TargetCaptureTest, ADeadlineAfterAMissingParentKeepsTheMissingParent) {
  const Id group = fake_->add_element(window_, "AXGroup");
  fake_->set_attribute_value(group, "AXParent", nullptr);
  const Id field = fake_->add_text_field(group, "", {0, 0});
  fake_->focus(field);
  // The application answers the re-check only after the whole budget.
  on_pause_ = [](FakeAccessibility& ax) {
    ax.before_call(1, [](FakeAccessibility& late) { late.advance(300ms); });
  };
  const auto target = captured();
  const auto diagnostic = diagnostic_of(target);
  const RouteObservation missing{RouteFailure{std::nullopt, Reason::parent_missing, 1},
                                 EditorRoute::unknown, 1};
  EXPECT_EQ(diagnostic.initial, missing);
  EXPECT_EQ(diagnostic.capture, (RouteObservation{missing.failure, EditorRoute::unknown, 2}));
  EXPECT_TRUE(diagnostic.exhausted_budget);
  EXPECT_EQ(target.insertion_route_diagnostic(), diagnostic);
}

TEST_F(TargetCaptureTest, ASafetyCheckOutOfTimeStillGivesATarget) {
  // The plain reads answer in time; the first budgeted read (the attribute list) only after
  // the whole budget.
  const auto before = fake_->call_count();
  (void)captured();
  const std::size_t at =
      first_call_since(before, [](const auto& r) { return r.call == Call::AttributeNames; });
  ASSERT_GT(at, 0u);
  bool armed = false;
  fake_->before_call(at, [&armed](FakeAccessibility& ax) {
    armed = true;
    ax.advance(300ms);
  });
  const auto target = captured();
  EXPECT_TRUE(armed);
  ASSERT_FALSE(target.capture_safety.has_value());
  EXPECT_EQ(target.capture_safety.error(), (RouteFailure{std::nullopt, Reason::deadline, 0}));
  EXPECT_FALSE(target.safety_verified);
  EXPECT_EQ(target.route, EditorRoute::unknown);
  const auto diagnostic = diagnostic_of(target);
  EXPECT_TRUE(diagnostic.exhausted_budget);
  EXPECT_EQ(diagnostic.capture.failure, target.capture_safety.error());
  auto paste = target.prefers_verified_paste();
  ASSERT_FALSE(paste.has_value());
  EXPECT_EQ(paste.error().message, editor_messages::kRouteUnverifiable);
}

TEST_F(TargetCaptureTest, TheFieldIsKeptOnlyWithTheCaretItWasCapturedAt) {
  // Find the first read of the field's value (the snapshot) on a dry run, then let the user
  // type just before it on the real one.
  const auto before = fake_->call_count();
  (void)captured(true);
  const std::size_t at = first_call_since(
      before, [](const auto& r) { return r.call == Call::Read && r.name == "AXValue"; });
  ASSERT_GT(at, 0u);
  fake_->before_call(at, [field = field_](FakeAccessibility& ax) { ax.type(field, "!"); });
  const auto target = captured(true);
  EXPECT_EQ(target.selection, (SelectionRange{5, 0}));
  EXPECT_FALSE(target.snapshot.has_value());
}

TEST_F(TargetCaptureTest, OnlyAFiniteWindowOfPositiveSizeIsRecorded) {
  link_window(field_, window_);
  struct Case {
    const char* name;
    std::function<void()> shape;
    std::optional<WindowFrame> expected;
  };
  const Id other = fake_->add_application(50, "Other");
  const Id foreign_window = fake_->add_element(other, "AXWindow");
  frame(foreign_window, 1, 2, 3, 4);
  const std::vector<Case> cases = {
      {"a collapsed window", [&] { frame(window_, 10, 20, 300, 0); }, std::nullopt},
      {"a negative width", [&] { frame(window_, 10, 20, -1, 5); }, std::nullopt},
      {"a position that is not finite", [&] { frame(window_, NAN, 20, 300, 200); }, std::nullopt},
      {"no size", [&] { fake_->remove_attribute(window_, "AXSize"); }, std::nullopt},
      {"a window of another process", [&] { link_window(field_, foreign_window); }, std::nullopt},
      {"a window that answers too late", [&] {
         frame(window_, 10, 20, 300, 200);
         link_window(field_, window_);
         fake_->set_latency(window_, 60ms);
       },
       std::nullopt},
      {"a normal window", [&] { fake_->set_latency(window_, 10ms); }, WindowFrame{10, 20, 300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.shape();
    EXPECT_EQ(captured().window_frame, c.expected);
  }
}

TEST(CaptureResolution, RetryableFailures) {
  struct Case {
    RouteFailure failure;
    bool retryable;
  };
  const Case cases[] = {
      {{-25204, Reason::role_error, 3}, true},
      {{-25204, Reason::parent_error, 0}, true},
      {{-25200, Reason::role_error, 0}, false},
      {{std::nullopt, Reason::parent_error, 0}, false},
      {{std::nullopt, Reason::role_missing, 2}, true},
      {{-25212, Reason::parent_missing, 2}, true},
      {{std::nullopt, Reason::pid_mismatch, 1}, false},
      {{std::nullopt, Reason::deadline, 1}, false},
      {{-25204, Reason::pid_error, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reason_name(c.failure.reason));
    EXPECT_EQ(web::is_retryable(c.failure), c.retryable);
  }
}

TEST(CaptureResolution, LessThanTwentyMillisecondsLeftEndsTheAttempts) {
  struct Scripted final : web::CaptureResolver {
    std::chrono::nanoseconds left;
    int rechecks = 0;
    web::WarmUp warm_up() override { return {RouteWarmupStatus::unavailable, std::nullopt}; }
    void pause(std::chrono::nanoseconds d) override { left -= d; }
    RouteCheck<EditorRoute> recheck() override {
      ++rechecks;
      return std::unexpected(RouteFailure{std::nullopt, Reason::role_missing, 0});
    }
    std::chrono::nanoseconds remaining() override { return left; }
  };
  const RouteCheck<EditorRoute> first =
      std::unexpected(RouteFailure{std::nullopt, Reason::role_missing, 0});
  Scripted short_of_time;
  short_of_time.left = 19'999'999ns;
  auto diagnostic = web::resolve_capture(first, short_of_time);
  EXPECT_EQ(short_of_time.rechecks, 0);
  EXPECT_EQ(diagnostic.capture.attempts, 1);
  EXPECT_TRUE(diagnostic.exhausted_budget);
  EXPECT_EQ(diagnostic.warmup_status, RouteWarmupStatus::unavailable);

  Scripted enough;
  enough.left = 45ms;  // room for two pauses, not a third check after them
  diagnostic = web::resolve_capture(first, enough);
  EXPECT_EQ(enough.rechecks, 2);
  EXPECT_EQ(diagnostic.capture.attempts, 3);
  EXPECT_FALSE(diagnostic.exhausted_budget);
}

}  // namespace
}  // namespace zuv
