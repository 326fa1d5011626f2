#include "zuv/text/spoken_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_text.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::spoken_repair {
namespace {

std::string repair(std::string_view text, bool punctuate = true, std::vector<std::string_view> terms = {}) {
  return std::string(resolve_quantity_repairs_with_punctuation(text, terms, punctuate).text());
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

void expect_cases(const std::vector<Case>& cases, bool punctuate = true) {
  for (const auto& c : cases) EXPECT_EQ(repair(c.input, punctuate), c.expected) << c.input;
}

TEST(SpokenRepair, RepairsTheWorkedRequests) {
  expect_cases({
      {"Could you print three, actually four copies of this report", "Could you print four copies of this report?"},
      {"We need two, sorry, three chairs.", "We need three chairs."},
      {"I need three, I mean four tickets", "I need four tickets"},
      {"Can you get me one, no, two boxes", "Can you get me two boxes?"},
      {"We need three, actually four, sorry, five chairs", "We need five chairs"},
      {"Please send two, sorry, three envelopes", "Please send three envelopes"},
      {"Could you please send us two, no, three photos", "Could you please send us three photos?"},
      {"Get me two, actually three blank pages.", "Get me three blank pages."},
      {"buy two, actually three big red boxes", "buy three big red boxes"},
      {"we want 2, i mean, 3 bags", "we want 3 bags"},
      {"We need one, no, two, no, three, no, four chairs", "We need four chairs"},  // three cues
  });
}

TEST(SpokenRepair, LeavesSentencesThatFailAnyTestUnchanged) {
  expect_cases({
      {"we need three, actually three chairs", "we need three, actually three chairs"},
      {"we need three, actually four apples", "we need three, actually four apples"},
      {"get me one, actually two box", "get me one, actually two box"},
      {"buy two, actually three big red blue boxes", "buy two, actually three big red blue boxes"},
      {"get me three, actually four, boxes", "get me three, actually four, boxes"},
      {"there are three, actually four chairs", "there are three, actually four chairs"},
      {"then buy three, actually four cups", "then buy three, actually four cups"},
      {"we need three actually four chairs", "we need three actually four chairs"},
      {"We need Three, actually Four chairs", "We need Three, actually Four chairs"},
      {"we need one, no, two, no, three, no, four, no, five chairs",
       "we need one, no, two, no, three, no, four, no, five chairs"},
      {"We need, no, three chairs", "We need, no, three chairs"},           // nothing withdrawn
      {"we need three, actually", "we need three, actually"},               // nothing retained
      {"we need three, actually four", "we need three, actually four"},     // no object
      {"Print two, actually three pages?", "Print two, actually three pages?"},  // "?" only when polite
      {"we need three, actually four chairs!!", "we need three, actually four chairs!!"},
      {"We NEED three, actually four chairs", "We NEED three, actually four chairs"},
      {"we need three, actually. four chairs", "we need three, actually. four chairs"},  // cue ends the sentence
      {"we need three, actually,, four chairs", "we need three, actually,, four chairs"},
  });
}

TEST(SpokenRepair, ReadsOnlyLowerCaseWholeNumbersUpTo999) {
  expect_cases({
      {"we need 0, actually 999 chairs", "we need 999 chairs"},
      {"we need 2, actually 1 chair", "we need 1 chair"},
      {"we need 1, no, 0 chairs", "we need 0 chairs"},  // zero takes the plural
      {"we need 1000, actually 5 chairs", "we need 1000, actually 5 chairs"},
      {"we need 007, actually 5 chairs", "we need 007, actually 5 chairs"},
      {"we need twenty one, actually twenty-two chairs", "we need twenty-two chairs"},
      {"we need two hundred and five, actually nine hundred ninety-nine chairs",
       "we need nine hundred ninety-nine chairs"},
      {"we need three, actually four hundred chairs", "we need four hundred chairs"},
      {"we need ten, actually nine-hundred-and-one chairs", "we need nine-hundred-and-one chairs"},
      {"we need a hundred, actually two hundred chairs", "we need a hundred, actually two hundred chairs"},
      {"we need hundred, actually two chairs", "we need hundred, actually two chairs"},
      {"we need twenty ten, actually five chairs", "we need twenty ten, actually five chairs"},
      {"we need two hundred and, actually five chairs", "we need two hundred and, actually five chairs"},
      {"we need one hundred zero, actually five chairs", "we need one hundred zero, actually five chairs"},
      {"we need twenty zero, actually five chairs", "we need twenty zero, actually five chairs"},
      {"we need ten hundred, actually five chairs", "we need ten hundred, actually five chairs"},
      {"we need three, actually four and chairs", "we need three, actually four and chairs"},
      {"we need two, actually one chairs", "we need two, actually one chairs"},  // count 1 needs the singular
      {"we need 3., actually 4 chairs", "we need 3., actually 4 chairs"},          // ending of two characters
  });
}

TEST(SpokenRepair, AppliesTheCommaRulesAroundCues) {
  expect_cases({
      {"we need two , actually three chairs", "we need three chairs"},
      {"we need two , actually , three chairs", "we need three chairs"},
      {"we need two, , actually three chairs", "we need two, , actually three chairs"},
      {"we need two, actually, , three chairs", "we need two, actually, , three chairs"},
      {"I need three, I mean, four tickets", "I need four tickets"},
      {"I need three, I mean , four tickets", "I need four tickets"},
      {"I need three, I mean. four tickets", "I need three, I mean. four tickets"},
      {"we need one, no two, sorry, three chairs", "we need three chairs"},  // no comma needed after a cue
      {"we need one no, two, sorry, three chairs", "we need one no, two, sorry, three chairs"},
      {"we need one, no, two sorry, three chairs", "we need one, no, two sorry, three chairs"},
      {"we need one, no, two , sorry, three chairs", "we need three chairs"},
  });
}

TEST(SpokenRepair, ParsesTheCopyShapeAlone) {
  expect_cases({
      {"Could you print two, actually one copy of my letter", "Could you print one copy of my letter?"},
      {"Could you print two, actually one copy of my letter?", "Could you print one copy of my letter?"},
      {"Could you print two, actually one copies of my letter", "Could you print two, actually one copies of my letter"},
      {"print two, actually three copies of those documents.", "print three copies of those documents."},
      {"print two, actually three copies of his documents", "print two, actually three copies of his documents"},
      {"print two, actually three copies of the photos", "print two, actually three copies of the photos"},
      {"print two, actually three copies of the report?", "print two, actually three copies of the report?"},
      // "of" third from the end forces the copy shape even when the base phrase alone would pass.
      {"get me two, actually three boxes of the report", "get me two, actually three boxes of the report"},
  });
}

TEST(SpokenRepair, AddsAQuestionMarkOnlyToAnUnfinishedPoliteRequest) {
  EXPECT_EQ(repair("Could you get me one, no, two boxes  "), "Could you get me two boxes?  ");
  EXPECT_EQ(repair("Could you get me one, no, two boxes."), "Could you get me two boxes.");
  EXPECT_EQ(repair("Could you get me one, no, two boxes", false), "Could you get me two boxes");
  EXPECT_EQ(repair("Would you PLEASE order one, no, two boxes"), "Would you PLEASE order two boxes?");
  EXPECT_EQ(repair("get me one, no, two boxes"), "get me two boxes");
}

TEST(SpokenRepair, RefusesWholeTextsWithUnsafeCharactersOrReportedSpeech) {
  expect_cases({
      {"She said we need three, actually four chairs", "She said we need three, actually four chairs"},
      {"We need three, actually four chairs. Sam SAID, fine", "We need three, actually four chairs. Sam SAID, fine"},
      {"We need three, actually four chairs. Thanks 100%", "We need three, actually four chairs. Thanks 100%"},
      {"We need three, actually four chairs \"now\"", "We need three, actually four chairs \"now\""},
      {"We need three, actually four chairs. 'late'", "We need three, actually four chairs. 'late'"},
      {"We need three, actually four chairs. Chris'", "We need three, actually four chairs. Chris'"},
      {"'We need three, actually four chairs", "'We need three, actually four chairs"},
      {"We need three, actually four chairs. rock 'n roll", "We need three, actually four chairs. rock 'n roll"},
      {"We need three, actually four chairs 👍", "We need three, actually four chairs 👍"},
      {"We need three, actually four chairs\x07", "We need three, actually four chairs\x07"},
      // Words that merely contain a reported-speech word are fine, and so are inner apostrophes.
      {"We need three, actually four chairs. It's ready", "We need four chairs. It's ready"},
      {"We need three, actually four chairs. It’s ready", "We need four chairs. It’s ready"},
      {"We need three, actually four chairs. Already: yes; maybe", "We need four chairs. Already: yes; maybe"},
      {"Wir need three, actually four chairs. Größe", "Wir need three, actually four chairs. Größe"},
      {"We need three, actually four chairs. Größe", "We need four chairs. Größe"},
  });
  const std::string_view ill_formed = "We need three, actually four chairs \xFF";
  EXPECT_EQ(repair(ill_formed), ill_formed);
}

TEST(SpokenRepair, HandlesEachSentenceOnItsOwn) {
  expect_cases({
      {"Hello there.\nWe need three, actually four chairs.\nThanks.", "Hello there.\nWe need four chairs.\nThanks."},
      {"we need three,\nactually four chairs", "we need three,\nactually four chairs"},
      {"we need three,\u2028actually four chairs", "we need three,\u2028actually four chairs"},
      {"we need three,\tactually  four chairs", "we need four chairs"},
      {"We need three, actually three chairs. We need two, sorry, four cups.",
       "We need three, actually three chairs. We need four cups."},
      {"We need one, no, two cups. Could you get me five, no, six pens",
       "We need two cups. Could you get me six pens?"},
  });
}

TEST(SpokenRepair, NeverTakesAProtectedTermAsAQuantity) {
  EXPECT_EQ(repair("we need three, actually four chairs", true, {"Three"}), "we need three, actually four chairs");
  EXPECT_EQ(repair("we need three, actually four chairs", true, {" FOUR\t"}), "we need three, actually four chairs");
  EXPECT_EQ(repair("we need three, actually four chairs", true, {"four chairs", "", "  "}), "we need four chairs");
}

TEST(SpokenRepair, ReportsByteRangesIntoTheInput) {
  {
    const std::string_view text = "Could you print three, actually four copies of this report";
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    ASSERT_EQ(outcome.repairs.size(), 1u);
    EXPECT_EQ(outcome.repairs[0], (QuantityRepair{{16, 21}, {23, 31}, {32, 36}, {16, 32}, RepairCue::Actually}));
    EXPECT_EQ(outcome.source.data(), text.data());
  }
  {
    const std::string_view text = "we need two , actually , three chairs";
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    ASSERT_EQ(outcome.repairs.size(), 1u);
    EXPECT_EQ(outcome.repairs[0], (QuantityRepair{{8, 11}, {14, 24}, {25, 30}, {8, 25}, RepairCue::Actually}));
  }
  {
    const std::string_view text = "We need three, actually four, sorry, five chairs";
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    ASSERT_EQ(outcome.repairs.size(), 2u);
    EXPECT_EQ(outcome.repairs[0], (QuantityRepair{{8, 13}, {15, 23}, {24, 28}, {8, 24}, RepairCue::Actually}));
    EXPECT_EQ(outcome.repairs[1], (QuantityRepair{{24, 28}, {30, 36}, {37, 41}, {24, 37}, RepairCue::Sorry}));
  }
  {
    const std::string_view text = "I need three, I mean four tickets";
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    ASSERT_EQ(outcome.repairs.size(), 1u);
    EXPECT_EQ(outcome.repairs[0], (QuantityRepair{{7, 12}, {14, 20}, {21, 25}, {7, 21}, RepairCue::IMean}));
  }
  {
    // Only the second sentence is repaired; its offsets count from the start of the whole input.
    const std::string_view text = "We need three, actually three chairs. We need two, no, four cups.";
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    ASSERT_EQ(outcome.repairs.size(), 1u);
    EXPECT_EQ(outcome.repairs[0], (QuantityRepair{{46, 49}, {51, 54}, {55, 59}, {46, 55}, RepairCue::No}));
  }
}

TEST(SpokenRepair, ReturnsTheInputItselfWhenNothingIsRepaired) {
  const std::string long_text(128'001, 'a');
  for (std::string_view text : {std::string_view(""), std::string_view(" \t "),
                                std::string_view("there are three, actually four chairs"), std::string_view(long_text)}) {
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    EXPECT_TRUE(outcome.repairs.empty());
    EXPECT_FALSE(outcome.repaired.has_value());
    EXPECT_EQ(outcome.text().data(), text.data());
    EXPECT_EQ(outcome.text().size(), text.size());
  }
}

TEST(SpokenRepair, LongTextLimitCountsBytes) {
  // 128,000 bytes are still examined; one more byte is not.
  const std::string request = "We need three, actually four chairs.";
  std::string text = request + std::string(128'000 - request.size(), ' ');
  EXPECT_EQ(repair(text), "We need four chairs." + std::string(128'000 - request.size(), ' '));
  text.push_back(' ');
  EXPECT_EQ(repair(text), text);
}

TEST(SpokenRepairProperty, RandomTextsKeepTheirShape) {
  testing_text::RandomText random(0x5eed'0121);
  const std::vector<std::string_view> pieces = {
      "we", "need", "could", "you", "get", "me", "print", "three,", "four", "no,", "actually", "sorry,", "I", "mean",
      ",", "two", "chairs", "copies", "of", "this", "report", "twenty-one", "hundred", "and", "boxes.", "0", "999,",
      "We need three, actually four chairs.", "Could you get me one, no, two boxes"};
  int repaired = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = round % 3 == 0 ? random.scalars(40) : random.text(24, pieces);
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, random.coin());
    const std::string_view out = outcome.text();
    if (!outcome.repairs.empty()) ++repaired;
    ASSERT_TRUE(is_valid_utf8(out)) << text;
    // The output is the input with the removed ranges cut out and at most one "?" added.
    std::string rebuilt;
    std::size_t cursor = 0;
    for (const auto& repair : outcome.repairs) {
      ASSERT_LE(cursor, repair.removed.start) << text;
      ASSERT_LT(repair.removed.start, repair.removed.end) << text;
      rebuilt.append(text, cursor, repair.removed.start - cursor);
      cursor = repair.removed.end;
    }
    rebuilt.append(text, cursor);
    if (out.size() == rebuilt.size() + 1) {
      std::string without_mark(out);
      without_mark.erase(without_mark.find_last_of('?'), 1);
      EXPECT_EQ(without_mark, rebuilt) << text;
    } else {
      EXPECT_EQ(out, rebuilt) << text;
    }
  }
  EXPECT_GT(repaired, 0);  // the texts do reach the repair
}

TEST(SpokenRepairProperty, TextsWithoutCuesAreReturnedUnchanged) {
  testing_text::RandomText random(0x5eed'1210);
  const std::vector<std::string_view> pieces = {"we", "need", "could", "you", "get", "me", "three,", "four",
                                                ",", "chairs", "boxes.", "copies", "of", "the", "report", "I"};
  for (int round = 0; round < 3000; ++round) {
    std::string text = random.text(24, pieces);
    const auto outcome = resolve_quantity_repairs_with_punctuation(text, {}, true);
    EXPECT_TRUE(outcome.repairs.empty()) << text;
    EXPECT_EQ(outcome.text().data(), text.data()) << text;
  }
}

TEST(SpokenRepairProperty, ArbitraryBytesAreReturnedUnchangedUnlessWellFormed) {
  testing_text::RandomText random(0x5eed'b121);
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = random.bytes(40) + " we need three, actually four chairs";
    const auto outcome = resolve_quantity_repairs_with_punctuation(bytes, {}, true);
    if (!is_valid_utf8(bytes)) {
      EXPECT_EQ(outcome.text().data(), bytes.data());
    }
  }
}

}  // namespace
}  // namespace zuv::spoken_repair
