// The grammar of the account links: which texts reach the reset and verification paths, and
// with which token.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zuv/app/account/deep_links.hpp"

namespace zuv::app {
namespace {

const std::string k32(32, 'a');
const std::string k4096(4096, 'b');

struct LinkCase {
  std::string url;
  std::optional<std::string> path;   // nothing: the link is ignored
  std::optional<std::string> token;  // as decoded
};

TEST(AccountLinks, OnlyWellFormedAuthLinksWithATokenOfTheRightLengthPass) {
  const std::string reset = "zuv://auth/reset-password?token=";
  const std::string verify = "zuv://auth/verify-email?token=";
  const LinkCase cases[] = {
      {reset + k32, "/reset-password", k32},
      {verify + k4096, "/verify-email", k4096},
      {reset + std::string(31, 'a'), std::nullopt, std::nullopt},
      {reset + std::string(4097, 'a'), std::nullopt, std::nullopt},
      // Counted after decoding: "%41" is one byte, so 29 + 3 escapes are 32 bytes…
      {reset + std::string(29, 'a') + "%41%42%43", "/reset-password", std::string(29, 'a') + "ABC"},
      // …and 28 + 3 escapes only 31.
      {reset + std::string(28, 'a') + "%41%42%43", std::nullopt, std::nullopt},
      // "+" is a space; a malformed escape stays as written.
      {reset + std::string(30, 'a') + "+%zz", "/reset-password", std::string(30, 'a') + " %zz"},
      // The first "token" pair counts, whatever follows.
      {reset + k32 + "&token=" + std::string(40, 'c'), "/reset-password", k32},
      {reset + "short&token=" + k32, std::nullopt, std::nullopt},
      {"zuv://auth/reset-password?x=1&&tok%65n=" + k32, "/reset-password", k32},
      {"zuv://auth/reset-password?Token=" + k32, std::nullopt, std::nullopt},
      {"zuv://auth/reset-password", std::nullopt, std::nullopt},
      // Host exactly "auth"; none at all is no host.
      {"zuv://AUTH/reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"zuv:auth/reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"zuv:///reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"https://auth/reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"zuvx://auth/reset-password?token=" + k32, std::nullopt, std::nullopt},
      // The scheme in any case; port, user and fragment are not examined.
      {"ZUV://auth/reset-password?token=" + k32, "/reset-password", k32},
      {"zuv://someone:pw@auth:8080/verify-email?token=" + k32 + "#frag", "/verify-email", k32},
      // Another path passes the checks: it only brings the window forward.
      {"zuv://auth/reset-password/?token=" + k32, "/reset-password/", k32},
      {"zuv://auth/reset-password/x?token=" + k32, "/reset-password/x", k32},
      // Not URLs at all.
      {"zuv://auth:99999/reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"zuv://au th/reset-password?token=" + k32, std::nullopt, std::nullopt},
      {"://auth/reset-password?token=" + k32, std::nullopt, std::nullopt},
  };
  for (const LinkCase& c : cases) {
    const auto link = parse_account_link(c.url);
    const std::string shown = c.url.substr(0, 80);
    ASSERT_EQ(link.has_value(), c.path.has_value()) << shown;
    if (!link) continue;
    EXPECT_EQ(link->path, *c.path) << shown;
    EXPECT_EQ(link->token.view(), *c.token) << shown;
  }
}

TEST(AccountLinks, UrlValidityDecidesWhetherAnEventIsHandledAtAll) {
  EXPECT_TRUE(parse_url("zuv://anything/at/all?x#y").has_value());
  EXPECT_TRUE(parse_url("zuv:opaque").has_value());
  EXPECT_TRUE(parse_url(" zuv://auth/\treset-password\n ").has_value());
  EXPECT_EQ(parse_url(" zuv://auth/\treset-password\n ")->path, "/reset-password");
  for (const char* bad : {"zuv://auth:x/", "zuv://auth:65536/", "zuv://a|b/", "1zuv://auth/", "no-scheme", ""}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zuv::app
