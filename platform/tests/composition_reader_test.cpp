// The composition answer of the Linux script runner, read from an in-memory accessibility tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/script_runner.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;
using Id = FakeAccessibility::ElementId;

constexpr const char* kScript = "composition, please";

std::string rec(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('\x1f');
    out += fields[i];
  }
  out.push_back('\x1e');
  return out;
}

class CompositionReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ax_ = std::make_shared<FakeAccessibility>();
    set_accessibility_backend(ax_);
    app_ = ax_->add_application(42, "Mail");
    window_ = ax_->add_element(app_, "AXWindow");
  }
  void TearDown() override { set_accessibility_backend(nullptr); }

  PlatformResult<ScriptOutput> read(std::chrono::milliseconds limit = 1000ms) {
    LinuxScriptRunnerConfig config;
    config.scripts = {{kScript, NativeScript::Composition}};
    config.time_limit = limit;
    config.now = [ax = ax_] { return ax->now(); };
    return make_linux_script_runner(std::move(config))->run(kScript);
  }

  Id field(Id parent, const std::string& role, const std::string& title, const std::string& value = "") {
    const Id id = ax_->add_text_field(parent, value, {0, 0}, role);
    ax_->set_string(id, "AXTitle", title);
    return id;
  }

  std::shared_ptr<FakeAccessibility> ax_;
  Id app_ = 0, window_ = 0;
};

TEST_F(CompositionReaderTest, PrintsTheFocusThenItsNeighboursReadingOnlyRecipientValues) {
  const Id panel = ax_->add_element(window_, "AXGroup");
  const Id to = field(panel, "AXTextField", "To", "Ann <ann@example.com>");
  ax_->set_string(to, "AXRoleDescription", "text");
  ax_->set_string(to, "AXIdentifier", "to-field");
  field(panel, "AXTextField", "Subject", "Private subject");                  // not a recipient label
  field(panel, "AXComboBox", "", "bob@example.com");                          // no label at all
  const Id cc = field(panel, "AXComboBox", "", "carl@example.com");
  ax_->set_string(cc, "AXDescription", "CC list");                            // a word of the description
  const Id button = ax_->add_element(panel, "AXButton");
  ax_->set_string(button, "AXTitle", "To");                                   // a label, but no text role
  ax_->set_string(button, "AXValue", "never read");
  const Id secret = field(panel, "AXTextField", "To password", "hunter2");
  ax_->set_string(secret, "AXSubrole", "AXSecureTextField");                  // no record at all
  const Id body = field(panel, "AXTextArea", "Message body", "the draft");
  ax_->set_string(body, "AXRoleDescription", "text area");
  const Id send = ax_->add_element(window_, "AXButton");
  ax_->set_string(send, "AXTitle", "Send");
  ax_->focus(body);

  const auto out = read();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exit_status, 0);
  const std::string expected =
      rec({"focus", "AXTextArea", "Message body", " text area", "", ""}) +  // the focus's value unread
      rec({"near", "AXTextField", "To", " text", "to-field", "Ann <ann@example.com>"}) +
      rec({"near", "AXTextField", "Subject", "", "", ""}) + rec({"near", "AXComboBox", "", "", "", ""}) +
      rec({"near", "AXComboBox", "", "CC list", "", "carl@example.com"}) + rec({"near", "AXButton", "To", "", "", ""}) +
      // level 2: the window's children (the panel itself and the send button)
      rec({"near", "AXGroup", "", "", "", ""}) + rec({"near", "AXButton", "Send", "", "", ""}) +
      // level 3: the application's window
      rec({"near", "AXWindow", "", "", "", ""});
  EXPECT_EQ(out->standard_output, expected);
}

TEST_F(CompositionReaderTest, ClimbsSixLevelsAndReadsThirtyTwoChildrenOfEach) {
  // Nine nested groups, each with 40 buttons; the body at the bottom.
  Id parent = window_;
  for (int level = 0; level < 9; ++level) {
    const Id group = ax_->add_element(parent, "AXGroup");
    for (int i = 0; i < 40; ++i) {
      const Id b = ax_->add_element(group, "AXButton");
      ax_->set_string(b, "AXTitle", "L" + std::to_string(level) + "B" + std::to_string(i));
    }
    parent = group;
  }
  const Id body = field(parent, "AXTextArea", "Body");
  ax_->focus(body);
  const auto out = read();
  ASSERT_TRUE(out);
  const std::string& text = out->standard_output;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\x1e'), 1 + 6 * 32);
  // The deepest group's first 32 buttons (the body is its 41st child), none of the level-2 group.
  EXPECT_NE(text.find("L8B31\x1f"), std::string::npos);
  EXPECT_EQ(text.find("L8B32\x1f"), std::string::npos);
  EXPECT_NE(text.find("L3B0\x1f"), std::string::npos);
  EXPECT_EQ(text.find("L2B0\x1f"), std::string::npos);
}

TEST_F(CompositionReaderTest, SecureFocusNoFocusAndNoBackend) {
  const Id panel = ax_->add_element(window_, "AXGroup");
  const Id password = field(panel, "AXTextField", "Password", "hunter2");
  ax_->set_bool(password, "AXProtectedContent", true);
  field(panel, "AXTextField", "To", "ann@example.com");
  ax_->focus(password);
  auto out = read();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->standard_output.find("focus"), std::string::npos) << "a password focus gives no focus record";
  EXPECT_EQ(out->standard_output.find("hunter2"), std::string::npos);

  ax_->clear_focus();
  out = read();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_status, 0);
  EXPECT_EQ(out->standard_output, "");

  set_accessibility_backend(nullptr);
  out = read();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_status, 1);
  EXPECT_EQ(out->standard_output, "");
}

TEST_F(CompositionReaderTest, AStalledApplicationFailsTheWholeWalkAtTheTimeLimit) {
  const Id panel = ax_->add_element(window_, "AXGroup");
  std::vector<Id> slow;
  for (int i = 0; i < 20; ++i) slow.push_back(field(panel, "AXTextField", "To", "x@example.com"));
  const Id body = field(panel, "AXTextArea", "Message body");
  ax_->focus(body);
  // Each neighbour answers in 30 ms: no single call reaches the limit, the walk as a whole does.
  for (const Id id : slow) ax_->set_latency(id, 30ms);
  const auto out = read(200ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "the composition query did not finish within 200 ms");

  // With time enough the same walk finishes.
  const auto slow_but_done = read(60s);
  ASSERT_TRUE(slow_but_done) << slow_but_done.error().message;
  EXPECT_EQ(std::count(slow_but_done->standard_output.begin(), slow_but_done->standard_output.end(), '\x1e'), 1 + 20 + 2);
}

}  // namespace
}  // namespace zuv::platform
