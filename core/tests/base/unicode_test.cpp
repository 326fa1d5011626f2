#include "zuv/base/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

namespace zuv {
namespace {

TEST(IsWhiteSpace, FollowsTheUnicodeProperty) {
  const char32_t members[] = {U'\t', U'\n', 0x0B,   0x0C,   U'\r',  U' ',    0x85,   0xA0,
                              0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : members) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  const char32_t non_members[] = {0x00,   0x1C,   0x1F,   U'a',   0x200B,   0x200D,  0x2060,
                                  0xFEFF, 0x180E, 0xFFFD, 0xD800, 0x110000, 0xFFFFFFFF};
  for (char32_t c : non_members) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheChosenEnds) {
  struct Case {
    std::string_view text, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\u3000hi\u0085", "hi", "hi\u0085", "\u3000hi"},
      {"\u00A0\u2028x\u2029\u202F", "x", "x\u2029\u202F", "\u00A0\u2028x"},
      {"\u200Bhi\u200B", "\u200Bhi\u200B", "\u200Bhi\u200B", "\u200Bhi\u200B"},
      {"\uFEFF hi", "\uFEFF hi", "\uFEFF hi", "\uFEFF hi"},
      {"é\u3000", "é", "é\u3000", "é"},
      // Ill-formed bytes are kept and stop the trimming.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\xE3\x80 ", "\xE3\x80", "\xE3\x80 ", "\xE3\x80"},  // U+3000 cut short is not a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
    EXPECT_EQ(trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_end(c.text), c.end) << c.text;
  }
}

TEST(ScalarCount, CountsScalarsNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"héllo", 5},
      {"日本語", 3},
      {"\U0001D11E", 1},
      {"👍🏽", 2},                        // emoji and skin-tone modifier
      {"e\u0301", 2},                     // base and combining mark
      {std::string_view("a\0b", 3), 3},  //
      {"a\xFF" "b", 3},                   // an ill-formed byte counts once
      {"\xE2\x82", 1},                    // a truncated sequence counts once
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_count(c.text), c.count) << c.text;
}

