#include "zuv/context/application_context.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/context/surrounding_context.hpp"
#include "zuv/platform/fake_script_runner.hpp"

namespace zuv {

void PrintTo(const FocusedApplication& app, std::ostream* out) {
  const auto show = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("(none)"); };
  *out << "{" << show(app.bundle_id) << ", " << show(app.app_name) << ", " << show(app.window_title) << "}";
}

namespace {

using platform::FakeScriptRunner;
using platform::PlatformError;
using platform::ScriptOutput;

// The scripts as the tests know them, built line by line (text, indentation): a leading line
// break, every line ending in one, and a last line of four spaces.
std::string script_of(const std::vector<std::pair<std::string, int>>& lines) {
  std::string out = "\n";
  for (const auto& [text, indent] : lines) out += std::string(static_cast<std::size_t>(indent), ' ') + text + "\n";
  return out + "    ";
}

const std::string kExpectedFocusedScript = script_of({
    {R"(tell application "System Events")", 8},
    {"set p to first application process whose frontmost is true", 12},
    {"set appName to name of p", 12},
    {"try", 12},
    {"set windowTitle to name of front window of p", 16},
    {"on error", 12},
    {R"(set windowTitle to "")", 16},
    {"end try", 12},
    {"end tell", 8},
    {R"(tell application "System Events" to set bundleId to bundle identifier of first application process whose frontmost is true)",
     8},
    {"return bundleId & linefeed & appName & linefeed & windowTitle", 8},
});

const std::string kExpectedSurroundingScript = script_of({
    {R"(tell application "System Events")", 8},
    {"set p to first application process whose frontmost is true", 12},
    {"try", 12},
    {R"(set focusedElement to value of attribute "AXFocusedUIElement" of p)", 16},
    {"on error", 12},
    {R"(return "")", 16},
    {"end try", 12},
    {R"(set roleName to "")", 12},
    {R"(set subroleName to "")", 12},
    {"try", 12},
    {R"(set roleName to value of attribute "AXRole" of focusedElement)", 16},
    {"end try", 12},
    {"try", 12},
    {R"(set subroleName to value of attribute "AXSubrole" of focusedElement)", 16},
    {"end try", 12},
    {R"(if subroleName is "AXSecureTextField" then return "")", 12},
    {R"(if roleName is not "AXTextField" and roleName is not "AXTextArea" and roleName is not "AXComboBox" then return "")",
     12},
    {"try", 12},
    {R"(set selectedText to value of attribute "AXSelectedText" of focusedElement)", 16},
    {R"(if selectedText is not missing value and (selectedText as text) is not "" then)", 16},
    {"return selectedText as text", 20},
    {"end if", 16},
    {"end try", 12},
    {"try", 12},
    {R"(set controlValue to value of attribute "AXValue" of focusedElement)", 16},
    {"if controlValue is not missing value then return controlValue as text", 16},
    {"end try", 12},
    {"end tell", 8},
    {R"(return "")", 8},
});

TEST(ScriptTextTest, BothScriptsAreExactlyTheKnownBytes) {
  EXPECT_EQ(kFocusedApplicationScript.size(), 528u);
  EXPECT_EQ(kSurroundingTextScript.size(), 1305u);
  EXPECT_EQ(std::string(kFocusedApplicationScript), kExpectedFocusedScript);
  EXPECT_EQ(std::string(kSurroundingTextScript), kExpectedSurroundingScript);
  // Digests computed apart from this code base (Python's hashlib over the same layout).
  EXPECT_EQ(hex_encode(sha256(kFocusedApplicationScript)),
            "f3f4df80a225ac86b64c614eb6035918f82ea6b2ce8cf366b279768dcd8b9f1a");
  EXPECT_EQ(hex_encode(sha256(kSurroundingTextScript)),
            "226402407a7191cd49a00407b9c97773f9d37a1b7a7050eb3de12a5658b77add");
}

struct ParseCase {
  const char* name;
  std::string output;
  FocusedApplication expected;
};

TEST(FocusedApplicationTest, ParsesTheThreeLinesOfTheScript) {
  const std::vector<ParseCase> cases = {
      {"three lines", "com.example.app\nExample\nA window\n", {"com.example.app", "Example", "A window"}},
      {"carriage returns", "com.example.app\r\nExample\r\nA window\r\n", {"com.example.app", "Example", "A window"}},
      {"empty third line", "com.example.app\nExample\n\n", {"com.example.app", "Example", std::nullopt}},
      {"single line", "com.example.app", {"com.example.app", std::nullopt, std::nullopt}},
      {"fourth line ignored", "id\nName\nTitle\nextra line\n", {"id", "Name", "Title"}},
      {"white space trimmed", "  id \t\n\u00a0Name\u3000\n  Two  words  \n", {"id", "Name", "Two  words"}},
      {"name only", "\nMail\n\n", {std::nullopt, "Mail", std::nullopt}},
      {"invalid UTF-8 replaced", "id\nN\xff\xfe" "a\nT\xc3\n", {"id", "N\uFFFD\uFFFDa", "T\uFFFD"}},
  };
  for (const auto& c : cases) {
    FakeScriptRunner runner;
    runner.answer(kExpectedFocusedScript, {0, c.output});
    const auto got = SystemFocusedApplicationProvider(runner).focused_application();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(runner.calls(), std::vector<std::string>{kExpectedFocusedScript}) << c.name;
  }
}

TEST(FocusedApplicationTest, FailuresCarryTheirOwnMessages) {
  struct Case {
    const char* name;
    std::variant<ScriptOutput, PlatformError> answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"cannot start", PlatformError{"no such program", 2}, "could not query focused macOS app: no such program"},
      {"non-zero exit", ScriptOutput{1, "id\nName\nTitle\n"}, "macOS focused-application query failed"},
      {"first two lines empty", ScriptOutput{0, "\n \nA title only\n"},
       "focused-application query returned no application identity"},
      {"no output", ScriptOutput{0, ""}, "focused-application query returned no application identity"},
  };
  for (const auto& c : cases) {
    FakeScriptRunner runner;
    if (const auto* error = std::get_if<PlatformError>(&c.answer)) {
      runner.fail_to_start(kExpectedFocusedScript, *error);
    } else {
      runner.answer(kExpectedFocusedScript, std::get<ScriptOutput>(c.answer));
    }
    const auto got = SystemFocusedApplicationProvider(runner).focused_application();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), ZuvError::platform(c.message)) << c.name;
    EXPECT_EQ(got.error().display(), "platform error: " + c.message) << c.name;
  }
}

