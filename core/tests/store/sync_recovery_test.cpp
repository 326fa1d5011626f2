#include "zuv/store/sync_recovery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <new>
#include <numeric>
#include <string>

namespace zuv {
namespace {

// Produced independently with Python's hashlib for the key bytes 0x00 … 0x1F.
constexpr std::string_view kVectorText =
    "ZUV-RK1-00010203-04050607-08090A0B-0C0D0E0F-10111213-14151617-18191A1B-1C1D1E1F-821948D5";

std::array<std::uint8_t, 32> counting_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

std::string parse_error(std::string_view text) {
  auto key = SyncRecoveryKey::parse(text);
  EXPECT_FALSE(key.has_value()) << text;
  if (key) return {};
  EXPECT_EQ(key.error().kind, ZuvError::Kind::InvalidInput);
  return key.error().message;
}

TEST(SyncRecoveryKey, EncodesTheIndependentVectorAndParsesItBack) {
  const SyncRecoveryKey key(counting_bytes());
  const SecretString text = key.encode();
  EXPECT_EQ(text.size(), SyncRecoveryKey::kTextLength);
  EXPECT_EQ(text.view(), kVectorText);
  EXPECT_EQ(recovery_key_checksum(key), (std::array<std::uint8_t, 4>{0x82, 0x19, 0x48, 0xD5}));

  auto parsed = SyncRecoveryKey::parse(text.view());
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, key);
}

TEST(SyncRecoveryKey, AcceptsLowerCaseAndSurroundingWhiteSpace) {
  std::string lower(kVectorText);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const SyncRecoveryKey expected(counting_bytes());
  for (const std::string& text : {lower, " \t\n" + std::string(kVectorText) + "\r\n ",
                                  "\u3000" + std::string(kVectorText) + "\u0085"}) {
    auto parsed = SyncRecoveryKey::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(SyncRecoveryKey, RefusesMalformedTextWithTheFormatMessage) {
  const std::string good(kVectorText);
  std::string space_after_separator = good;
  space_after_separator.insert(17, " ");
  std::string bad_digit = good;
  bad_digit[8] = 'G';
  std::string bad_checksum_digit = good;
  bad_checksum_digit[87] = 'Z';
  std::string short_group = good;
  short_group.erase(8, 1);
  std::string missing_separator = good;
  missing_separator[16] = '0';
  // 257 bytes that would be a valid key once trimmed: the length counts before trimming.
  const std::string too_long = good + std::string(257 - good.size(), ' ');

  const std::string cases[] = {"",
                               "   ",
                               "ZUV-RK2-" + good.substr(8),
                               good.substr(1),
                               good + "-00000000",
                               good.substr(0, 79),
                               space_after_separator,
                               bad_digit,
                               bad_checksum_digit,
                               short_group,
                               missing_separator,
                               too_long};
  for (const std::string& text : cases) EXPECT_EQ(parse_error(text), kRecoveryKeyFormatInvalid) << text;
  EXPECT_TRUE(SyncRecoveryKey::parse(good + std::string(256 - good.size(), ' ')));
}

TEST(SyncRecoveryKey, RefusesAChangedKeyOrChecksumDigitWithTheChecksumMessage) {
  std::string changed_checksum(kVectorText);
  changed_checksum[87] = '6';
  std::string changed_key(kVectorText);
  changed_key[8] = '1';
  EXPECT_EQ(parse_error(changed_checksum), kRecoveryKeyChecksumInvalid);
  EXPECT_EQ(parse_error(changed_key), kRecoveryKeyChecksumInvalid);
}

TEST(SyncRecoveryKey, OverwritesItsBytesWhenDestroyed) {
  alignas(SyncRecoveryKey) unsigned char storage[sizeof(SyncRecoveryKey)];
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0xA5);
  auto* key = new (storage) SyncRecoveryKey(ones);
  key->~SyncRecoveryKey();
  for (unsigned char b : storage) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace zuv
