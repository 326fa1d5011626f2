#include "zuv/base/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuv/base/random.hpp"

namespace zuv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, Rfc4648VectorsInBothAlphabets) {
  struct Case {
    Bytes input;
    std::string_view standard, url;
  };
  const Case cases[] = {
      {bytes_of(""), "", ""},
      {bytes_of("f"), "Zg==", "Zg"},
      {bytes_of("fo"), "Zm8=", "Zm8"},
      {bytes_of("foo"), "Zm9v", "Zm9v"},
      {bytes_of("foob"), "Zm9vYg==", "Zm9vYg"},
      {bytes_of("fooba"), "Zm9vYmE=", "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
      // Index 62 and 63, the two characters where the alphabets differ.
      {Bytes{0xFB, 0xFF, 0xBF}, "+/+/", "-_-_"},
      {Bytes{0x00, 0x00}, "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.input), c.standard);
    EXPECT_EQ(base64url_encode(c.input), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.input) << c.standard;
    EXPECT_EQ(base64url_decode(c.url), c.input) << c.url;
  }
}

TEST(Base64, StandardDecoderRejectsAnythingButCanonicalText) {
  const std::string_view rejected[] = {
      "Zg",            // padding missing
      "Zg=",           // padding short
      "Zg===",         // padding excess
      "Zm9v====",      // padding where none is due
      "Zm9v=",         //
      "Zg==Zg==",      // padding in the middle
      "Z",             // remainder 1: no byte count encodes to this
      "Zm9vY",         //
      "Z===",          //
      "Zh==",          // unused low bits of the last character set
      "Zm9=",          //
      " Zg==",         // white space anywhere
      "Zg==\n",        //
      "Zm 9v",         //
      "Zm9v\r\n",      //
      "-_-_",          // URL-safe alphabet
      "Zm9v!",         //
      "Zm9vY.==",      //
  };
  for (auto text : rejected) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0", 5)), std::nullopt);
}

TEST(Base64, UrlSafeDecoderRejectsAnythingButCanonicalText) {
  const std::string_view rejected[] = {
      "Zg==", "Zg=", "Zm9v=", "=",  // padding is never allowed
      "+/+/", "Zm9v/",              // standard alphabet
      "Z", "Zm9vY",                 // remainder 1
      "Zh", "Zm9",                  // unused low bits set
      "Zg ", "\tZg", "Z g",         // white space
  };
  for (auto text : rejected) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

TEST(Base64, UrlSafeLengthsOfA32ByteValue) {
  const Bytes key = [] {
    Bytes b(32);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
  }();
  const std::string text = base64url_encode(key);
  ASSERT_EQ(text.size(), 43u);
  EXPECT_EQ(base64url_decode(text), key);
  EXPECT_EQ(base64url_decode(text + "="), std::nullopt);

  // 44 clean characters are a different, valid value: 33 bytes.
  const std::string longer = base64url_encode(Bytes(33, 0xA5));
  ASSERT_EQ(longer.size(), 44u);
  auto decoded = base64url_decode(longer);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 33u);
}

TEST(Base64, RoundTripsEveryLengthIntoBothContainers) {
  for (std::size_t length = 0; length <= 70; ++length) {
    Bytes input(length);
    fill_random(input);
    const std::string standard = base64_encode(input);
    const std::string url = base64url_encode(input);
    EXPECT_EQ(standard.size() % 4, 0u);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(base64_decode(standard), input) << standard;
    EXPECT_EQ(base64url_decode(url), input) << url;

    auto secret = base64url_decode<SecretBytes>(url);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(Bytes(secret->begin(), secret->end()), input);
    auto secret_standard = base64_decode<SecretBytes>(standard);
    ASSERT_TRUE(secret_standard.has_value());
    EXPECT_EQ(Bytes(secret_standard->begin(), secret_standard->end()), input);
  }
  EXPECT_EQ(base64url_decode<SecretBytes>("Zg="), std::nullopt);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(hex_encode(bytes_of("foobar")), "666f6f626172");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xAB, 0xFF}), "00abff");
  EXPECT_EQ(hex_encode(Bytes{}), "");

  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"666f6f626172", bytes_of("foobar")},
      {"00ABff", Bytes{0x00, 0xAB, 0xFF}},
      {"0", std::nullopt},
      {"666f6", std::nullopt},
      {"66 6f", std::nullopt},
      {"0x66", std::nullopt},
      {"gg", std::nullopt},
      {"66\n", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;

  auto secret = hex_decode<SecretBytes>("00abff");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(*secret, (SecretBytes{0x00, 0xAB, 0xFF}));
  EXPECT_EQ(hex_decode<SecretBytes>("abc"), std::nullopt);
}

}  // namespace
}  // namespace zuv
