#include "zuv/text/application_behavior.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "zuv/text/text.hpp"

namespace zuv {
namespace {

static_assert(TextTransformer<ApplicationBehaviorTransformer>);
static_assert(TextTransformer<RuntimeApplicationBehaviorTransformer>);

ContextSnapshot identity(std::optional<std::string> id, std::optional<std::string> name = std::nullopt,
                         std::optional<std::string> title = std::nullopt) {
  ContextSnapshot snapshot;
  snapshot.application_id = std::move(id);
  snapshot.application_name = std::move(name);
  snapshot.window_title = std::move(title);
  return snapshot;
}

TEST(ClassifySurface, ByIdentifierNameAndBrowserTitle) {
  using S = SurfaceKind;
  struct Case {
    std::optional<std::string> id, name, title;
    SurfaceKind expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, S::Other},
      {"  ", " ", "slack", S::Other},
      {"com.apple.Terminal", "Terminal", std::nullopt, S::Developer},
      {"com.microsoft.VSCode", std::nullopt, std::nullopt, S::Developer},
      {std::nullopt, "JetBrains Rider", std::nullopt, S::Developer},
      {"org.example.app", "MyCursorTool", std::nullopt, S::Developer},  // "cursor" anywhere in the name
      {std::nullopt, "Code.exe", std::nullopt, S::Developer},
      {std::nullopt, "pwsh", std::nullopt, S::Developer},
      {std::nullopt, "code - insiders.exe", std::nullopt, S::Developer},
      {std::nullopt, "code.exe.exe", std::nullopt, S::Other},  // only one ".exe" comes off
      {"dev.zed.Zed", "Zed Preview", std::nullopt, S::Developer},
      {"dev.zed-editor", std::nullopt, std::nullopt, S::Developer},
      {"dev.zeditor.app", "Zeditor", std::nullopt, S::Other},  // zed only starts a longer word
      {"com.tinyspeck.slackmacgap", "Slack", std::nullopt, S::Chat},
      {std::nullopt, "Slack Terminal", std::nullopt, S::Developer},  // developer words come first
      // Linux: the window class or _GTK_APPLICATION_ID the desktop reports.
      {"XTerm", "xterm", std::nullopt, S::Developer},
      {"org.gnome.Terminal", "gnome-terminal-server", std::nullopt, S::Developer},
      {"org.kde.konsole", "konsole", std::nullopt, S::Developer},
      {std::nullopt, "kitty", std::nullopt, S::Developer},
      {std::nullopt, "kittycat", std::nullopt, S::Other},  // a program name counts only whole
      {"Chromium", "chromium", "Zuv web fields", S::Other},
      {"firefox-esr", "Firefox-esr", "Zuv web fields — Mozilla Firefox", S::Other},
      {"Chromium", "chromium", "Inbox - Gmail", S::Email},
      {"com.atlassian.jira", std::nullopt, std::nullopt, S::Tracker},
      {std::nullopt, "Jira Cloud", std::nullopt, S::Tracker},
      {"com.apple.mail", std::nullopt, std::nullopt, S::Email},
      {std::nullopt, " MAIL ", std::nullopt, S::Email},
      {std::nullopt, "Mailspring", std::nullopt, S::Other},  // merely begins with mail
      {"com.microsoft.Outlook", std::nullopt, std::nullopt, S::Email},
      {std::nullopt, "Thunderbird", std::nullopt, S::Email},
      {"notion.id", std::nullopt, std::nullopt, S::Document},
      {"com.apple.iWork.Pages", std::nullopt, std::nullopt, S::Document},
      {std::nullopt, "LibreOffice Writer", std::nullopt, S::Document},
      {"com.example.notes", "Notes", "Google Docs", S::Other},  // titles count only in browsers
      // Browsers: the title decides.
      {"com.google.Chrome", "Google Chrome", "New Tab", S::Other},
      {"com.google.Chrome", std::nullopt, std::nullopt, S::Other},
      {"org.mozilla.firefox", std::nullopt, "general | Slack - Mozilla Firefox", S::Chat},
      {"com.google.Chrome", std::nullopt, "PROJ-1 - Jira - Google Chrome", S::Tracker},
      {"com.apple.Safari", std::nullopt, "Inbox (3) - Gmail - Safari", S::Email},
      {"com.brave.Browser", std::nullopt, "docs.google.com/document/d/1", S::Document},
      {"com.google.Chrome", std::nullopt, "my-workspace - Visual Studio Code — Google Chrome", S::Developer},
      {"com.google.Chrome", std::nullopt, "Visual Studio Code tips - Google Chrome", S::Other},
      // Any identity containing "arc" counts as a browser, so its title decides.
      {"com.example.archiver", "Archive Utility", "Report", S::Other},
      {"com.example.archiver", "Archive Utility", "Board - Jira", S::Tracker},
      {"com.example.archiver", "Archive Utility", "vscode.dev", S::Developer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_surface(identity(c.id, c.name, c.title)), c.expected)
        << c.id.value_or("-") << " / " << c.name.value_or("-") << " / " << c.title.value_or("-");
  }
}

TEST(ClassifySurface, BrowserDeveloperTitles) {
  struct Case {
    const char* title;  // already lower-cased, as the classifier passes it
    bool expected;
  };
  const Case cases[] = {
      {"visual studio code", true},
      {"  codespaces  - safari", true},
      {"github codespaces — arc", true},
      {"repo - github.dev", true},
      {"ws | codespaces - brave", true},
      {"ws — visual studio code", true},
      {"ws -   github codespaces", true},
      {"- codespaces", true},  // the dash alone is a non-empty part before the name
      {"ws : codespaces", false},
      {"mycodespaces", false},
      {"visual studio code tips", false},
      {"visual studio code - google chrome - google chrome", false},  // one suffix only
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser_developer_title(c.title), c.expected) << c.title;
}

TEST(ApplicationBehaviorEngine, ResolveReadsTheFirstTransformationPreference) {
  struct Case {
    std::optional<std::string> id;
    std::map<std::string, std::string> preferences;
    ApplicationBehavior expected;
  };
  const Case cases[] = {
      {"com.apple.Terminal", {}, {true, SurfaceKind::Developer}},
      {"com.apple.Terminal", {{"transformation", "standard"}}, {false, SurfaceKind::Developer}},
      {"com.apple.Terminal", {{"Transformation", " NORMAL "}}, {false, SurfaceKind::Developer}},
      {"com.apple.Terminal", {{"transformation", "fancy"}}, {true, SurfaceKind::Developer}},
      {"com.apple.mail", {{"transformation", "\u3000Literal"}}, {true, SurfaceKind::Email}},
      {"com.apple.mail", {{"transformation", "minimal"}}, {true, SurfaceKind::Email}},
      // "TRANSFORMATION" sorts before "transformation" and alone decides.
      {"com.apple.mail", {{"TRANSFORMATION", "standard"}, {"transformation", "minimal"}}, {false, SurfaceKind::Email}},
      {"com.apple.mail", {{"transformations", "minimal"}}, {false, SurfaceKind::Email}},
  };
  for (const auto& c : cases) {
    ContextSnapshot snapshot = identity(c.id);
    snapshot.writing_preferences = c.preferences;
    EXPECT_EQ(ApplicationBehaviorEngine::resolve(snapshot), c.expected) << c.id.value_or("-");
  }
}

TEST(ApplicationBehaviorEngine, ContextualizeFoldsBehaviourKeysAndAddsTheSurfaceDefaults) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::optional<std::string> id;
    Map preferences;
    Map expected;
  };
  const Case cases[] = {
      {"com.tinyspeck.slackmacgap",
       {},
       {{"tone", "conversational"}, {"structure", "chat"}, {"conciseness", "concise"}, {"transformation", "standard"}}},
      {"com.apple.mail",
       {{"TONE", "warm"}, {"Tone", "cold"}, {"Style", "x"}},
       {{"tone", "warm"}, {"Style", "x"}, {"structure", "email"}, {"conciseness", "balanced"},
        {"transformation", "standard"}}},
      {"com.atlassian.jira",
       {{"TONE", "warm"}, {"Tone", "cold"}, {"tone", "calm"}},
       {{"tone", "calm"}, {"structure", "structured"}, {"conciseness", "concise"}, {"transformation", "standard"}}},
      {std::nullopt,
       {{"Punctuation", "full"}},
       {{"punctuation", "full"}, {"tone", "neutral"}, {"structure", "prose"}, {"conciseness", "balanced"},
        {"transformation", "standard"}}},
      {"com.apple.Terminal",
       {{"PUNCTUATION", "full"}},
       {{"tone", "literal"}, {"structure", "literal"}, {"conciseness", "preserve"}, {"transformation", "minimal"},
        {"punctuation", "full"}}},
      {"com.apple.Terminal",
       {},
       {{"tone", "literal"}, {"structure", "literal"}, {"conciseness", "preserve"}, {"transformation", "minimal"},
        {"punctuation", "minimal"}}},
  };
  for (const auto& c : cases) {
    ContextSnapshot snapshot = identity(c.id);
    snapshot.writing_preferences = c.preferences;
    const ContextSnapshot before = snapshot;
    const ContextSnapshot result = ApplicationBehaviorEngine::contextualize(snapshot);
    EXPECT_EQ(result.writing_preferences, c.expected) << c.id.value_or("-");
    EXPECT_EQ(snapshot, before);
    ContextSnapshot rest = result;
    rest.writing_preferences = before.writing_preferences;
    EXPECT_EQ(rest, before);  // only the preferences differ
  }
}

