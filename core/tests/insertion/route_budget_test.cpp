#include "zuv/insertion/route_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Reason = RouteFailureReason;

class RouteBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
  }
  void TearDown() override {
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  AXUIElement element(FakeAccessibility::ElementId id) {
    return *AXUIElement::adopt(fake_->element(id));
  }

  RouteCheck<std::optional<std::string>> read_role(const AXUIElement& e, RouteClockTime deadline,
                                                   unsigned depth = 0) {
    return MacRouteBudget::query(deadline, e, Reason::role_error, depth,
                                 [&] { return e.string_attribute("AXRole"); });
  }

  // The time-out the element's next plain call runs with.
  std::chrono::nanoseconds timeout_after(const AXUIElement& e) {
    (void)e.pid();
    return *fake_->last_timeout(fake_->id_of(e.raw()));
  }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId app_ = 0, window_ = 0, field_ = 0;
};

TEST(MacRouteBudgetTimeout, IsTheRemainingTimeUpToTwentyFiveMilliseconds) {
  struct Case {
    std::chrono::nanoseconds remaining;
    float seconds;
  };
  const Case cases[] = {
      {30ms, 0.025f},
      {25ms, 0.025f},
      {10ms, 0.010f},
      {25'000'001ns, 0.025f},
      {1s + 1ms, 0.025f},  // a whole-second part, even with few nanoseconds
      {3s, 0.025f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining.count());
    EXPECT_EQ(MacRouteBudget::query_timeout(c.remaining), c.seconds);
  }
}

TEST_F(RouteBudgetTest, EachQueryRunsWithItsShareOfTheBudgetAndResetsTheTimeOut) {
  const AXUIElement field = element(field_);
  struct Case {
    std::chrono::milliseconds left;
    std::chrono::nanoseconds expected;
  };
  for (const Case& c : {Case{30ms, 25ms}, Case{25ms, 25ms}, Case{10ms, 10ms}}) {
    SCOPED_TRACE(c.left.count());
    auto role = read_role(field, fake_->now() + c.left);
    ASSERT_TRUE(role.has_value());
    EXPECT_EQ(*role, "AXTextField");
    const auto used = *fake_->last_timeout(field_);
    EXPECT_LE(std::chrono::abs(used - c.expected), 1us) << used.count();
    EXPECT_EQ(timeout_after(field), platform::kAxDefaultMessagingTimeout);
  }
}

TEST_F(RouteBudgetTest, ASpentBudgetMakesNoCall) {
  const AXUIElement field = element(field_);
  const auto before = fake_->call_count();
  for (const auto deadline : {fake_->now(), fake_->now() - 1ms}) {
    auto role = read_role(field, deadline, 30);
    ASSERT_FALSE(role.has_value());
    EXPECT_EQ(role.error(), (RouteFailure{std::nullopt, Reason::deadline, 24}));
  }
  EXPECT_EQ(fake_->call_count(), before);
}

TEST_F(RouteBudgetTest, AnAnswerOneMillisecondLateIsDroppedAndTheTimeOutIsReset) {
  const AXUIElement field = element(field_);
  const auto deadline = fake_->now() + 10ms;
  // The application answers, but only after the deadline has passed.
  fake_->before_call(1, [](FakeAccessibility& ax) { ax.advance(11ms); });
  auto value = MacRouteBudget::query(deadline, field, Reason::caret_changed, 0,
                                     [&] { return field.string_attribute("AXValue"); });
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), (RouteFailure{std::nullopt, Reason::deadline, 0}));
  EXPECT_EQ(fake_->call_count(), 1u);
  EXPECT_EQ(timeout_after(field), platform::kAxDefaultMessagingTimeout);
}

TEST_F(RouteBudgetTest, AFailedReadReportsTheCallersReasonWithItsStatus) {
  const AXUIElement field = element(field_);
  fake_->fail(field_, FakeAccessibility::Call::Read, "AXRole", platform::kAxCannotComplete);
  const auto deadline = fake_->now() + 250ms;
  auto at3 = read_role(field, deadline, 3);
  ASSERT_FALSE(at3.has_value());
  EXPECT_EQ(at3.error(), (RouteFailure{-25204, Reason::role_error, 3}));
  auto at30 = read_role(field, deadline, 30);
  ASSERT_FALSE(at30.has_value());
  EXPECT_EQ(at30.error(), (RouteFailure{-25204, Reason::role_error, 24}));
  EXPECT_EQ(timeout_after(field), platform::kAxDefaultMessagingTimeout);
}

TEST_F(RouteBudgetTest, AFrozenApplicationCostsAtMostTwentyFiveMillisecondsPerQuery) {
  const AXUIElement field = element(field_);
  fake_->set_latency(field_, 2s);
  const auto start = fake_->now();
  auto role = read_role(field, start + 250ms);
  ASSERT_FALSE(role.has_value());
  EXPECT_EQ(role.error(), (RouteFailure{-25204, Reason::role_error, 0}));
  EXPECT_EQ(fake_->now() - start, 25ms);
}

TEST_F(RouteBudgetTest, AnElementThatRefusesATimeOutIsNotRead) {
  // Not an element: the time-out cannot be set on it.
  const AXUIElement odd = *AXUIElement::adopt(platform::ax_value_create_string("x"));
  const auto before = fake_->call_count();
  auto role = read_role(odd, fake_->now() + 250ms, 2);
  ASSERT_FALSE(role.has_value());
  EXPECT_EQ(role.error(), (RouteFailure{-25201, Reason::timeout_unavailable, 2}));
  EXPECT_EQ(fake_->call_count(), before);
}

