#include "zuv/context/post_insertion_correction.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zuv {
namespace {

using L = CorrectionLearning;
using namespace correction;

BoundedTextWindow window(const std::string& text, std::size_t caret) {
  auto made = BoundedTextWindow::make(text, caret);
  EXPECT_TRUE(made) << text;
  return *made;
}

InsertionReceipt receipt(const std::string& inserted, const std::string& text, std::size_t caret,
                         std::optional<std::string> app = std::nullopt) {
  auto made = InsertionReceipt::from_post_insert_window(inserted, app, true, 1000, window(text, caret));
  EXPECT_TRUE(made && *made) << inserted << " in " << text;
  return **made;
}

TEST(CorrectionMeasuresTest, SimilarityDistanceHashAndTokens) {
  EXPECT_EQ(similarity_milli("", ""), 1000u);
  EXPECT_EQ(similarity_milli("hello", "hallo"), 800u);
  EXPECT_EQ(similarity_milli("HELLO", "hello"), 1000u);  // compared lower-cased
  EXPECT_EQ(similarity_milli("abc", ""), 0u);
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("naïve", "naive"), 1u);  // characters, not bytes
  EXPECT_EQ(hash_chars(U"abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(lexical_tokens_preserving_case("Don't re-run it_now, O’Brien!"),
            (std::vector<std::string>{"Don't", "re-run", "it_now", "O’Brien"}));
  EXPECT_EQ(lexical_tokens("Hello WORLD 42"), (std::vector<std::string>{"hello", "world", "42"}));
}

TEST(CorrectionMeasuresTest, DomainTermsAndFormatting) {
  struct Case {
    const char* text;
    bool term;
  };
  for (const Case& c : std::vector<Case>{{"KubeFlow", true},
                                         {"S3", true},
                                         {"NASA", true},
                                         {"R&D", true},
                                         {"snake_case", true},
                                         {"well-known", true},
                                         {"Hello", false},
                                         {"hello", false},
                                         {"I", false},
                                         {"  x  ", false}}) {
    EXPECT_EQ(looks_like_domain_term(c.text), c.term) << c.text;
  }
  EXPECT_EQ(formatting_preference("see you soon", "see you soon. "), (FormattingChange{"punctuation", "complete"}));
  EXPECT_EQ(formatting_preference("see you soon!", "see you soon"), (FormattingChange{"punctuation", "minimal"}));
  EXPECT_EQ(formatting_preference("a\nb", "a b"), (FormattingChange{"structure", "plain"}));
  EXPECT_EQ(formatting_preference("a b", "a\nb"), std::nullopt);
  EXPECT_EQ(clean_optional(std::string_view("  ")), std::nullopt);
  EXPECT_EQ(clean_optional(std::string_view(" id ")), "id");
}

TEST(ClassifyCorrectionTest, Table) {
  const std::string twelve = "please call me when the meeting is over so we can talk";
  const std::string twelve_fixed = "please call me when the meeting is over so we can chat";
  struct Case {
    const char* name;
    std::string inserted, corrected;
    std::optional<std::string> app;
    bool adaptation;
    std::optional<L> expected;
  };
  const std::vector<Case> cases = {
      {"one word respelled", "please send the recieve form", "please send the receive form", std::nullopt, true,
       L{L::Spelling{"recieve", "receive"}}},
      {"two words become a mixed-case term", "we deploy on cube flow today", "we deploy on KubeFlow today",
       std::nullopt, true, L{L::Terminology{"cube flow", "KubeFlow"}}},
      {"two words become a term with a digit", "meet at the s three bucket", "meet at the S3 bucket", std::nullopt,
       true, L{L::Terminology{"s three", "S3"}}},
      {"another word at distance 4 in 12 words, scoped", twelve, twelve_fixed, "com.example.chat", true,
       L{L::PhrasePreference{"com.example.chat", twelve, twelve_fixed}}},
      {"the same without adaptation is global", twelve, twelve_fixed, "com.example.chat", false,
       L{L::PhrasePreference{std::nullopt, twelve, twelve_fixed}}},
      {"the same in 13 words", twelve + " again", twelve_fixed + " again", std::nullopt, true, std::nullopt},
      {"a full stop added", "see you soon", "see you soon.", " com.example.mail ", true,
       L{L::FormattingPreference{"punctuation", "complete", "com.example.mail"}}},
      {"a full stop removed", "see you soon.", "see you soon", "com.example.mail", true,
       L{L::FormattingPreference{"punctuation", "minimal", "com.example.mail"}}},
      {"a full stop added without adaptation", "see you soon", "see you soon.", "com.example.mail", false,
       std::nullopt},
      {"a full stop added without an application", "see you soon", "see you soon.", "  ", true, std::nullopt},
      {"two lines joined", "first line\nsecond line", "first line second line", "com.example.mail", true,
       L{L::FormattingPreference{"structure", "plain", "com.example.mail"}}},
      {"words appended", "send the report", "send the report today", std::nullopt, true, std::nullopt},
      {"words removed", "ship it now", "ship now", std::nullopt, true, std::nullopt},
      {"too different", "hello world", "goodbye moon", std::nullopt, true, std::nullopt},
      {"unchanged once trimmed", " same text ", "same text", std::nullopt, true, std::nullopt},
      {"empty correction", "text", "   ", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_correction(c.inserted, c.corrected, c.app, c.adaptation), c.expected) << c.name;
  }
}

TEST(InsertionReceiptTest, ErrorsAndRefusals) {
  const auto w = window("hello there", 11);
  auto blank = InsertionReceipt::from_post_insert_window(" \n ", std::nullopt, false, 5, w);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), ZuvError::invalid_input("post-insertion correction receipt requires non-empty text"));
  auto zero = InsertionReceipt::from_post_insert_window("there", std::nullopt, false, 0, w);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), ZuvError::invalid_input("post-insertion correction receipt requires a non-zero timestamp"));
  // Too long to watch, and not in the window: no receipt, no error.
  const std::string long_text(1001, 'a');
  auto too_long = InsertionReceipt::from_post_insert_window(long_text, std::nullopt, false, 5,
                                                            window(long_text, long_text.size()));
  ASSERT_TRUE(too_long);
  EXPECT_FALSE(*too_long);
  auto missing = InsertionReceipt::from_post_insert_window("absent", std::nullopt, false, 5, w);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto big = BoundedTextWindow::make(std::string(2049, 'x'), 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "correction observation exceeds the bounded privacy window");
  auto caret = BoundedTextWindow::make("ab", 3);
  ASSERT_FALSE(caret);
  EXPECT_EQ(caret.error().message, "correction observation caret is outside the bounded window");
  EXPECT_TRUE(BoundedTextWindow::make("😀", 1));  // the caret counts characters
}

