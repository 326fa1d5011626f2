#include "zuv/text/application_behavior_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "learning_fakes.hpp"

namespace zuv {
namespace {

using testing_fakes::FakeCorrectionMemory;
using testing_fakes::FakeLearningMemory;

static_assert(TextTransformer<LiveRuntimeApplicationTransformer>);

constexpr const char* kMail = "com.apple.mail";
constexpr const char* kNotion = "notion.id";
constexpr const char* kTerminal = "com.apple.Terminal";

ContextSnapshot english(const char* application_id, std::map<std::string, std::string> preferences = {}) {
  ContextSnapshot snapshot;
  snapshot.application_id = application_id;
  snapshot.language = "en";
  snapshot.writing_preferences = std::move(preferences);
  return snapshot;
}

// Personalised pipelines: both flags follow the dictation's adaptation switch.
class Pipeline : public ::testing::Test {
 protected:
  LiveRuntimeApplicationTransformer adapted(bool enabled = true) const {
    return {corrections, learning, 1'000, enabled, enabled};
  }

  FakeLearningMemory learning;
  FakeCorrectionMemory corrections;
};

TEST_F(Pipeline, StagesRunInOrderLearningThenRewriteThenFormatting) {
  corrections.correct("teh", "the");
  learning.replace("pull request", "PR");
  struct Case {
    const char* application;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // learned spelling, rewrite's capitalisation, formatter's full stop
      {kNotion, "we  merged teh pull request", "We merged the PR."},
      // learned phrase, then the e-mail layout sees the learned text
      {kMail, "hi sam, teh pull request is merged", "Hi sam,\n\nThe PR is merged."},
      // the rewrite drops the filler, then the formatter adds the full stop
      {kNotion, "um we ship today", "We ship today."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adapted().transform(c.input, english(c.application)), c.expected) << c.input;
  }
  // Without adaptation there is no formatting: no layout and no closing mark.
  EXPECT_EQ(adapted(false).transform("hi sam, teh pull request is merged", english(kMail)),
            "Hi sam, the PR is merged");
}

TEST_F(Pipeline, QuantityRepairIsDeliveredExactlyAsRepaired) {
  corrections.correct("report", "Report");
  learning.prefer("copies", "duplicates");
  const std::string input = "could you print three, actually four copies of this report";
  const auto report = adapted().transform_with_report(input, english(kMail));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, "could you print four copies of this report?");
  ASSERT_EQ(report->quantity.repairs.size(), 1u);
  EXPECT_EQ(report->quantity.text(), report->text);
  EXPECT_EQ(report->quantity.source.data(), input.data());  // the outcome borrows the input

