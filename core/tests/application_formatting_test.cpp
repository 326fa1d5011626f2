#include "zuv/application_formatting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/unicode.hpp"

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
