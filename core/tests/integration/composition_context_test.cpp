// The message being composed, read through the program's own script runner from the GTK test
// window's message layout on Xvfb with a session bus and the accessibility bus. What is expected
// comes from the window's own report of its fields and the text it was started with.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zuv/context/application_context.hpp"
#include "zuv/context/composition_context.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/eventually.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using zuv::testing::TestWindow;

constexpr std::uint64_t kNow = 1'700'000'000'000;

using zuv::testing::eventually;

class CompositionIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new zuv::testing::DesktopSession();
    if (!session_->has_display() || !session_->has_accessibility_bus()) return;
    session_->join();
    platform::set_accessibility_backend(platform::make_atspi_accessibility(platform::AtspiThreading::OwnThread));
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
    home_ = std::make_unique<zuv::testing::TempHome>();
    window_ = std::make_unique<TestWindow>(ZUV_TEST_WINDOW_EXECUTABLE, session_->environment(home_->path()));
    ASSERT_TRUE(window_->ready()) << "the test window did not start";
  }

  // The records the program's runner prints once the focus has reached `field`'s element.
  std::optional<CompositionUiSnapshot> records_after_focus(const std::string& field, const std::string& focus_title) {
    EXPECT_TRUE(window_->focus(field));
    std::optional<CompositionUiSnapshot> got;
    eventually(
        [&] {
          auto ran = system_script_runner().run(kCompositionScript);
          if (!ran || ran->exit_status != 0) return false;
          got = parse_composition_records(decode_script_output(ran->standard_output));
          return got && got->focus.title == focus_title;
        },
        10s);
    return got;
  }

  static inline zuv::testing::DesktopSession* session_ = nullptr;
  std::unique_ptr<zuv::testing::TempHome> home_;
  std::unique_ptr<TestWindow> window_;
};

const CompositionUiElement* find_near(const CompositionUiSnapshot& snapshot, const std::string& title) {
  for (const auto& element : snapshot.nearby) {
    if (element.title == title) return &element;
  }
  return nullptr;
}

TEST_F(CompositionIntegrationTest, TheMessageLayoutGivesAnEmailCompositionWithTheBoundPerson) {
  const auto to = window_->report("to");
  ASSERT_TRUE(to);
  ASSERT_EQ(to->text, zuv::testing::kTestWindowMessageTo);

  const auto records = records_after_focus("body", "Message body");
  ASSERT_TRUE(records) << "the composition records never showed the body focused";
  EXPECT_EQ(records->focus.role, "AXTextArea");
  EXPECT_EQ(records->focus.value, "");  // the focus's value is never read
  const CompositionUiElement* to_field = find_near(*records, "To");
  ASSERT_NE(to_field, nullptr);
  EXPECT_EQ(to_field->role, "AXTextField");
  EXPECT_EQ(to_field->value, to->text);  // a recipient field: its value is read
  const CompositionUiElement* subject = find_near(*records, "Subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->value, "");  // not a recipient field: its value stays unread
  for (const auto& element : records->nearby) {
    EXPECT_NE(element.title, "Message body") << "the focused element is not its own neighbour";
    EXPECT_NE(element.title, "password") << "a password field gives no record";
  }

  // The same window judged as a mail program's, with Maria in the graph by her work address.
  LiveRuntimeContext context = LiveRuntimeContext::without_personalization({});
  context_graph::Entity& maria = context.graph.entities["ent-0123456789abcdef01234567"];
  maria.id = "ent-0123456789abcdef01234567";
  maria.canonical_name = "Maria Lopez";
  maria.evidence.confidence = 990;
  maria.facts["f1"] = context_graph::Fact{"f1", "work email", "maria.lopez@example.com", maria.evidence,
                                          context_graph::FactStatus::Active};
  const FocusedApplication mail{"org.mozilla.thunderbird", "Thunderbird", zuv::testing::kTestWindowTitle};
  auto live = SystemCompositionContextProvider().composition_context(true, mail, context, kNow);
  ASSERT_TRUE(live) << live.error().message;
  ASSERT_TRUE(*live);
  EXPECT_EQ((*live)->recipients, (std::vector<CompositionRecipient>{{"Maria Lopez", "maria.lopez@example.com",
                                                                     "ent-0123456789abcdef01234567", 970}}));
  EXPECT_EQ((*live)->composition,
            (CompositionContext{"Maria Lopez", "ent-0123456789abcdef01234567", 970, 0, true}));

  ContextSnapshot snapshot;
  (*live)->enrich_snapshot(snapshot, context, kNow);
  ASSERT_FALSE(snapshot.entity_hints.empty());
  EXPECT_EQ(snapshot.entity_hints.front().id, "ent-0123456789abcdef01234567");
}

TEST_F(CompositionIntegrationTest, APasswordFocusGivesNoRecordAndTheTestWindowItselfNoComposition) {
  ASSERT_TRUE(window_->focus("password"));
  // The secure focus gives no focus record (its neighbours still follow), so no snapshot, once
  // the bus has seen the focus move.
  bool no_focus = eventually(
      [&] {
        auto ran = system_script_runner().run(kCompositionScript);
        return ran && ran->exit_status == 0 && !ran->standard_output.starts_with("focus") &&
               !parse_composition_records(decode_script_output(ran->standard_output));
      },
      10s);
  EXPECT_TRUE(no_focus);

  // Under its own identity the window is no mail program, and its body label names no one.
  ASSERT_TRUE(records_after_focus("body", "Message body"));
  const FocusedApplication own{zuv::testing::kTestWindowApplicationId, zuv::testing::kTestWindowApplicationName,
                               zuv::testing::kTestWindowTitle};
  LiveRuntimeContext context = LiveRuntimeContext::without_personalization({});
  auto live = SystemCompositionContextProvider().composition_context(true, own, context, kNow);
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_FALSE(*live);
}

}  // namespace
}  // namespace zuv
