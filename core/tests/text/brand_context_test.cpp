#include "zuv/text/brand_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::brand_context {
namespace {

struct Case {
  bool own_window;
  bool learning;
  std::string_view language;
  std::vector<std::string> hints;
  std::string_view text;
  std::string_view expected;
};

TEST(BrandContext, NormalisesOnlyWhereTheProductIsMeant) {
  const std::vector<Case> cases = {
      // The upper-case form needs "app" right after it, or the whole on-my-mac phrase.
      {false, true, "en", {}, "the ZUV app crashed", "the Zuv app crashed"},
      {false, true, "en", {}, "the ZUV, app", "the ZUV, app"},
      {false, true, "en", {}, "the ZUV application", "the ZUV application"},
      {false, true, "en", {}, "the ZUV\napp crashed", "the ZUV\napp crashed"},
      {false, true, "en", {}, "I keep using ZUV on my Mac", "I keep using Zuv on my Mac"},
      {false, true, "en", {}, "I keep using ZUV on my Mac.", "I keep using Zuv on my Mac."},
      {false, true, "en", {}, "I keep using ZUV on my\nMac", "I keep using ZUV on my\nMac"},
      {false, true, "en", {}, "I keep using ZUV for reports", "I keep using ZUV for reports"},
      {false, true, "en", {}, "testing ZUV on my mac and using ZUV app", "testing Zuv on my mac and using Zuv app"},
      // The lower-case form is a candidate only in the program's own window.
      {false, true, "en", {}, "I am using zuv today", "I am using zuv today"},
      {true, true, "en", {}, "I am using zuv today", "I am using Zuv today"},
      {true, true, "en", {}, "testing zuv, then lunch", "testing Zuv, then lunch"},
      {true, true, "en", {}, "using zuv Monday", "using zuv Monday"},
      {true, true, "en", {}, "using zuv Élan", "using zuv Élan"},
      {true, true, "en", {}, "testing zuv App", "testing Zuv App"},
      {true, true, "en", {}, "USING zuv", "USING Zuv"},
      {true, true, "en", {}, "using\nzuv today", "using\nzuv today"},
      {true, true, "en", {}, "using, zuv today", "using, zuv today"},
      {true, true, "en", {}, "using Zuv and zUv", "using Zuv and zUv"},
      {true, true, "en", {}, "zuv is great", "zuv is great"},
      // Apostrophes: a contraction is fine, a quotation mark blocks the whole text.
      {true, true, "en", {}, "using zuv's settings", "using zuv's settings"},
      {true, true, "en", {}, "it's fine using zuv", "it's fine using Zuv"},
      {true, true, "en", {}, "it\u2019s fine using zuv", "it\u2019s fine using Zuv"},
      {true, true, "en", {}, "using 'zuv app'", "using 'zuv app'"},
      {true, true, "en", {}, "rock 'n' roll using zuv", "rock 'n' roll using zuv"},
      {true, true, "en", {}, "using zuv for the dogs'", "using zuv for the dogs'"},
      // Code-like characters anywhere.
      {false, true, "en", {}, "the ZUV app, mail me@example.com", "the ZUV app, mail me@example.com"},
      {false, true, "en", {}, "the ZUV app in src/zuv", "the ZUV app in src/zuv"},
      {false, true, "en", {}, "the ZUV app sets snake_case", "the ZUV app sets snake_case"},
      {false, true, "en", {}, "the ZUV app x = 1", "the ZUV app x = 1"},
      {false, true, "en", {}, "the ZUV app \u201Cnew\u201D", "the ZUV app \u201Cnew\u201D"},
      // A word of another sense anywhere, in any casing, with punctuation around it.
      {false, true, "en", {}, "the ZUV app, (AIRPORT).", "the ZUV app, (AIRPORT)."},
      {false, true, "en", {}, "Ticker: the ZUV app", "Ticker: the ZUV app"},
      {false, true, "en", {}, "the ZUV app flights", "the Zuv app flights"},
      // The user's own spelling vetoes only while personal data may be used.
      {false, true, "en", {"ZUV"}, "the ZUV app crashed", "the ZUV app crashed"},
      {false, true, "en", {"my zuv,"}, "the ZUV app crashed", "the ZUV app crashed"},
      {false, false, "en", {"ZUV"}, "the ZUV app crashed", "the Zuv app crashed"},
      {false, true, "en", {"Zuv"}, "the ZUV app crashed", "the Zuv app crashed"},
      {false, true, "en", {"Zuvio"}, "the ZUV app crashed", "the Zuv app crashed"},
      // Language tags.
      {false, true, "hi", {}, "the ZUV app crashed", "the ZUV app crashed"},
      {false, true, "hi-en", {}, "the ZUV app crashed", "the Zuv app crashed"},
      {false, true, "en-GB", {}, "the ZUV app crashed", "the Zuv app crashed"},
      {false, true, "english", {}, "the ZUV app crashed", "the ZUV app crashed"},
  };
  for (const Case& c : cases) {
    const NormalizedText out = normalize_product_reference_with_privacy(c.text, c.language, c.own_window, c.hints,
                                                                        c.learning);
    EXPECT_EQ(out.text(), c.expected) << c.text << " own=" << c.own_window << " learning=" << c.learning
                                      << " lang=" << c.language;
    EXPECT_EQ(out.changed(), c.text != c.expected) << c.text;
    // Nothing rewritten means the caller gets its own text back, not a copy.
    if (!out.changed()) {
      EXPECT_EQ(out.text().data(), c.text.data()) << c.text;
    }
  }
}

TEST(BrandContext, EnglishContextTags) {
  for (std::string_view tag : {"en", "EN", "en-IN", "en_US", "en-gb", "hi-en", "HI-EN"}) {
    EXPECT_TRUE(supports_english_context(tag)) << tag;
  }
  for (std::string_view tag : {"", "e", "en-", "en--US", "english", "hi_en", "hi", "fr-en", "-en"}) {
    EXPECT_FALSE(supports_english_context(tag)) << tag;
  }
}

std::vector<std::string> numbered_hints(std::size_t n) {
  std::vector<std::string> hints;
  for (std::size_t i = 0; i < n; ++i) hints.push_back("term" + std::to_string(i));
  return hints;
}

TEST(BrandContext, HintIsAppendedOnceAndNeverPastTheBound) {
  auto with_31 = numbered_hints(31);
  append_brand_vocabulary_hint(with_31, "en");
  ASSERT_EQ(with_31.size(), 32u);
  EXPECT_EQ(with_31.back(), "Zuv");
  // The worker appends twice per dictation: the second call finds the name already there.
  append_brand_vocabulary_hint(with_31, "en");
  EXPECT_EQ(with_31.size(), 32u);

  auto with_32 = numbered_hints(32);
  append_brand_vocabulary_hint(with_32, "en");
  EXPECT_EQ(with_32, numbered_hints(32));

  std::vector<std::string> spelled{"my zuv,"};
  append_brand_vocabulary_hint(spelled, "en");
  EXPECT_EQ(spelled, std::vector<std::string>{"my zuv,"});

  std::vector<std::string> other_word{"Zuvio"};
  append_brand_vocabulary_hint(other_word, "en-GB");
  EXPECT_EQ(other_word, (std::vector<std::string>{"Zuvio", "Zuv"}));

  std::vector<std::string> twice{"zUv"};
  append_brand_vocabulary_hint(twice, "en");
  EXPECT_EQ(twice, std::vector<std::string>{"zUv"});

  std::vector<std::string> hindi;
  append_brand_vocabulary_hint(hindi, "hi");
  EXPECT_TRUE(hindi.empty());
  append_brand_vocabulary_hint(hindi, "hi-en");
  EXPECT_EQ(hindi, std::vector<std::string>{"Zuv"});
}

TEST(BrandContext, OtherSenseWordsAreSingleLowerCaseWords) {
  for (std::string_view word : kOtherSenseWords) {
    EXPECT_GE(word.size(), 4u) << word;
    EXPECT_LE(word.size(), 14u) << word;
    for (char c : word) EXPECT_TRUE(c >= 'a' && c <= 'z') << word;
  }
}

}  // namespace
}  // namespace zuv::brand_context