  // "preserve" in any letter case and with blanks forbids the added question mark.
  ContextSnapshot preserve = english(kMail, {{"PUNCTUATION", "  Preserve "}});
  EXPECT_EQ(adapted().transform(input, preserve), "could you print four copies of this report");
}

TEST_F(Pipeline, QuantityRepairNeedsAnEnglishLanguage) {
  const std::string input = "we need three, actually four chairs";
  struct Case {
    std::optional<std::string> language;
    bool repaired;
  };
  const Case cases[] = {
      {"en", true}, {"EN", true}, {"en-GB", true}, {"En-in", true},
      {"hi-en", false}, {"eng", false}, {"en_GB", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    ContextSnapshot snapshot = english(kNotion);
    snapshot.language = c.language;
    const auto repair = local_quantity_repair(input, snapshot);
    ASSERT_TRUE(repair);
    EXPECT_EQ(!repair->repairs.empty(), c.repaired) << c.language.value_or("(none)");
    const auto delivered = adapted().transform(input, snapshot);
    EXPECT_EQ(delivered, c.repaired ? "we need four chairs" : "We need three, actually four chairs.")
        << c.language.value_or("(none)");
  }
}

TEST_F(Pipeline, QuantityRepairSkipsLiteralAndDeveloperSurfacesAndProtectsTerms) {
  const std::string input = "we need three, actually four chairs";
  EXPECT_TRUE(local_quantity_repair(input, english(kTerminal))->repairs.empty());
  EXPECT_TRUE(local_quantity_repair(input, english(kTerminal, {{"transformation", "standard"}}))->repairs.empty());
  EXPECT_TRUE(local_quantity_repair(input, english(kNotion, {{"transformation", "literal"}}))->repairs.empty());

  ContextSnapshot vocabulary = english(kNotion);
  vocabulary.vocabulary_hints = {"Three"};
  EXPECT_TRUE(local_quantity_repair(input, vocabulary)->repairs.empty());
  ContextSnapshot entity = english(kNotion);
  entity.entity_hints = {{"ent-000000000000000000000001", " four ", "product", 900}};
  EXPECT_TRUE(local_quantity_repair(input, entity)->repairs.empty());

  const auto unrepaired = local_quantity_repair(input, english(kTerminal));
  EXPECT_EQ(unrepaired->text().data(), input.data());  // nothing repaired: the input itself
}

TEST_F(Pipeline, DeveloperSurfacesGetNoLearningAndNoRepair) {
  learning.prefer("chairs", "stools");
  corrections.correct("git", "GIT");
  const ContextSnapshot terminal = english(kTerminal);
  EXPECT_EQ(adapted().transform("we need three, actually four   chairs", terminal),
            "we need three, actually four chairs");
  EXPECT_EQ(adapted().transform("git status", terminal), "git status");
  // A browser-based code editor is a developer surface too.
  ContextSnapshot codespace = english("com.google.Chrome");
  codespace.window_title = "repo - github.dev - Google Chrome";
  EXPECT_EQ(adapted().transform("git   status", codespace), "git status");
  EXPECT_EQ(adapted().transform(" \t ", terminal).error(),
            ZuvError::invalid_input("transcript is empty after minimal normalization"));
}

TEST_F(Pipeline, LostOrReorderedLiteralsFallBackToTheInput) {
  learning.prefer("my_var", "my var");
  corrections.correct("https://example.com/a", "example dot com");
  learning.replace("alpha_1 beta_2", "beta_2 alpha_1");
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"rename my_var please", "rename my_var please"},
      {"see https://example.com/a.", "see https://example.com/a."},
      {"use alpha_1 beta_2 now", "use alpha_1 beta_2 now"},
      // Literals kept in order: the output is delivered, extra literals do not matter.
      {"use alpha_1 and beta_2", "Use alpha_1 and beta_2."},
      {"version 2 ships", "Version 2 ships."},
  };
  for (const auto& c : cases) EXPECT_EQ(adapted().transform(c.input, english(kNotion)), c.expected) << c.input;
}

TEST_F(Pipeline, ApplicationScopedLearningFollowsItsFlag) {
  learning.prefer("asap", "as soon as possible", kNotion);
  learning.prefer("fyi", "for your information");
  const LiveRuntimeApplicationTransformer unscoped(corrections, learning, 0, false, false);
  const LiveRuntimeApplicationTransformer scoped(corrections, learning, 0, false, true);
  const ContextSnapshot notion = english(kNotion);
  EXPECT_EQ(unscoped.transform("fyi send it asap", notion), "For your information send it asap");
  EXPECT_EQ(scoped.transform("fyi send it asap", notion), "For your information send it as soon as possible");
}

TEST_F(Pipeline, PlainPipelineLearnsNothingAndFormatsNothing) {
  const auto plain = LiveRuntimeApplicationTransformer::plain(0);
  EXPECT_EQ(plain.transform("we shipped teh fix", english(kNotion)), "We shipped teh fix");
  const auto blank = plain.transform("   ", english(kNotion));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), ZuvError::invalid_input("transcript is empty after normalization"));
  const auto report = plain.transform_with_report("we shipped", english(kNotion));
  ASSERT_TRUE(report);
  EXPECT_EQ(plain.transform("we shipped", english(kNotion)), report->text);
  EXPECT_TRUE(report->quantity.repairs.empty());
}

TEST_F(Pipeline, ErrorsOfLaterStagesEndTheCall) {
  // A control character inside a word survives collapsing; the rewrite's safe baseline refuses it.
  const auto refused = adapted().transform("we ship\u0007 today", english(kNotion));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ZuvError::invalid_input("normalized ASR transcript contains unsafe control characters"));
}

}  // namespace
}  // namespace zuv
