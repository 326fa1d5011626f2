#include "zuv/testing/totp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::testing {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// RFC 6238's SHA-1 vectors, cut to the last six of their eight digits.
TEST(Totp, CodesMatchTheStandardsVectors) {
  const auto secret = bytes("12345678901234567890");
  const std::vector<std::pair<std::int64_t, std::string>> vectors = {
      {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& [time, code] : vectors) EXPECT_EQ(totp_code(secret, time), code) << time;
  EXPECT_TRUE(totp_matches(secret, "287082", 59 + 30));   // one step late
  EXPECT_FALSE(totp_matches(secret, "287082", 59 + 60));  // two steps late
}

TEST(Totp, Base32AndTheSetUpAddress) {
  EXPECT_EQ(base32_encode(bytes("foobar")), "MZXW6YTBOI");  // RFC 4648, unpadded
  EXPECT_EQ(base32_decode("mzxw6ytboi======"), bytes("foobar"));
  EXPECT_FALSE(base32_decode("MZ1W"));
  EXPECT_EQ(totp_secret_from_uri("otpauth://totp/Zuv:a%40b.test?issuer=Zuv&secret=MZXW6YTBOI&digits=6"),
            bytes("foobar"));
  EXPECT_FALSE(totp_secret_from_uri("https://x.test/?secret=MZXW6YTBOI"));
}

}  // namespace
}  // namespace zuv::testing