TEST(ApplicationBehaviorEngine, InsertDefaultNeverReplacesAnyLetterCaseOfTheKey) {
  ContextSnapshot snapshot;
  snapshot.writing_preferences = {{"Tone", "mine"}};
  insert_default(snapshot, "tone", "neutral");
  insert_default(snapshot, "structure", "prose");
  EXPECT_EQ(snapshot.writing_preferences,
            (std::map<std::string, std::string>{{"Tone", "mine"}, {"structure", "prose"}}));
}

TEST(LiteralNormalize, CollapsesWhiteSpaceAndChecksEmptyLengthControlInOrder) {
  EXPECT_EQ(literal_normalize("  git\tstatus \u3000 --short\n"), "git status --short");
  struct Case {
    std::string text;
    std::string_view message;
  };
  const std::string limit(32000, 'x');
  std::string long_with_control = limit + "\x1b";
  const Case refused[] = {
      {" \t\n ", kLiteralEmpty},
      {"", kLiteralEmpty},
      {"echo \x1b[0m", kLiteralUnsafeControl},
      {"a\u0085b\u009Fc", kLiteralUnsafeControl},  // U+0085 separates; U+009F is a control
      {limit + "y", kLiteralTooLong},
      {long_with_control, kLiteralTooLong},
  };
  for (const auto& c : refused) {
    const auto result = literal_normalize(c.text);
    ASSERT_FALSE(result) << c.text.substr(0, 20);
    EXPECT_EQ(result.error(), ZuvError::invalid_input(std::string(c.message)));
  }
  std::string wide;
  for (int i = 0; i < 32000; ++i) wide += "\u00E9";
  EXPECT_EQ(literal_normalize(wide), wide);  // the limit counts characters, not bytes
  EXPECT_EQ(literal_normalize(" " + limit + " "), limit);
}