TEST(RouteVocabulary, SpellingsInOrder) {
  EXPECT_EQ(reason_name(Reason::invalid_pid), "invalid_pid");
  EXPECT_EQ(reason_name(Reason::depth_limit), "depth_limit");
  EXPECT_EQ(static_cast<int>(Reason::depth_limit), 9);
  EXPECT_EQ(reason_name(Reason::timeout_unavailable), "timeout_unavailable");
  EXPECT_EQ(static_cast<int>(Reason::classification_changed), 15);
  EXPECT_EQ(reason_name(Reason::safety_own_process), "safety_own_process");
  EXPECT_EQ(static_cast<int>(Reason::safety_own_process), kRouteFailureReasonCount - 1);
  EXPECT_EQ(route_name(EditorRoute::native), "native");
  EXPECT_EQ(route_name(EditorRoute::web), "web");
  EXPECT_EQ(route_name(EditorRoute::unknown), "unknown");
  EXPECT_EQ(warmup_status_name(RouteWarmupStatus::not_needed), "not_needed");
  EXPECT_EQ(warmup_status_name(RouteWarmupStatus::failed), "failed");
}

TEST(RouteDiagnosticJson, ExportsEveryObservationAndTheWarmUp) {
  RouteDiagnostic diagnostic;
  diagnostic.initial = {RouteFailure{-25204, Reason::role_error, 3}, EditorRoute::unknown, 1};
  diagnostic.capture = {std::nullopt, EditorRoute::web, 2};
  diagnostic.warmup_status = RouteWarmupStatus::read;
  diagnostic.warmup_ax_error = std::nullopt;
  const auto json = route_diagnostic_json(diagnostic);
  EXPECT_EQ(json, nlohmann::json::parse(R"({
    "initial": {"route": "unknown", "reason": "role_error", "depth": 3, "axError": -25204,
                "attempts": 1},
    "capture": {"route": "web", "reason": null, "depth": 0, "axError": null, "attempts": 2},
    "current": null,
    "warmup": {"status": "read", "axError": null},
    "exhaustedBudget": false
  })"));

  diagnostic.current = {RouteFailure{std::nullopt, Reason::classification_changed, 0},
                        EditorRoute::native, 1};
  diagnostic.warmup_status = RouteWarmupStatus::failed;
  diagnostic.warmup_ax_error = -25204;
  diagnostic.exhausted_budget = true;
  const auto changed = route_diagnostic_json(diagnostic);
  EXPECT_EQ(changed["current"], nlohmann::json::parse(R"({"route": "native",
    "reason": "classification_changed", "depth": 0, "axError": null, "attempts": 1})"));
  EXPECT_EQ(changed["warmup"], nlohmann::json::parse(R"({"status": "failed", "axError": -25204})"));
  EXPECT_EQ(changed["exhaustedBudget"], true);
}

TEST_F(RouteBudgetTest, TheDiagnosticIsSharedByCopiesAndAbsentWhileNothingFailed) {
  RouteDiagnostic passed;
  passed.initial = {std::nullopt, EditorRoute::native, 1};
  passed.capture = {std::nullopt, EditorRoute::native, 1};
  auto target = SystemInsertionTarget::make(element(field_), 42, SelectionRange{5, 0},
                                            std::nullopt, std::nullopt, {}, EditorRoute::native,
                                            passed);
  const SystemInsertionTarget copy = target;
  EXPECT_FALSE(target.insertion_route_diagnostic().has_value());

  // A passed re-check still reports nothing; a failed one shows through every copy.
  target.route_diagnostic->lock()->current = RouteObservation{std::nullopt, EditorRoute::native, 1};
  EXPECT_FALSE(copy.insertion_route_diagnostic().has_value());
  const RouteObservation failed{RouteFailure{std::nullopt, Reason::caret_changed, 0},
                                EditorRoute::unknown, 1};
  target.route_diagnostic->lock()->current = failed;
  ASSERT_TRUE(copy.insertion_route_diagnostic().has_value());
  EXPECT_EQ(copy.insertion_route_diagnostic()->current, failed);

  // A failed capture alone is reported too.
  RouteDiagnostic capture_failed = passed;
  capture_failed.capture = {RouteFailure{std::nullopt, Reason::deadline, 2}, EditorRoute::unknown, 3};
  auto other = SystemInsertionTarget::make(element(field_), 42, std::nullopt, std::nullopt,
                                           std::nullopt, {}, EditorRoute::unknown, capture_failed);
  EXPECT_EQ(other.insertion_route_diagnostic(), capture_failed);
}

TEST_F(RouteBudgetTest, APoisonedDiagnosticIsAbsent) {
  RouteDiagnostic failed;
  failed.capture = {RouteFailure{std::nullopt, Reason::deadline, 0}, EditorRoute::unknown, 1};
  auto target = SystemInsertionTarget::make(element(field_), 42, std::nullopt, std::nullopt,
                                            std::nullopt, {}, EditorRoute::unknown, failed);
  ASSERT_TRUE(target.insertion_route_diagnostic().has_value());
  try {
    auto guard = target.route_diagnostic->lock();
    throw std::runtime_error("a thread failed while holding the diagnostic");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(target.route_diagnostic->is_poisoned());
  EXPECT_FALSE(target.insertion_route_diagnostic().has_value());
}

TEST(SnapshotText, IsCopiedWithTheTargetAndComparedWhole) {
  Snapshot a{"hello", 5, 0};
  Snapshot b = a;
  EXPECT_EQ(a, b);
  b.location = 4;
  EXPECT_NE(a, b);
  Snapshot moved = std::move(a);
  EXPECT_EQ(moved.value, "hello");
  EXPECT_TRUE(a.value.empty());  // NOLINT(bugprone-use-after-move): the move wipes the source
}

}  // namespace
}  // namespace zuv
