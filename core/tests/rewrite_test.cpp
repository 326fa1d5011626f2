#include "zuv/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/unicode.hpp"

namespace zuv::rewrite {
namespace {

using Strings = std::vector<std::string>;

TEST(RewriteAnalysis, TokenCoreKeepsApostrophesAndInnerCharacters) {
  struct Case {
    std::string_view token, core, lower, leading, trailing;
  };
  const Case cases[] = {
      {"(don't)", "don't", "don't", "(", ")"},
      {"--", "", "", "--", "--"},
      {"'tis", "'tis", "'tis", "'", ""},
      {"rock’n’roll’,", "rock’n’roll’", "rock’n’roll’", "", "’,"},
      {"«Straße»", "Straße", "straße", "«", "»"},
      {"(ΟΔΟΣ)", "ΟΔΟΣ", "οδος", "(", ")"},  // final sigma: the token is lower-cased as a whole
      {"x86-64.", "x86-64", "x86-64", "", "."},
      {"#1", "1", "1", "#", ""},
      {"e\u0301!", "e", "e", "", "\u0301!"},  // a combining mark is not alphanumeric
      {"नहीं", "नहीं", "नहीं", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_core(c.token), c.core) << c.token;
    EXPECT_EQ(token_core_lower(c.token), c.lower) << c.token;
    EXPECT_EQ(leading_punctuation(c.token), c.leading) << c.token;
    EXPECT_EQ(trailing_punctuation(c.token), c.trailing) << c.token;
  }
}

TEST(RewriteAnalysis, LexicalTokensAreWordRunsLowerCasedCharacterByCharacter) {
  struct Case {
    std::string_view text;
    Strings tokens;
  };
  const Case cases[] = {
      {"Can't we re-check it?", {"can't", "we", "re-check", "it"}},
      {"can’t", {"can’t"}},
      {"snake_case, x86!", {"snake_case", "x86"}},
      {"ΟΔΟΣ", {"οδοσ"}},  // per character: no final sigma
      {"İ", {"i\u0307"}},
      {"e\u0301 \u0301x", {"e\u0301", "\u0301x"}},
      {"a/b.c@d", {"a", "b", "c", "d"}},
      {"  ...  ", {}},
      {"नहीं मत", {"नहीं", "मत"}},
      {"a\xFF" "b", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_tokens(c.text), c.tokens) << c.text;
}

TEST(RewriteAnalysis, FillersAreExactWordsOrACapitalisedFirstToken) {
  struct Case {
    std::string_view token;
    bool first, filler;
  };
  const Case cases[] = {
      {"um", false, true},   {"Um,", true, true},   {"Hmm", true, true},   {"(erm)", false, true},
      {"Uh", false, false},  {"UM", true, false},   {"umm", false, false}, {"--", true, false},
      {"Erm…", true, true},  {"uM", true, false},   {"Um'", true, false},  {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_removable_filler_surface(c.token, c.first), c.filler) << c.token;
}

TEST(RewriteAnalysis, RemovingFillersKeepsTheirPunctuation) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"We ship, um, today", "We ship,, today"},
      {"Um, I think so", ", I think so"},
      {"Let's go uh.", "Let's go."},
      {"Hmm, okay.", ", okay."},
      {"So UM we go", "So UM we go"},
      {"so um we go", "so we go"},
      {"  a \t\n b\u3000", "a b"},
      {"um uh, (hm)", ",()"},  // the comma stands alone, then "(" and ")" glue to it
      {"x -- um", "x --"},
      {"Uh um", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_fillers(c.text), c.expected) << c.text;
}

TEST(RewriteAnalysis, IntentKindFollowsTheFirstMatchingRule) {
  struct Case {
    std::string_view text;
    IntentKind kind;
  };
  const Case cases[] = {
      {"Could you send it", IntentKind::Request},
      {"would you", IntentKind::Request},
      {"Can you?", IntentKind::Request},
      {"Will you come", IntentKind::Request},
      {"send it please", IntentKind::Request},
      {"Please, what is it?", IntentKind::Request},
      {"Is it ready?", IntentKind::Question},
      {"Is it ready?  \n", IntentKind::Question},
      {"What now", IntentKind::Question},
      {"how", IntentKind::Question},
      {"Could we go", IntentKind::Statement},
      {"you could", IntentKind::Statement},
      {"we shipped", IntentKind::Statement},
      {"", IntentKind::Statement},
      {"?", IntentKind::Question},
      {"um, what time is it", IntentKind::Statement},
  };
  for (const auto& c : cases) EXPECT_EQ(IntentSignature::from_text(c.text).kind, c.kind) << c.text;
}

TEST(RewriteAnalysis, SignatureListsNegationModalAndConstraintWords) {
  const auto signature = IntentSignature::from_text("do not send more than two");
  EXPECT_EQ(signature.negations, Strings{"not"});
  EXPECT_EQ(signature.modals, Strings{});
  EXPECT_EQ(signature.constraints, Strings{"more"});

  const auto many = IntentSignature::from_text("We can't, CANNOT and won't go up before noon, without you, can we? Not now.");
  EXPECT_EQ(many.negations, (Strings{"can't", "cannot", "won't", "without", "not"}));
  EXPECT_EQ(many.modals, (Strings{"can't", "cannot", "won't", "can"}));
  EXPECT_EQ(many.constraints, (Strings{"up", "before", "without"}));
  EXPECT_EQ(many.kind, IntentKind::Statement);  // only the final mark counts

  // The typographic apostrophe makes one token that no list holds.
  EXPECT_EQ(IntentSignature::from_text("I can’t go").negations, Strings{});
  EXPECT_EQ(IntentSignature::from_text("वो नहीं आएगा, mat jao, nahin").negations, (Strings{"नहीं", "mat", "nahin"}));
}

TEST(RewriteAnalysisProperty, RandomTextsGiveWellFormedViews) {
  testing_text::RandomText random(0x5eed'0123);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = round % 2 == 0 ? random.scalars(40) : random.text(20);
    const std::string without = remove_fillers(text);
    ASSERT_TRUE(is_valid_utf8(without)) << text;
    for (const auto& token : lexical_tokens(text)) {
      ASSERT_FALSE(token.empty()) << text;
      ASSERT_TRUE(is_valid_utf8(token)) << text;
    }
    EXPECT_TRUE(is_valid_utf8(token_core_lower(text))) << text;
    // What is left holds no filler word, and white space is single spaces between tokens.
    EXPECT_EQ(without, trim_white_space(without)) << text;
    EXPECT_EQ(without.find("  "), std::string::npos) << text;
    for (std::size_t start = 0; start <= without.size();) {
      const std::size_t space = std::min(without.find(' ', start), without.size());
      EXPECT_FALSE(is_removable_filler_surface(std::string_view(without).substr(start, space - start), false))
          << text;
      start = space + 1;
    }
    IntentSignature::from_text(text);
  }
}

}  // namespace
}  // namespace zuv::rewrite