TEST(SurroundingTextTest, TrimsTheOutputAndTreatsBlankOrFailedRunsAsNoText) {
  struct Case {
    const char* name;
    ScriptOutput output;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"word with white space", {0, "  \n hello there \n"}, "hello there"},
      {"white space only", {0, " \t\r\n\u2003\n"}, std::nullopt},
      {"empty (a secure field)", {0, "\n"}, std::nullopt},
      {"non-zero exit", {1, "some text\n"}, std::nullopt},
      {"inner lines kept", {0, "line one\nline two\n"}, "line one\nline two"},
  };
  for (const auto& c : cases) {
    FakeScriptRunner runner;
    runner.answer(kExpectedSurroundingScript, c.output);
    const auto got = SystemSurroundingTextProvider(runner).surrounding_text(true);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(runner.calls(), std::vector<std::string>{kExpectedSurroundingScript}) << c.name;
  }
}

TEST(SurroundingTextTest, DisabledAsksNothingAndAFailedStartIsAnError) {
  FakeScriptRunner runner;
  runner.fail_to_start(kExpectedSurroundingScript, {"the nearby-text query did not finish within 1000 ms", 0});
  const SystemSurroundingTextProvider provider(runner);
  const auto disabled = provider.surrounding_text(false);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_EQ(*disabled, std::nullopt);
  EXPECT_TRUE(runner.calls().empty());

  const auto failed = provider.surrounding_text(true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ZuvError::platform("could not query macOS surrounding text: the nearby-text query did "
                                               "not finish within 1000 ms"));
}

TEST(SystemScriptRunnerTest, RecognisesOnlyTheTwoScriptsByTheirExactText) {
  // A script differing by one byte is refused as a program that cannot start would be.
  std::string altered = kExpectedFocusedScript;
  altered.back() = '\t';
  const auto refused = system_script_runner().run(altered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, platform::kScriptNotRecognised);
  // The real script is recognised: with no display to read from it fails with its own wording
  // (or, on a desktop, answers), but never as unrecognised.
  const auto known = system_script_runner().run(kExpectedFocusedScript);
  if (!known) {
    EXPECT_NE(known.error().message, platform::kScriptNotRecognised);
  }
}

}  // namespace
}  // namespace zuv
