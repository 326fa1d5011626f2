#include "zuv/speech/language.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

TEST(LanguageProfileTest, ProfilesHaveTheirFixedFields) {
  const LanguageProfile english = LanguageProfile::english();
  EXPECT_EQ(english.id, "en");
  EXPECT_EQ(english.decode_language, "en");
  EXPECT_TRUE(english.additional_languages.empty());
  EXPECT_FALSE(english.code_mixed);
  EXPECT_EQ(english, LanguageProfile{});

  const LanguageProfile hindi = LanguageProfile::monolingual("hi");
  EXPECT_EQ(hindi.id, "hi");
  EXPECT_EQ(hindi.decode_language, "hi");
  EXPECT_TRUE(hindi.additional_languages.empty());
  EXPECT_FALSE(hindi.code_mixed);

  // Hinglish decodes as Hindi but is known to the rest of the system by its own id.
  const LanguageProfile hinglish = LanguageProfile::hinglish();
  EXPECT_EQ(hinglish.id, "hi-en");
  EXPECT_EQ(hinglish.decode_language, "hi");
  EXPECT_EQ(hinglish.additional_languages, std::vector<std::string>{"en"});
  EXPECT_TRUE(hinglish.code_mixed);
  EXPECT_NE(hinglish, hindi);
}

TEST(LanguageProfileTest, ParseAcceptsEveryFormAfterTrimmingAndAsciiLowerCase) {
  const struct {
    const char* text;
    LanguageProfile expected;
  } cases[] = {
      {"en", LanguageProfile::english()},
      {" EN-in\n", LanguageProfile::english()},
      {"English", LanguageProfile::english()},
      {"\u3000en\u0085", LanguageProfile::english()},  // Unicode white space is trimmed too
      {"hi", LanguageProfile::monolingual("hi")},
      {"HI-IN", LanguageProfile::monolingual("hi")},
      {"Hindi", LanguageProfile::monolingual("hi")},
      {"hi-en", LanguageProfile::hinglish()},
      {"EN-HI", LanguageProfile::hinglish()},
      {"\tHinglish ", LanguageProfile::hinglish()},
  };
  for (const auto& c : cases) {
    const auto parsed = LanguageProfile::parse_supported(c.text);
    ASSERT_TRUE(parsed.has_value()) << '"' << c.text << "\": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(LanguageProfileTest, ParseRefusesOtherTextsQuotingThemAsGiven) {
  for (const std::string text : {"", "   ", "fr", "en-US", "en_in", "hi en", "hi-IN-x", "\xC4\xB0N",
                                 "english\u200B", "hinglish-"}) {
    const auto parsed = LanguageProfile::parse_supported(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(),
              ZuvError::invalid_input("unsupported language profile `" + text +
                                      "`; supported profiles are en, hi, and hi-en"));
  }
}

}  // namespace
}  // namespace zuv
