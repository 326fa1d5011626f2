#include "zuv/text/application_formatting.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::application_formatting {
namespace {

struct Case {
  std::string_view text, expected;
};

TEST(ExplicitLayout, LexicalTokensKeepApostrophesHyphensAndUnderscores) {
  EXPECT_EQ(lexical_tokens("Don't re-run it_now!"), (std::vector<std::string>{"don't", "re-run", "it_now"}));
  EXPECT_EQ(lexical_tokens("It’s ΣΑΣ İ"), (std::vector<std::string>{"it’s", "σασ", "i\u0307"}));
  // Unlike the rewrite views, a combining mark separates tokens here.
  EXPECT_EQ(lexical_tokens("e\u0301x"), (std::vector<std::string>{"e", "x"}));
  EXPECT_EQ(lexical_tokens("a.b, (c)"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(lexical_tokens(" ;; "), std::vector<std::string>{});
}

TEST(ExplicitLayout, PutsEachIssueSectionLabelOnItsOwnLine) {
  const Case cases[] = {
      {"summary: login fails steps to reproduce: open the app expected: it works",
       "Summary: login fails\nSteps to reproduce: open the app\nExpected: it works"},
      {"Title: crash\n\ndescription: on launch", "Title: crash\nDescription: on launch"},
      {"title: description: x", "Title:\nDescription: x"},
      {"  \n SUMMARY: Login Fails", "Summary: Login Fails"},
      {"we saw this\r\n\t actual: nothing", "we saw this\nActual: nothing"},
      {"intro\nimpact: high\npriority:\tlow", "intro\nImpact: high\nPriority:\tlow"},
      {"acceptance criteria: a definition of done: b environment: c",
       "Acceptance criteria: a\nDefinition of done: b\nEnvironment: c"},
      {"steps: one steps: two", "Steps: one\nSteps: two"},
      {"summary:", "Summary:"},
      {"summary:login", "summary:login"},
      {"presummary: x", "presummary: x"},
      {"(summary: x)", "(summary: x)"},
      {"summary:\u00A0x", "summary:\u00A0x"},  // only ASCII white space bounds a label
      {"no labels here", "no labels here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_explicit_jira_sections(c.text), c.expected) << c.text;
}

TEST(ExplicitLayout, SeparatesAnEmailGreetingFromItsBody) {
  const Case cases[] = {
      {"hi john, can you send the report", "hi john,\n\nCan you send the report"},
      {"Hello team,\niPhone build is ready", "Hello team,\n\niPhone build is ready"},
      {"dear ms smith, 3 items are ready", "dear ms smith,\n\n3 items are ready"},
      {"hi, \"thanks\"", "hi,\n\n\"Thanks\""},
      {"HI  There ,  \u3000welcome back", "HI  There ,\n\nWelcome back"},
      {"hi there team, eBay is down", "hi there team,\n\neBay is down"},
      {"hi sam, x86 builds", "hi sam,\n\nx86 builds"},
      {"hi sam, snake_case wins", "hi sam,\n\nsnake_case wins"},
      {"hi sam, ok2 then", "hi sam,\n\nok2 then"},
      {"hi sam, caféÉ", "hi sam,\n\ncaféÉ"},
      {"hi sam, don't go", "hi sam,\n\nDon't go"},
      {"hi sam, éclair", "hi sam,\n\néclair"},
      {"hi sam, Already done", "hi sam,\n\nAlready done"},
      {"hi sam, ...", "hi sam,\n\n..."},
      {"hi sam, ok. next, more", "hi sam,\n\nOk. next, more"},
      {"hi john and jane and bob, welcome", "hi john and jane and bob, welcome"},
      {"hello to all of you, welcome", "hello to all of you, welcome"},
      {"hiya john, welcome", "hiya john, welcome"},
      {"hi john,", "hi john,"},
      {"hi john,  \n ", "hi john,  \n "},
      {"hi john", "hi john"},
      {"hi-john, welcome", "hi-john, welcome"},
      {"dear, welcome", "dear,\n\nWelcome"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_explicit_email_greeting(c.text), c.expected) << c.text;
}

TEST(ExplicitLayout, GreetingCommaMustLieWithinByte96) {
  // "hi " + name + ",": the comma's byte index is 3 + name length.
  const std::string at_96 = "hi " + std::string(93, 'x') + ", thanks";
  EXPECT_EQ(format_explicit_email_greeting(at_96), "hi " + std::string(93, 'x') + ",\n\nThanks");
  const std::string at_97 = "hi " + std::string(94, 'x') + ", thanks";
  EXPECT_EQ(format_explicit_email_greeting(at_97), at_97);
  // Bytes, not characters: two-byte letters push the comma past the limit sooner.
  const std::string wide = "hi " + [] {
    std::string name;
    for (int i = 0; i < 47; ++i) name += "é";
    return name;
  }() + ", thanks";
  EXPECT_EQ(format_explicit_email_greeting(wide), wide);
}

TEST(ExplicitLayoutProperty, LayoutsKeepTheWordsAndStayWellFormed) {
  testing_text::RandomText random(0x5eed'0113);
  const std::vector<std::string_view> pieces = {"summary:", "Steps", "to", "reproduce:", "expected:", "title:",
                                                "hi",       "hello", "dear", "john,", "team", ","};
  for (int round = 0; round < 3000; ++round) {
    const std::string text = round % 4 == 0 ? random.scalars(30) : random.text(16, pieces);
    for (const std::string& out : {format_explicit_jira_sections(text), format_explicit_email_greeting(text)}) {
      ASSERT_TRUE(is_valid_utf8(out)) << text;
      EXPECT_EQ(lexical_tokens(out), lexical_tokens(text)) << text;
    }
  }
}

TEST(ExplicitLayoutProperty, ArbitraryBytesKeepTheirTokens) {
  testing_text::RandomText random(0x5eed'b113);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = (random.coin() ? "hi sam, " : "summary: ") + random.bytes(40);
    EXPECT_EQ(lexical_tokens(format_explicit_jira_sections(text)), lexical_tokens(text));
    EXPECT_EQ(lexical_tokens(format_explicit_email_greeting(text)), lexical_tokens(text));
  }
}

}  // namespace
}  // namespace zuv::application_formatting

namespace zuv {
namespace {

using namespace application_formatting;
using Preferences = std::map<std::string, std::string>;

constexpr const char* kChat = "com.tinyspeck.slackmacgap";
constexpr const char* kMail = "com.apple.mail";
constexpr const char* kJira = "com.atlassian.jira";
constexpr const char* kNotion = "notion.id";
constexpr const char* kTerminal = "com.apple.Terminal";
constexpr const char* kOther = "com.example.viewer";

ContextSnapshot on(const char* application_id, Preferences preferences = {}) {
  ContextSnapshot snapshot;
  snapshot.application_id = application_id;
  snapshot.writing_preferences = std::move(preferences);
  return snapshot;
}

TEST(SafeApplicationFormatter, RefusesBlankOverlongAndControlInputInThatOrder) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  const std::string limit(32000, 'a');
  const Case refused[] = {
      {"   ", kFormattingInputEmpty},
      {"\n\u3000", kFormattingInputEmpty},
      {limit + "a", kFormattingInputTooLong},
      {limit + "\t", kFormattingInputTooLong},
      {"we\tship", kFormattingInputUnsafeControl},
      {"we ship\r\n", kFormattingInputUnsafeControl},
      {"we \u0085ship\u009B", kFormattingInputUnsafeControl},
  };
  for (const auto& c : refused) {
    const auto result = SafeApplicationFormatter::format(c.text, on(kNotion));
    ASSERT_FALSE(result) << c.text.substr(0, 20);
    EXPECT_EQ(result.error(), ZuvError::invalid_input(std::string(c.message)));
  }
  EXPECT_EQ(SafeApplicationFormatter::format("we ship\ntoday", on(kOther)), "we ship\ntoday");
  // At the limit the input passes, but a closing mark would exceed it: the input comes back.
  EXPECT_EQ(SafeApplicationFormatter::format(limit, on(kNotion)), limit);
  EXPECT_EQ(SafeApplicationFormatter::format(limit.substr(1), on(kNotion)), limit.substr(1) + ".");
}

TEST(SafeApplicationFormatter, ClosingMarkBySurfaceAndSentence) {
  struct Case {
    const char* application;
    Preferences preferences;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {kNotion, {}, "we shipped the fix", "we shipped the fix."},
      {kNotion, {}, "do we ship today", "do we ship today?"},
      {kNotion, {}, "What time is it", "What time is it?"},  // question opener
      {kNotion, {}, "could be worse", "could be worse"},       // ambiguous auxiliary
      {kNotion, {}, "see you soon :)", "see you soon :)"},
      {kNotion, {}, "version 2 (beta)", "version 2 (beta)"},
      {kNotion, {}, "is it done?", "is it done?"},
      {kNotion, {}, "we have 2", "we have 2."},
      {kNotion, {}, "rock ’n’", "rock ’n’."},  // a final apostrophe still takes a mark
      {kNotion, {}, "thumbs up 👍", "thumbs up 👍"},
      {kNotion, {}, "Is it done?\n\nwe shipped", "Is it done?\n\nwe shipped."},
      {kNotion, {}, "we shipped\n\n  is it live", "we shipped\n\n  is it live?"},
      {kNotion, {}, "we shipped \n", "we shipped. \n"},  // the mark goes before trailing white space
      {kChat, {}, "can you send it", "can you send it"},
      {kChat, {{"punctuation", "full"}}, "can you send it", "can you send it?"},
      {kChat, {{"Punctuation", " Sentence "}}, "we shipped", "we shipped."},
      {kChat, {{"punctuation", "fancy"}}, "we shipped", "we shipped"},
      {kOther, {}, "we shipped the fix", "we shipped the fix"},
      {kTerminal, {}, "we shipped the fix", "we shipped the fix"},  // literal surface
      {kTerminal, {{"transformation", "standard"}}, "we shipped the fix", "we shipped the fix"},
      {kMail, {{"transformation", "literal"}}, "hi john, thanks", "hi john, thanks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeApplicationFormatter::format(c.input, on(c.application, c.preferences)), c.expected) << c.input;
  }
  for (const char* off : {"off", "raw", "minimal", "PRESERVE", " literal "}) {
    EXPECT_EQ(SafeApplicationFormatter::format("we shipped", on(kNotion, {{"punctuation", off}})), "we shipped")
        << off;
  }
}

TEST(SafeApplicationFormatter, EmailAndTrackerLayoutsPassThroughTheReferenceGuard) {
  struct Case {
    const char* application;
    Preferences preferences;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {kMail, {}, "hi john, thanks for the update", "hi john,\n\nThanks for the update."},
      {kMail, {}, "hi john, can you send the report", "hi john,\n\nCan you send the report?"},
      {kMail, {{"structure", "raw"}}, "hi john, thanks for the update", "hi john, thanks for the update."},
      {kMail, {{"structure", "Plain"}}, "hi john, thanks", "hi john, thanks."},
      {kMail, {{"punctuation", "off"}}, "hi john, thanks", "hi john,\n\nThanks"},
      {kJira, {}, "summary: login fails steps: open the app", "Summary: login fails\nSteps: open the app."},
      // The mark is decided after the last label in the text: a question here.
      {kJira, {}, "steps: open the app summary: is it done", "Steps: open the app\nSummary: is it done?"},
      {kJira, {}, "summary: could be worse", "Summary: could be worse"},
      {kJira, {{"structure", "literal"}}, "summary: login fails", "summary: login fails."},
      {kJira, {}, "summary:", "Summary:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeApplicationFormatter::format(c.input, on(c.application, c.preferences)), c.expected) << c.input;
  }
  // A layout that only changes case is accepted only on e-mail and tracker surfaces, where the
  // reference layout of the input is the comparison.
  EXPECT_EQ(SafeApplicationFormatter::profile(on(kMail)), SurfaceKind::Email);
  EXPECT_EQ(SafeApplicationFormatter::profile(on(kJira)), SurfaceKind::Tracker);
}

TEST(PreservesSurfaceContent, AllowsWhiteSpaceAndOneClosingMarkOnly) {
  struct Case {
    const char* reference;
    const char* candidate;
    bool expected;
  };
  const Case cases[] = {
      {"we ship today", "we ship today", true},
      {"we ship today", "we\nship  today ", true},
      {"we ship today", "we ship today.", true},
      {"we ship today", "we ship today?", true},
      {"it's", "it's.", true},
      {"rock ’n’", "rock ’n’?", true},
      {"we ship today", "we ship today!", false},
      {"we ship today", "we ship today..", false},
      {"we ship today", "We ship today", false},  // letter case
      {"we ship today", "we ship tomorrow", false},
      {"see you :)", "see you :).", false},  // no mark after a non-letter
      {"we ship, today", "we ship today", false},
      {"we ship today.", "we ship today..", false},
      {"", "", true},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preserves_surface_content(c.reference, c.candidate), c.expected) << c.reference << " | " << c.candidate;
  }
  EXPECT_EQ(without_whitespace(" a\u00A0b\u2028c\u3000 d\t\n"), "abcd");
  EXPECT_EQ(without_whitespace("a\u200Bb"), "a\u200Bb");
}

TEST(WritingPreference, FirstKeyInKeyOrderIgnoringAsciiCase) {
  const ContextSnapshot snapshot =
      on(kOther, {{"PUNCTUATION", " Full\u3000"}, {"punctuation", "off"}, {"Ton\u00C9", "x"}, {"structure", "RAW"}});
  EXPECT_EQ(writing_preference(snapshot, "punctuation"), "full");
  EXPECT_EQ(writing_preference(snapshot, "structure"), "raw");
  EXPECT_EQ(writing_preference(snapshot, "ton\u00E9"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(writing_preference(snapshot, "tone"), std::nullopt);
  EXPECT_TRUE(punctuation_allows_completion(snapshot));  // "PUNCTUATION" comes first and says full
  EXPECT_FALSE(punctuation_allows_completion(on(kOther, {{"Punctuation", "Minimal"}})));
  EXPECT_TRUE(punctuation_allows_completion(on(kOther)));
}

TEST(QuestionWordTests, StrongRequestsAndAmbiguousAuxiliaries) {
  using Tokens = std::vector<std::string>;
  struct Case {
    Tokens tokens;
    bool strong;
    bool ambiguous;
  };
  const Case cases[] = {
      {{"do", "we", "ship"}, true, true},
      {{"has", "she"}, true, true},
      {{"has", "this"}, false, true},  // "this" follows only the second group
      {{"should", "there", "be"}, true, true},
      {{"could", "be", "worse"}, false, true},
      {{"may", "i"}, false, true},
      {{"might"}, false, true},
      {{"we", "do"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_strong_question_request(c.tokens), c.strong) << testing::PrintToString(c.tokens);
    EXPECT_EQ(starts_with_ambiguous_question_auxiliary(c.tokens), c.ambiguous) << testing::PrintToString(c.tokens);
  }
}

ContextSnapshot own_window(std::optional<std::string> language = "en", Preferences preferences = {}) {
  ContextSnapshot snapshot = on("com.zuv.desktop", std::move(preferences));
  snapshot.language = std::move(language);
  return snapshot;
}

TEST(CompleteInAppProse, AddsAFullStopToAPlainDeclarativeClause) {
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string longest = " it is green ";
  while (longest.size() < 31998) longest += "x";
  longest += "yz";  // 32000 characters, still letters and spaces only
  const Case cases[] = {
      {"the build is green", "the build is green."},
      {"it is done", "it is done."},
      {"I was there", "I was there."},
      {"my first thought was good", "my first thought was good."},
      {"the cat’s bowl is empty", "the cat’s bowl is empty."},
      {"the x y z w v is here", "the x y z w v is here."},
      {"  the build is green  ", "  the build is green.  "},
      {"the x y z w v u is here", "the x y z w v u is here"},  // verb at index 7
      {"the meeting is at", "the meeting is at"},             // dangling last word
      {"is it done", "is it done"},                           // auxiliary opener
      {"please the box is here", "please the box is here"},   // subordinate opener
      {"what it is now", "what it is now"},                   // question opener
      {"send the report", "send the report"},                 // no finite verb
      {"John is here", "John is here"},                       // neither subject nor determiner
      {"the cat is here because it rains", "the cat is here because it rains"},
      {"the problem is that it fails", "the problem is that it fails"},
      {"the cat who is here", "the cat who is here"},  // a joiner anywhere after the first word
      {"it is", "it is"},
      {"the build is green.", "the build is green."},
      {"we have 2 builds", "we have 2 builds"},
      {"the build is green\n", "the build is green\n"},
      {"the\tbuild is green", "the\tbuild is green"},
      {"Project Alpha Launch Plan", "Project Alpha Launch Plan"},
      {"The Build Is Green", "The Build Is Green"},
      {"the API is up", "the API is up"},
      {"the 'build' is green", "the 'build' is green"},
      {"the café is open", "the café is open"},
      {"", ""},
      {"   ", "   "},
      {longest, longest},
      {longest.substr(1), longest.substr(1) + "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(c.text, own_window()), c.expected)
        << c.text.substr(0, 40);
  }
  std::string eighty_one = "the cat is";
  for (int i = 0; i < 78; ++i) eighty_one += " big";
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(eighty_one, own_window()), eighty_one);
  eighty_one.resize(eighty_one.size() - 4);
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(eighty_one, own_window()), eighty_one + ".");
}

TEST(CompleteInAppProse, OnlyInTheOwnWindowForEnglishAndWhenPreferencesAllow) {
  const std::string text = "the build is green";
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, own_window("EN-gb")), text + ".");
  for (const char* language : {"hi", "en_US", "eng", "hi-en"}) {
    EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, own_window(language)), text) << language;
  }
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, own_window(std::nullopt)), text);
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, on(kNotion)), text);

  ContextSnapshot engineering = own_window();
  engineering.domain = "software_engineering";
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, engineering), text);
  engineering.domain = "general";
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, engineering), text + ".");

  const Preferences blocking[] = {
      {{"punctuation", "off"}}, {{"Transformation", "minimal"}}, {{"structure", " LIST"}}, {{"structure", "heading"}},
  };
  for (const auto& preferences : blocking) {
    EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, own_window("en", preferences)), text)
        << preferences.begin()->first;
  }
  // The surface defaults are not applied here: the own window has no "punctuation" default.
  EXPECT_EQ(SafeApplicationFormatter::complete_in_app_prose(text, own_window("en", {{"structure", "prose"}})),
            text + ".");
}

}  // namespace
}  // namespace zuv
