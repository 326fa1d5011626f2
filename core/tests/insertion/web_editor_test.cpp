#include "zuv/insertion/web_editor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Reason = RouteFailureReason;
using Call = FakeAccessibility::Call;

class WebEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    app_ = fake_->add_application(42, "Browser");
    window_ = fake_->add_element(app_, "AXWindow");
  }
  void TearDown() override {
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  // A chain of `roles` below `top`, the last one a text area; returns the text area.
  FakeAccessibility::ElementId chain(FakeAccessibility::ElementId top,
                                     const std::vector<std::string>& roles) {
    auto at = top;
    for (const auto& role : roles) at = fake_->add_element(at, role);
    return fake_->add_text_field(at, "", {0, 0}, "AXTextArea");
  }

  RouteCheck<EditorRoute> classify(FakeAccessibility::ElementId start, std::int32_t pid = 42) {
    const AXUIElement element = *AXUIElement::adopt(fake_->element(start));
    return classify_macos_web_editor_detailed(pid, element, fake_->now() + 250ms);
  }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId app_ = 0, window_ = 0;
};

TEST_F(WebEditorTest, TerminalRolesDecideTheRoute) {
  // A text area directly inside a web area: two levels read (the web area is level 1).
  const auto web = chain(window_, {"AXGroup", "AXWebArea"});
  const auto before = fake_->call_count();
  EXPECT_EQ(classify(web), EditorRoute::web);
  EXPECT_EQ(fake_->call_count() - before, 5u);  // pid, role, parent; pid, role

  // group, scroll area, then the window at depth 3.
  EXPECT_EQ(classify(chain(window_, {"AXScrollArea", "AXGroup"})), EditorRoute::native);
  // A field placed straight under the application element.
  EXPECT_EQ(classify(fake_->add_text_field(app_, "", {0, 0})), EditorRoute::native);
}

TEST_F(WebEditorTest, ARemoteViewOfAnotherProcessFailsAtItsLevel) {
  // The editor runs in process 77, embedded in the window of process 42.
  const auto remote = fake_->add_element_in_process(window_, "AXGroup", 77);
  const auto field = fake_->add_text_field(remote, "", {0, 0});
  auto route = classify(field, 77);
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error(), (RouteFailure{std::nullopt, Reason::pid_mismatch, 2}));
  // No parent is read at the level of the other process.
  const auto calls = fake_->calls();
  EXPECT_EQ(calls.back().element, window_);
  EXPECT_EQ(calls.back().name, "AXRole");
}

TEST_F(WebEditorTest, FailedWalksReportTheLevelTheyStoppedAt) {
  struct Case {
    const char* name;
    std::function<FakeAccessibility::ElementId()> build;  // the start element
    RouteFailure expected;
  };
  const std::vector<Case> cases = {
      {"24 nested groups",
       [&] { return chain(app_, std::vector<std::string>(24, "AXGroup")); },
       {std::nullopt, Reason::depth_limit, 24}},
      {"a missing parent",
       [&] {
         const auto group = fake_->add_element(window_, "AXGroup");
         fake_->set_attribute_value(group, "AXParent", nullptr);
         return fake_->add_text_field(group, "", {0, 0});
       },
       {std::nullopt, Reason::parent_missing, 1}},
      {"a parent that is not an element",
       [&] {
         const auto group = fake_->add_element(window_, "AXGroup");
         fake_->set_string(group, "AXParent", "window");
         return fake_->add_text_field(group, "", {0, 0});
       },
       {std::nullopt, Reason::parent_type, 1}},
      {"a role read failing with -25204",
       [&] {
         const auto field = chain(window_, {"AXGroup", "AXGroup"});
         fake_->fail(0, Call::Read, "AXRole", platform::kAxCannotComplete, 1);
         return field;
       },
       {-25204, Reason::role_error, 0}},
      {"a role without value",
       [&] {
         const auto group = fake_->add_element(window_, "AXGroup");
         fake_->set_attribute_value(group, "AXRole", nullptr);
         return fake_->add_text_field(group, "", {0, 0});
       },
       {std::nullopt, Reason::role_missing, 1}},
      {"a role that is not text",
       [&] {
         const auto group = fake_->add_element(window_, "AXGroup");
         fake_->set_attribute_value(group, "AXRole", platform::ax_value_create_i64(7));
         return fake_->add_text_field(group, "", {0, 0});
       },
       {std::nullopt, Reason::role_type, 1}},
      {"a pid read failing",
       [&] {
         const auto field = chain(window_, {"AXGroup"});
         fake_->fail(0, Call::Pid, "", platform::kAxInvalidUIElement, 1);
         return field;
       },
       {-25202, Reason::pid_error, 0}},
      {"a parent read failing at level 2",
       [&] {
         const auto outer = fake_->add_element(window_, "AXGroup");
         fake_->fail(outer, Call::Read, "AXParent", platform::kAxCannotComplete);
         return chain(outer, {"AXGroup"});
       },
       {-25204, Reason::parent_error, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = c.build();
    auto route = classify(start);
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error(), c.expected);
  }
}

TEST_F(WebEditorTest, AnEmptyRoleIsRefusedOnlyAfterItsParentWasRead) {
  const auto group = fake_->add_element(window_, "AXGroup");
  fake_->set_string(group, "AXRole", "");
  const auto field = fake_->add_text_field(group, "", {0, 0});
  auto route = classify(field);
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error(), (RouteFailure{std::nullopt, Reason::role_missing, 1}));
  EXPECT_EQ(fake_->calls().back(), (FakeAccessibility::Record{group, Call::Read, "AXParent"}));
}

TEST_F(WebEditorTest, AnInvalidPidIsRefusedWithoutARead) {
  const auto field = chain(window_, {});
  for (const std::int32_t pid : {0, -1}) {
    const auto before = fake_->call_count();
    auto route = classify(field, pid);
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error(), (RouteFailure{std::nullopt, Reason::invalid_pid, 0}));
    EXPECT_EQ(fake_->call_count(), before);
  }
}

TEST_F(WebEditorTest, ABudgetRunningOutAtLevelThreeIsADeadlineThere) {
  const auto field = chain(window_, {"AXGroup", "AXGroup", "AXGroup", "AXGroup"});
  // Level 3's first read (call 10) answers only after the budget is gone; nothing more is read.
  const auto before = fake_->call_count();
  fake_->before_call(10, [](FakeAccessibility& ax) { ax.advance(300ms); });
  auto route = classify(field);
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error(), (RouteFailure{std::nullopt, Reason::deadline, 3}));
  EXPECT_EQ(fake_->call_count() - before, 10u);
}

TEST_F(WebEditorTest, TheWalkRunsOverAnyThreeOperations) {
  // A walker of its own: the walk itself never touches the accessibility interface.
  struct Scripted final : web::EditorWalker {
    std::vector<std::string> roles;
    unsigned parents = 0;
    RouteCheck<std::int32_t> pid(unsigned) override { return 9; }
    RouteCheck<web::RoleAnswer> role(unsigned depth) override {
      return web::RoleAnswer{web::RoleAnswer::Kind::Text, roles.at(depth)};
    }
    RouteCheck<web::ParentAnswer> parent(unsigned) override {
      ++parents;
      return web::ParentAnswer::Moved;
    }
  } walker;
  walker.roles = {"AXTextArea", "AXGroup", "AXApplication"};
  EXPECT_EQ(web::classify_detailed(9, walker), EditorRoute::native);
  EXPECT_EQ(walker.parents, 2u);
}

}  // namespace
}  // namespace zuv
