#include "zuv/text/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "learning_fakes.hpp"

namespace zuv {
namespace {

using testing_fakes::FakeCorrectionMemory;
using testing_fakes::FakeLearningMemory;

static_assert(TextTransformer<PersonalLearningNormalizer>);

ContextSnapshot mail_snapshot() {
  ContextSnapshot snapshot;
  snapshot.application_id = "com.apple.mail";
  return snapshot;
}

TEST(Collapse, JoinsPiecesAtUnicodeWhiteSpaceAndRefusesBlankText) {
  EXPECT_EQ(text::collapse(" a\t\u3000b\u2028 c\n"), "a b c");
  EXPECT_EQ(text::collapse("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  for (const char* blank : {"", "   ", "\t\n\u00A0\u0085"}) {
    const auto result = text::collapse(blank);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ZuvError::invalid_input("transcript is empty after normalization"));
  }
}

TEST(NormalizeForContext, CapitalisesByFullMappingUnlessTheContextIsTechnical) {
  struct Case {
    const char* text;
    std::optional<std::string> application_id;
    std::optional<std::string> domain;
    const char* expected;
  };
  const Case cases[] = {
      {"  hello   world ", std::nullopt, std::nullopt, "Hello world"},
      {"ßtraße", std::nullopt, std::nullopt, "SStraße"},
      {"ǆemal", std::nullopt, std::nullopt, "Ǆemal"},  // full upper, not title case
      {"élan", std::string("com.apple.mail"), std::string("general"), "Élan"},
      {"hello", std::nullopt, std::string("software_engineering"), "hello"},
      {"hello", std::nullopt, std::string("Software_Engineering"), "Hello"},  // domain compared exactly
      {"hello", std::string("com.microsoft.VSCode"), std::nullopt, "hello"},
      {"hello", std::string("com.googlecode.iTerm2"), std::nullopt, "hello"},
      {"hello", std::string("com.apple.Terminal"), std::nullopt, "hello"},
      {"hello", std::string("com.JetBrains.intellij"), std::nullopt, "hello"},
      {"hello", std::string("com.tinyspeck.slackmacgap"), std::nullopt, "Hello"},
      {"1 thing", std::nullopt, std::nullopt, "1 thing"},
  };
  for (const auto& c : cases) {
    ContextSnapshot snapshot;
    snapshot.application_id = c.application_id;
    snapshot.domain = c.domain;
    EXPECT_EQ(text::normalize_for_context(c.text, snapshot), c.expected) << c.text;
  }
  EXPECT_EQ(text::normalize_for_context(" \t", {}).error().message, text::kEmptyAfterNormalization);
}

TEST(TokenViews, TrailingPunctuationAndCoreFollowTheirCharacterClasses) {
  struct Case {
    const char* word;
    const char* trailing;
    const char* core_lower;
  };
  const Case cases[] = {
      {"word", "", "word"},
      {"Word,", ",", "word"},
      {"(Don't)!", ")!", "don't"},
      {"’tis’", "’", "’tis’"},  // U+2019 is a word-core character at both ends
      {"...", "...", ""},
      {"x²", "", "x²"},  // superscript two is numeric (No)
      {"ΣΟΦΟΣ.", ".", "\u03C3\u03BF\u03C6\u03BF\u03C2"},  // full lower-casing with a final sigma
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trailing_punctuation(c.word), c.trailing) << c.word;
    EXPECT_EQ(text::token_core_lower(c.word), c.core_lower) << c.word;
  }
}

TEST(ReplaceTokenWithLearning, ReplacesTheCoreAndKeepsPunctuationAroundIt) {
  FakeLearningMemory learning;
  FakeCorrectionMemory corrections;
  learning.prefer("kubernetes", "Kubernetes");
  learning.prefer("gonna", "going to", "com.apple.mail");
  corrections.correct("teh", "the");
  corrections.correct("kubernetes", "never used: the learning memory answers first");
  struct Case {
    const char* word;
    std::optional<std::string_view> application;
    const char* expected;
  };
  const Case cases[] = {
      {"(KUBERNETES),", std::nullopt, "(Kubernetes),"},
      {"teh", std::nullopt, "the"},
      {"gonna", std::nullopt, "gonna"},
      {"gonna!", "com.apple.mail", "going to!"},
      {"--", std::nullopt, "--"},
      {"", std::nullopt, ""},
      {"unknown", std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::replace_token_with_learning(c.word, corrections, learning, c.application, 0), c.expected)
        << c.word;
  }
}

// The phrase pass: punctuation rules at the covered words.
TEST(PersonalLearningNormalizer, PhraseMatchingRespectsPunctuationOfCoveredWords) {
  FakeLearningMemory learning;
  learning.replace("pull request", "PR");
  learning.replace("don't care", "do not mind");
  const EmptyCorrectionMemory corrections;
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"open a pull request, then merge", "Open a PR, then merge"},
      {"open a pull, request then merge", "Open a pull, request then merge"},
      {"see \"pull request\" now", "See \"PR\" now"},
      {"(pull request)", "(PR)"},
      {"open a pull (request", "Open a pull (request"},
      {"open a pull \"request\"", "Open a pull \"request\""},
      {"I Don't Care.", "I do not mind."},
      {"I don’t care", "I don’t care"},  // U+2019 is not the learned apostrophe
      {"pull", "Pull"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizer.transform(c.input, mail_snapshot()), c.expected) << c.input;
}

