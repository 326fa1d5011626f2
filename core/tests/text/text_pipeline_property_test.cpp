// Random ASCII and Unicode input through every stage of the local pipeline: no stage throws or
// crashes, every result is well-formed UTF-8, and the driver's safety net never delivers a
// text that lost, altered or reordered a literal of its (quantity-repaired) input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learning_fakes.hpp"
#include "random_text.hpp"
#include "zuv/text/application_behavior.hpp"
#include "zuv/text/application_behavior_policy.hpp"
#include "zuv/text/application_formatting.hpp"
#include "zuv/text/literal_safety.hpp"
#include "zuv/text/text.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

using testing_fakes::FakeCorrectionMemory;
using testing_fakes::FakeLearningMemory;

constexpr int kRounds = 1500;

// Pieces that exercise literals, layouts, questions and learned items.
const std::vector<std::string_view> kPieces = {
    "my_var", "https://example.com/a.", "www.zuv.app", "sam@example.com", "`git status`", "``a ` b``", "`open",
    "GitHub", "API", "v2", "3", "teh", "pull", "request", "hi", "john,", "summary:", "steps:", "Um", "could",
    "you", "send", "it", "we", "need", "three,", "actually", "four", "chairs", "\n\n", "C:\\tmp", "ĲssEL", "thing"};

std::vector<ContextSnapshot> snapshots() {
  std::vector<ContextSnapshot> out;
  for (const char* application :
       {"com.apple.mail", "com.atlassian.jira", "notion.id", "com.tinyspeck.slackmacgap", "com.apple.Terminal",
        "com.example.viewer", "com.zuv.desktop"}) {
    ContextSnapshot snapshot;
    snapshot.application_id = application;
    snapshot.language = "en";
    snapshot.vocabulary_hints = {"GitHub"};
    snapshot.entity_hints = {{"ent-0123456789abcdef01234567", "John", "person", 900}};
    snapshot.composition = CompositionContext{"John", "ent-0123456789abcdef01234567", 900, 900, true};
    out.push_back(snapshot);
  }
  out[4].writing_preferences = {{"transformation", "standard"}};
  out[3].writing_preferences = {{"punctuation", "full"}};
  return out;
}

// Every literal of `expected_from` occurs among the literals of `text`, in order, byte for byte.
bool keeps_literals(std::string_view expected_from, std::string_view text) {
  const auto expected = literal_safety::literals(expected_from);
  const auto found = literal_safety::literals(text);
  std::size_t from = 0;
  for (std::string_view literal : expected) {
    while (from < found.size() && found[from] != literal) ++from;
    if (from == found.size()) return false;
    ++from;
  }
  return true;
}

template <class R>
void expect_valid(const R& result, const std::string& input) {
  if (result) {
    EXPECT_TRUE(is_valid_utf8(*result)) << input;
  } else {
    EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput) << input;
  }
}

TEST(TextPipelineProperty, RandomInputNeverBreaksAStageOrALiteral) {
  FakeLearningMemory learning;
  FakeCorrectionMemory corrections;
  learning.replace("pull request", "PR");
  learning.replace("my_var thing", "variable");
  learning.prefer("teh", "the");
  learning.prefer("api", "A.P.I.");
  corrections.correct("github", "Git Hub");
  const LiveRuntimeApplicationTransformer adapted(corrections, learning, 0, true, true);
  const auto plain = LiveRuntimeApplicationTransformer::plain(0);
  const PersonalLearningNormalizer normalizer(corrections, learning, 0);
  const RuntimeApplicationBehaviorTransformer runtime{true, {}};
  const auto contexts = snapshots();

  testing_text::RandomText random(20261216);
  for (int round = 0; round < kRounds; ++round) {
    const std::string input = round % 3 == 0 ? random.scalars(40) : random.text(24, kPieces);
    ASSERT_TRUE(is_valid_utf8(input));
    const ContextSnapshot& snapshot = contexts[static_cast<std::size_t>(round) % contexts.size()];

    expect_valid(normalizer.transform(input, snapshot), input);
    expect_valid(literal_normalize(input), input);
    expect_valid(runtime.transform(input, snapshot), input);
    expect_valid(SafeApplicationFormatter::format(input, snapshot), input);
    const std::string completed = SafeApplicationFormatter::complete_in_app_prose(input, snapshot);
    EXPECT_TRUE(is_valid_utf8(completed)) << input;

    for (const auto* pipeline : {&adapted, &plain}) {
      const auto report = pipeline->transform_with_report(input, snapshot);
      if (!report) {
        EXPECT_EQ(report.error().kind, ZuvError::Kind::InvalidInput) << input;
        continue;
      }
      EXPECT_TRUE(is_valid_utf8(report->text)) << input;
      const std::string_view repaired = report->quantity.text();
      EXPECT_TRUE(keeps_literals(repaired, report->text)) << input << " -> " << report->text;
      if (!report->quantity.repairs.empty()) {
        EXPECT_EQ(report->text, repaired) << input;
      }
    }
  }
}

TEST(TextPipelineProperty, IllFormedUtf8OnlyEverFailsAsInvalidInput) {
  const auto plain = LiveRuntimeApplicationTransformer::plain(0);
  const auto contexts = snapshots();
  const std::string inputs[] = {"\xFF", "we \xC3 need", "\xE2\x80", "`\xF0\x9F`", "hi \xED\xA0\x80, there",
                                "summary:\xC0\xAF x", "a\xF4\x90\x80\x80 b_c"};
  for (const auto& input : inputs) {
    for (const auto& snapshot : contexts) {
      for (const auto& result : {plain.transform(input, snapshot), SafeApplicationFormatter::format(input, snapshot)}) {
        if (!result) {
          EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput) << input;
        }
      }
      const std::string completed = SafeApplicationFormatter::complete_in_app_prose(input, snapshot);
      EXPECT_EQ(completed, input);  // never a plain English clause
    }
    for (std::string_view literal : literal_safety::literals(input)) {
      EXPECT_GE(literal.data(), input.data());
      EXPECT_LE(literal.data() + literal.size(), input.data() + input.size());
    }
  }
}

}  // namespace
}  // namespace zuv
