#include "zuv/context/context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

TEST(PronunciationHint, TrimsAndRefusesUnusableTexts) {
  auto hint = PronunciationHint::create("  Kubectl ", " koob control ");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->word, "Kubectl");
  EXPECT_EQ(hint->pronunciation, "koob control");

  const std::string long_word(257, 'a');
  struct Case {
    std::string word;
    std::string pronunciation;
  };
  const Case refused[] = {
      {long_word, "x"}, {"word", ""}, {"word", " \u3000 "}, {"wo\trd", "x"}, {"word", "x\u0085y"}, {"w\x7f", "x"},
  };
  for (const auto& c : refused) EXPECT_FALSE(PronunciationHint::create(c.word, c.pronunciation)) << c.word;
  // 256 characters (multi-byte) is still fine.
  std::string widest;
  for (int i = 0; i < 256; ++i) widest += "\xC3\xA9";
  EXPECT_TRUE(PronunciationHint::create(widest, "x"));
}

TEST(NormalizedHintText, CollapsesWhiteSpaceWithinTheBudget) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string out;
    bool complete;
  };
  const Case cases[] = {
      {" a\t b ", 256, "a b", true},
      {"abc def", 5, "abc d", false},
      {"abc def", 7, "abc def", true},
      {"abc def", 6, "abc de", false},
      {"abc ", 3, "abc", true},  // trailing white space costs nothing
      {" \t\n", 256, "", true},
      {std::string("a\0b", 3), 256, "ab", true},
      {"a\u3000\u0085b", 256, "a b", true},
      {"a\u200Bb", 256, "a\u200Bb", true},  // zero width space is not white space
      {"ab", 0, "", false},
  };
  for (const auto& c : cases) {
    const auto [out, complete] = normalized_hint_text(c.text, c.budget);
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(complete, c.complete) << c.text;
  }
}

// Counts words separated by ", " or spaces: enough to exercise the budget rules.
std::optional<std::size_t> count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool letter = c != ' ' && c != ',';
    if (letter && !in_word) ++words;
    in_word = letter;
  }
  return words;
}

std::string prompt_for(std::vector<std::string> hints, std::size_t max_tokens,
                       const ContextSnapshot::TokenCounter& counter = count_words) {
  ContextSnapshot snapshot;
  snapshot.vocabulary_hints = std::move(hints);
  return snapshot.native_asr_lexical_hint_with_token_budget(max_tokens, counter);
}

TEST(LexicalHint, BuildsThePromptTermByTerm) {
  EXPECT_EQ(prompt_for({"Kubectl", "kubectl", "Kubectl"}, 100), "Kubectl, kubectl");
  EXPECT_EQ(prompt_for({"a", "b"}, 0), "");
  EXPECT_EQ(prompt_for({"  New   York ", "Zuv"}, 100), "New York, Zuv");
  // A term that would exceed the budget is skipped; a later one that fits is still added.
  EXPECT_EQ(prompt_for({"one", "two three four", "five"}, 2), "one, five");
  // Control characters other than white space make a term unusable; a tab inside is white space.
  EXPECT_EQ(prompt_for({"bad\x01", "tab\tbed", "ok"}, 100), "tab bed, ok");
  // Terms longer than 256 characters after normalising are dropped, not cut.
  EXPECT_EQ(prompt_for({std::string(257, 'x'), "fits"}, 100), "fits");
}

TEST(LexicalHint, ExaminesOnlyTheFirst32Entries) {
  std::vector<std::string> hints(32, "\x01");  // 32 unusable entries still count
  hints.push_back("late");
  EXPECT_EQ(prompt_for(hints, 100), "");
  hints[31] = "last";
  EXPECT_EQ(prompt_for(hints, 100), "last");
}

TEST(LexicalHint, SkipsTermsTheCounterCannotCount) {
  const auto counter = [](std::string_view text) -> std::optional<std::size_t> {
    if (text.find("bad") != std::string_view::npos) return std::nullopt;
    return count_words(text);
  };
  EXPECT_EQ(prompt_for({"good", "bad", "fine"}, 100, counter), "good, fine");
}

TEST(LexicalHint, StopsBeforeTheCharacterAndByteLimits) {
  // 40 terms would pass 8000 characters, but only 32 are examined; use long terms instead.
  std::vector<std::string> hints;
  for (int i = 0; i < 32; ++i) hints.push_back(std::string(250, static_cast<char>('a' + i % 26)) + std::to_string(i));
  const std::string prompt = prompt_for(hints, 100000);
  EXPECT_LE(prompt.size(), 8000u);
  EXPECT_GT(prompt.size(), 7500u);
  // Multi-byte terms hit the 32000-byte limit before 8000 characters.
  std::vector<std::string> wide;
  for (int i = 0; i < 32; ++i) {
    std::string term;
    for (int j = 0; j < 250; ++j) term += "\xF0\x9F\x98\x80";
    term += std::to_string(i);
    wide.push_back(term);
  }
  const std::string wide_prompt = prompt_for(wide, 100000);
  EXPECT_LE(wide_prompt.size(), 32000u);
  EXPECT_GT(wide_prompt.size(), 30000u);
}

}  // namespace
}  // namespace zuv