TEST(ToLowerFull, LowerCasesInTheRootLocaleWithContext) {
  struct Case {
    std::string_view text, lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello WORLD 42", "hello world 42"},
      {"ΟΔΟΣ", "οδος"},                 // final sigma
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},     // final before a space or punctuation
      {"ΣΑΣ", "σας"},                   // non-final, then final
      {"\u0130", "i\u0307"},            // İ: two code points in the root locale
      {"I", "i"},                       // not the Turkish dotless ı
      {"ÀÉÎÕÜ", "àéîõü"},
      {"\u1E9E", "ß"},
      {"\u01C4\u01C5", "\u01C6\u01C6"},
      {"ПРИВЕТ", "привет"},
      {"日本", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

TEST(ToLowerFull, IgnoresTheProcessDefaultLocale) {
  const std::string previous = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string lowered = to_lower_full("I\u0130");
  uloc_setDefault(previous.c_str(), &status);
  EXPECT_EQ(lowered, "ii\u0307");
}

TEST(ToLowerFull, CopiesIllFormedBytesUnchanged) {
  EXPECT_EQ(to_lower_full("A\xFF" "B\xC0\xAF"), "a\xFF" "b\xC0\xAF");
}

TEST(ToLowerAscii, TouchesOnlyAsciiCapitals) {
  EXPECT_EQ(to_lower_ascii("Hello, WORLD @[`{ 09"), "hello, world @[`{ 09");
  EXPECT_EQ(to_lower_ascii("ÀB\u0130Σ"), "Àb\u0130Σ");
  EXPECT_EQ(to_lower_ascii(""), "");
}

TEST(Utf8, DecodesWellFormedText) {
  struct Case {
    std::string_view text;
    std::u32string scalars;
  };
  const Case cases[] = {
      {"", U""},
      {std::string_view("a\0", 2), std::u32string(U"a\0", 2)},
      {"\x7F", U"\x7F"},
      {"é€\U0001D11E", U"é€\U0001D11E"},
      {"\xC2\x80", U"\x80"},                  // smallest two-byte form
      {"\xE0\xA0\x80", U"\x800"},             // smallest three-byte form
      {"\xEF\xBF\xBF\xEF\xBB\xBF", U"\xFFFF\xFEFF"},
      {"\xF0\x90\x80\x80", U"\x10000"},       // smallest four-byte form
      {"\xF4\x8F\xBF\xBF", U"\x10FFFF"},      // the last scalar value
      {"\xED\x9F\xBF\xEE\x80\x80", U"\xD7FF\xE000"},  // either side of the surrogates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.text), c.scalars) << c.text;
    EXPECT_TRUE(is_valid_utf8(c.text)) << c.text;
  }
}

TEST(Utf8, RejectsIllFormedSequences) {
  const std::string_view rejected[] = {
      "\xC0\xAF",          "\xC1\xBF",              // overlong two-byte forms
      "\xE0\x80\xAF",      "\xE0\x9F\xBF",          // overlong three-byte forms
      "\xF0\x80\x80\xAF",  "\xF0\x8F\xBF\xBF",      // overlong four-byte forms
      "\xED\xA0\x80",      "\xED\xBF\xBF",          // surrogates U+D800, U+DFFF
      "\xED\xA0\xBD\xED\xB8\x80",                   // a surrogate pair (CESU-8)
      "\xF4\x90\x80\x80",  "\xF5\x80\x80\x80",      // above U+10FFFF
      "\x80",              "a\xBF" "b",             // stray continuation bytes
      "\xE2\x82",          "\xC2",  "\xF0\x9D\x84", // truncated at the end
      "\xE2\x82z",         "\xC3(",                 // missing continuation before more text
      "\xFE",              "\xFF",
  };
  for (auto text : rejected) {
    EXPECT_EQ(decode_utf8(text), std::nullopt) << testing::PrintToString(std::string(text));
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(std::string(text));
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  EXPECT_EQ(decode_utf8_lossy("a\xE2\x82z\xED\xA0\x80\xC3\xA9"), U"a\uFFFDz\uFFFD\uFFFD\uFFFD\u00E9");
  EXPECT_EQ(decode_utf8_lossy(""), U"");
}

TEST(Utf8, AppendEncodesEachScalarAndReplacesNonScalars) {
  struct Case {
    char32_t c;
    std::string_view utf8;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\uFFFD"},
      {0xDFFF, "\uFFFD"},
      {0x110000, "\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.utf8)) << std::hex << static_cast<unsigned>(c.c);
  }

  std::string round_trip;
  const std::u32string scalars = U"aé€\U0001F44D\U0010FFFF";
  for (char32_t c : scalars) append_utf8(round_trip, c);
  EXPECT_EQ(decode_utf8(round_trip), scalars);
}

TEST(Utf8, DecodeNextStepsOverScalarsAndIllFormedSubparts) {
  const std::string_view text = "a\u00E9\xFF\xE2\x82z";
  std::size_t i = 0;
  EXPECT_EQ(decode_next(text, i), U'a');
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(decode_next(text, i), U'\u00E9');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(decode_next(text, i), std::nullopt);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(decode_next(text, i), std::nullopt);  // a truncated sequence is one subpart
  EXPECT_EQ(i, 6u);
  EXPECT_EQ(decode_next(text, i), U'z');
  EXPECT_EQ(i, 7u);
}

TEST(CharacterProperties, FollowUnicodeNotAscii) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, uppercase, lowercase, mark;
  };
  const Case cases[] = {
      {U'a', true, false, false, true, false},
      {U'Z', true, false, true, false, false},
      {U'7', false, true, false, false, false},
      {U'_', false, false, false, false, false},
      {U'\'', false, false, false, false, false},
      {0x00E9, true, false, false, true, false},   // é
      {0x0928, true, false, false, false, false},  // Devanagari NA
      {0x0947, true, false, false, false, true},   // Devanagari vowel sign E: alphabetic mark
      {0x0301, false, false, false, false, true},  // combining acute
      {0x20DD, false, false, false, false, true},  // enclosing circle (Me)
      {0x0966, false, true, false, false, false},  // Devanagari digit zero (Nd)
      {0x2167, true, true, true, false, false},    // Roman numeral eight (Nl, Alphabetic, Uppercase)
      {0x00BD, false, true, false, false, false},  // one half (No)
      {0x00AA, true, false, false, true, false},   // feminine ordinal: Lowercase, not Ll
      {0x1F600, false, false, false, false, false},
      {0x110000, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
    EXPECT_EQ(is_lowercase(c.c), c.lowercase);
    EXPECT_EQ(is_combining_mark(c.c), c.mark);
  }
}

TEST(ScalarCaseMapping, UsesTheFullMappingWithoutContext) {
  EXPECT_EQ(lower_full_scalar(U'A'), "a");
  EXPECT_EQ(lower_full_scalar(0x03A3), "\u03C3");  // Σ alone is never final
  EXPECT_EQ(lower_full_scalar(0x0130), "i\u0307");
  EXPECT_EQ(lower_full_scalar(U'I'), "i");          // root locale, not Turkish
  EXPECT_EQ(upper_full_scalar(0x00DF), "SS");
  EXPECT_EQ(upper_full_scalar(0x0149), "\u02BCN");
  EXPECT_EQ(upper_full_scalar(U'1'), "1");
  EXPECT_EQ(upper_full_scalar(0xD800), "\uFFFD");
}

}  // namespace
}  // namespace zuv