TEST(InsertionReceiptTest, AnchorsTheOccurrenceNearestTheCaret) {
  // "go now" at 0..6 and 8..14.
  const std::string text = "go now, go now";
  struct Case {
    std::size_t caret;
    std::size_t prefix_chars;  // 0: the first occurrence
  };
  for (const Case& c : std::vector<Case>{{6, 0}, {14, 8}, {10, 0} /* both ends 4 away: the first */, {12, 8}}) {
    const auto r = receipt("go now", text, c.caret);
    EXPECT_EQ(r.prefix_anchor_chars, c.prefix_chars) << "caret " << c.caret;
    EXPECT_EQ(r.prefix_anchor.has_value(), c.prefix_chars > 0) << "caret " << c.caret;
  }
}

TEST(InsertionReceiptTest, KeepsOnlyHashesOfTwentyFourCharactersEachSide) {
  const std::string before(30, 'b'), after(30, 'a');
  const auto r = receipt("  teh cat ", before + "teh cat" + after, 37, " com.example.notes ");
  EXPECT_EQ(r.inserted_text, "teh cat");
  EXPECT_EQ(r.application_id, "com.example.notes");
  EXPECT_EQ(r.prefix_anchor_chars, 24u);
  EXPECT_EQ(r.suffix_anchor_chars, 24u);
  EXPECT_EQ(r.prefix_anchor, hash_chars(std::u32string(24, U'b')));
  EXPECT_EQ(r.suffix_anchor, hash_chars(std::u32string(24, U'a')));
  EXPECT_EQ(r.prefix_anchor->size(), 32u);  // 16 bytes
  EXPECT_EQ(r.observe_from_ms, 1000u);
  EXPECT_EQ(r.observe_until_ms, 13000u);

  auto late = InsertionReceipt::from_post_insert_window("x", std::nullopt, false, UINT64_MAX - 5, window("x", 1));
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->observe_until_ms, UINT64_MAX);
  EXPECT_FALSE((*late)->prefix_anchor);
  EXPECT_FALSE((*late)->suffix_anchor);
}

TEST(CorrectedTextTest, Table) {
  struct Case {
    const char* name;
    std::string inserted, first;
    std::size_t first_caret;
    std::string later;
    std::size_t later_caret;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"between both anchors", "teh cat", "I said teh cat today", 14, "I said the cat today", 14, "the cat"},
      // The prefix's last match and the suffix's first match bound the edit.
      {"repeated anchors", "teh cat", "P: teh cat ;S", 10, "P: P: the cat ;S ;S", 13, "the cat"},
      {"the suffix before the prefix", "teh cat", "ab teh cat ab", 10, "ab ab the cat ab ab", 13, std::nullopt},
      {"at the start: the suffix alone", "teh cat", "teh cat sat here", 7, "the cat sat here", 7, "the cat"},
      {"at the end: the prefix alone, up to the caret", "teh cat", "note: teh cat", 13, "note: the cat", 13,
       "the cat"},
      {"at the end, caret moved back to the anchor", "teh cat", "note: teh cat", 13, "note: the cat", 6,
       std::nullopt},
      {"the whole field", "teh cat", "teh cat", 7, "the cat", 7, "the cat"},
      {"the character before the insertion deleted", "teh cat", "I said teh cat today", 14,
       "I saidthe cat today", 13, std::nullopt},
      {"unchanged", "teh cat", "I said teh cat today", 14, "I said teh cat today", 14, std::nullopt},
      {"edited beyond recognition", "teh cat", "I said teh cat today", 14, "I said a dog today", 12, std::nullopt},
      {"all deleted", "teh cat", "I said teh cat today", 14, "I said  today", 7, std::nullopt},
      {"the prefix anchor longer than the window", "teh cat", "I said teh cat", 14, "I said", 6, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = receipt(c.inserted, c.first, c.first_caret);
    EXPECT_EQ(corrected_text_for_receipt(r, window(c.later, c.later_caret)), c.expected) << c.name;
  }
}

TEST(CorrectedTextTest, SuffixOnlyStartNeverFallsBeforeTheWindow) {
  // Inserted at the start; later the text before the suffix is shorter than the insertion.
  const auto r = receipt("recieve the parcel", "recieve the parcel, then sign", 18);
  EXPECT_EQ(corrected_text_for_receipt(r, window("receive the parcl, then sign", 17)), "receive the parcl");
  EXPECT_EQ(corrected_text_for_receipt(r, window("receive parcel, then sign", 14)), std::nullopt);
  EXPECT_EQ(corrected_text_for_receipt(r, window("receive the parcel, then sign", 18)), "receive the parcel");
}

}  // namespace
}  // namespace zuv