// A chat with an open message to John, bound to a confident person of the context.
ContextSnapshot chat_to_john() {
  ContextSnapshot snapshot = identity("com.tinyspeck.slackmacgap");
  snapshot.entity_hints = {{"ent-0123456789abcdef01234567", "John", "person", 900}};
  snapshot.composition = CompositionContext{"John", "ent-0123456789abcdef01234567", 900, 900, true};
  return snapshot;
}

TEST(ApplicationBehaviorTransformer, LiteralSurfacesOnlyCollapseWhiteSpace) {
  const ApplicationBehaviorTransformer transformer;
  const ContextSnapshot terminal = identity("com.apple.Terminal");
  EXPECT_EQ(transformer.transform("  um,  git\tstatus  ", terminal), "um, git status");
  EXPECT_EQ(transformer.transform(" \n ", terminal).error(), ZuvError::invalid_input(std::string(kLiteralEmpty)));
  // "transformation" standard makes the terminal non-literal: composition and rewrite run,
  // and the rewrite drops the filler (no capital: a terminal is a technical context).
  ContextSnapshot standard = terminal;
  standard.writing_preferences = {{"transformation", "standard"}};
  EXPECT_EQ(transformer.transform("  um,  git\tstatus  ", standard), ", git status");
}

TEST(ApplicationBehaviorTransformer, RecipientRewriteOnlyOnChat) {
  const ApplicationBehaviorTransformer transformer;
  EXPECT_EQ(transformer.transform("tell John the build is green", chat_to_john()), "The build is green");
  ContextSnapshot mail = chat_to_john();
  mail.application_id = "com.apple.mail";
  EXPECT_EQ(transformer.transform("tell John the build is green", mail), "Tell John the build is green");
}

TEST(RuntimeApplicationBehaviorTransformer, FormattingSwitchesTheInnerPathAndTheFormatterOn) {
  const RuntimeApplicationBehaviorTransformer plain{false, {}};
  const RuntimeApplicationBehaviorTransformer formatting{true, {}};
  // Without formatting a chat composes with the recipient rewrite skipped; the split still runs.
  EXPECT_EQ(plain.transform("tell John the build is green", chat_to_john()), "Tell John the build is green");
  EXPECT_EQ(plain.transform("tell sam the report is ready today ask her if she approves", chat_to_john()),
            "Tell sam the report is ready today. Ask her if she approves.");
  EXPECT_EQ(formatting.transform("tell John the build is green", chat_to_john()), "The build is green");

  const ContextSnapshot notion = identity("notion.id");
  EXPECT_EQ(plain.transform("we shipped the fix", notion), "We shipped the fix");
  EXPECT_EQ(formatting.transform("we shipped the fix", notion), "We shipped the fix.");

  // The short path keeps the preferences as given: a "Punctuation" key is not folded, so the
  // rewrite (which reads the exact key) still adds its question mark.
  ContextSnapshot minimal = identity("com.example.viewer");
  minimal.writing_preferences = {{"Punctuation", "minimal"}};
  EXPECT_EQ(plain.transform("what time is it", minimal), "What time is it?");
  EXPECT_EQ(ApplicationBehaviorTransformer{}.transform("what time is it", minimal), "What time is it");

  // Developer surfaces always take the inner path, literal by default.
  EXPECT_EQ(plain.transform("git   status", identity("com.apple.Terminal")), "git status");
  EXPECT_EQ(formatting.transform("git   status", identity("com.apple.Terminal")), "git status");

  EXPECT_EQ(formatting.transform("  ", notion).error(),
            ZuvError::invalid_input("transcript is empty after normalization"));
}

}  // namespace
}  // namespace zuv
