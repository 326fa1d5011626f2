#include "zuv/platform/script_runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/fake_script_runner.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWindowScript = "focused window, please";
constexpr const char* kTextScript = "focused text, please";

// The nearby-text answer of the Linux runner, read from an in-memory accessibility tree.
class NearbyTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ax_ = std::make_shared<FakeAccessibility>();
    set_accessibility_backend(ax_);
    app_ = ax_->add_application(42, "Notes");
    window_ = ax_->add_element(app_, "AXWindow");
  }
  void TearDown() override { set_accessibility_backend(nullptr); }

  std::unique_ptr<ScriptRunner> runner(std::chrono::milliseconds limit = 1000ms) {
    LinuxScriptRunnerConfig config;
    config.scripts = {{kWindowScript, NativeScript::FocusedWindow}, {kTextScript, NativeScript::FocusedText}};
    config.time_limit = limit;
    config.now = [ax = ax_] { return ax->now(); };
    return make_linux_script_runner(std::move(config));
  }

  PlatformResult<ScriptOutput> read(std::chrono::milliseconds limit = 1000ms) { return runner(limit)->run(kTextScript); }

  std::shared_ptr<FakeAccessibility> ax_;
  FakeAccessibility::ElementId app_ = 0, window_ = 0;
};

TEST_F(NearbyTextTest, ReadsTheSelectionElseTheWholeValueOfTheThreeEditorRoles) {
  struct Case {
    const char* name;
    std::string role;
    std::string text;
    AxRange selection;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"field, selection wins", "AXTextField", "hello brave world", {6, 5}, "brave\n"},
      {"field, caret only", "AXTextField", "hello world", {11, 0}, "hello world\n"},
      {"area, multi-line value", "AXTextArea", "one\ntwo", {0, 0}, "one\ntwo\n"},
      {"combo box", "AXComboBox", "Berlin", {6, 0}, "Berlin\n"},
      {"any other role", "AXStaticText", "a label", {0, 7}, "\n"},
      {"empty field", "AXTextField", "", {0, 0}, "\n"},
  };
  for (const auto& c : cases) {
    const auto field = ax_->add_text_field(window_, c.text, c.selection, c.role);
    ax_->focus(field);
    const auto got = read();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->exit_status, 0) << c.name;
    EXPECT_EQ(got->standard_output, c.expected) << c.name;
  }
}

TEST_F(NearbyTextTest, PasswordFieldsStayUnreadWhicheverAttributeRevealsThem) {
  const auto secure = ax_->add_text_field(window_, "hunter2", {0, 7});
  ax_->set_string(secure, "AXSubrole", "AXSecureTextField");
  // No secure subrole, but the content is marked protected.
  const auto protected_only = ax_->add_text_field(window_, "hunter3", {7, 0});
  ax_->set_bool(protected_only, "AXProtectedContent", true);
  for (const auto field : {secure, protected_only}) {
    ax_->focus(field);
    const auto got = read();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->standard_output, "\n");
  }
  // Neither text was asked for.
  for (const auto& call : ax_->calls()) {
    EXPECT_TRUE(call.name != "AXValue" && call.name != "AXSelectedText") << call.name;
  }
}

TEST_F(NearbyTextTest, NothingFocusedOrNoBackendGivesNoText) {
  ax_->clear_focus();
  auto got = read();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->standard_output, "\n");

  set_accessibility_backend(nullptr);
  got = read();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->exit_status, 1);
  EXPECT_EQ(got->standard_output, "");
}

TEST_F(NearbyTextTest, AStalledApplicationFailsTheRunAtTheTimeLimit) {
  const auto field = ax_->add_text_field(window_, "slow", {4, 0});
  ax_->focus(field);
  ax_->set_latency(field, 5s);
  const auto before = ax_->now();
  const auto got = read(300ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "the nearby-text query did not finish within 300 ms");
  // The one slow call was given only the time that was left, not the bridge's default second
  // (a time-out crosses the bridge as float seconds: a microsecond of rounding).
  EXPECT_LE(ax_->now() - before, 301ms);
  ASSERT_TRUE(ax_->last_timeout(field).has_value());
  EXPECT_LE(*ax_->last_timeout(field), 301ms);
}

TEST(LinuxScriptRunnerTest, RefusesEveryScriptItDoesNotKnowByteForByte) {
  LinuxScriptRunnerConfig config;
  config.scripts = {{kTextScript, NativeScript::FocusedText}};
  const auto runner = make_linux_script_runner(std::move(config));
  for (const std::string script : {"", "focused text, please ", "Focused text, please", "osascript -e x"}) {
    const auto got = runner->run(script);
    ASSERT_FALSE(got.has_value()) << script;
    EXPECT_EQ(got.error().message, kScriptNotRecognised);
  }
}

TEST(LinuxScriptRunnerTest, WithoutADisplayTheFocusedWindowQueryCannotStart) {
  LinuxScriptRunnerConfig config;
  config.scripts = {{kWindowScript, NativeScript::FocusedWindow}};
  config.display_name = ":99999";
  const auto runner = make_linux_script_runner(std::move(config));
  const auto got = runner->run(kWindowScript);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "could not open the X display `:99999`");
}

TEST(FakeScriptRunnerTest, AnswersOnlyTheExactTextItWasGiven) {
  FakeScriptRunner fake;
  fake.answer("abc", {0, "out"});
  fake.fail_to_start("def", {"cannot", 7});
  EXPECT_EQ(fake.run("abc")->standard_output, "out");
  EXPECT_EQ(fake.run("def").error(), (PlatformError{"cannot", 7}));
  EXPECT_EQ(fake.run("abc ").error().message, kFakeUnexpectedScript);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"abc", "def", "abc "}));
}

}  // namespace
}  // namespace zuv::platform