TEST(PersonalLearningNormalizer, LongerSourcesComeFirstAndTheWordPassSeesThePhraseOutput) {
  FakeLearningMemory learning;
  // The memory returns the longest source first; the normaliser keeps that order.
  learning.replace("new york city", "NYC");
  learning.replace("new york", "New York");
  learning.replace("big apple", "nyc office");  // then the word pass respells one of its words
  learning.prefer("nyc", "NYC");
  learning.replace("single", "never applied by the phrase pass");
  const EmptyCorrectionMemory corrections;
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  EXPECT_EQ(normalizer.transform("fly to new york city and new york", {}), "Fly to NYC and New York");
  EXPECT_EQ(normalizer.transform("meet at the big apple.", {}), "Meet at the NYC office.");
  EXPECT_EQ(normalizer.transform("single", {}), "Single");
  EXPECT_EQ(normalizer.transform("new", {}), "New");  // a source longer than the rest of the text
}

TEST(PersonalLearningNormalizer, WholeUtteranceIsReplacedAsAWholeAndNothingRunsAfterIt) {
  FakeLearningMemory learning;
  FakeCorrectionMemory corrections;
  learning.prefer("sign   off", "best regards, sam");
  learning.prefer("sam", "never applied after a whole-utterance answer");
  corrections.correct("thx all", "thanks,   everyone");
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  EXPECT_EQ(normalizer.transform("Sign  Off", {}), "Best regards, sam");
  EXPECT_EQ(normalizer.transform("thx all", {}), "Thanks, everyone");

  FakeLearningMemory blanking;
  blanking.prefer("erase me", "   ");
  const PersonalLearningNormalizer blank(corrections, blanking, 0);
  EXPECT_EQ(blank.transform("erase me", {}).error(), ZuvError::invalid_input("transcript is empty after normalization"));
}

TEST(PersonalLearningNormalizer, LooksUpWithTheSnapshotApplication) {
  FakeLearningMemory learning;
  learning.replace("stand up", "stand-up", "com.tinyspeck.slackmacgap");
  learning.prefer("asap", "as soon as possible", "com.apple.mail");
  const EmptyCorrectionMemory corrections;
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  ContextSnapshot slack;
  slack.application_id = "com.tinyspeck.slackmacgap";
  EXPECT_EQ(normalizer.transform("the stand up asap", slack), "The stand-up asap");
  EXPECT_EQ(normalizer.transform("the stand up asap", mail_snapshot()), "The stand up as soon as possible");
  EXPECT_EQ(normalizer.transform("the stand up asap", {}), "The stand up asap");
}

TEST(PersonalLearningNormalizer, TechnicalContextIsNotCapitalisedAndBlankInputFails) {
  const EmptyLearningMemory learning;
  const EmptyCorrectionMemory corrections;
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  ContextSnapshot code;
  code.application_id = "com.microsoft.VSCode";
  EXPECT_EQ(normalizer.transform("  git   status ", code), "git status");
  ContextSnapshot engineering;
  engineering.domain = "software_engineering";
  EXPECT_EQ(normalizer.transform("git status", engineering), "git status");
  EXPECT_EQ(normalizer.transform("git status", {}), "Git status");
  EXPECT_EQ(normalizer.transform(" \u3000 ", {}).error(),
            ZuvError::invalid_input("transcript is empty after normalization"));
}

}  // namespace
}  // namespace zuv
