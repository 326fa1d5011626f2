// The fake cloud's authenticator second factor and password change: per account a pending and
// an active authenticator secret and the recovery codes issued, and the four routes
// POST v1/auth/mfa/totp/{begin,confirm,disable} and POST v1/auth/password/change. Codes are
// checked with the shared RFC 6238 helper. Not thread-safe: the fake calls it under its own
// mutex, with the account book and the session tables it works on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account_book.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

class MfaRoutes {
 public:
  MfaRoutes();

  // The answer of one of the four routes, or nullopt when `request` names none. `account_id` is
  // the bearer's account (empty when the bearer names no session).
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request, const std::string& account_id,
                                          AccountBook& book, const std::map<std::string, std::string>& sessions,
                                          std::set<std::string>& revoked);

  // The account's authenticator secret while the factor is on.
  std::optional<std::vector<std::uint8_t>> active_secret(std::string_view account_id) const;
  // Turns the factor on with `secret` (no recovery codes).
  void seed(std::string account_id, std::vector<std::uint8_t> secret);
  // The recovery codes issued by the last confirmation, in order.
  std::vector<std::string> recovery_codes(std::string_view account_id) const;

 private:
  struct Factor {
    std::optional<std::vector<std::uint8_t>> pending;
    std::optional<std::vector<std::uint8_t>> active;
    std::vector<std::string> recovery_codes;
  };

  FakeCloudResponse begin(const nlohmann::json& body, const FakeAccount& account);
  FakeCloudResponse confirm(const nlohmann::json& body, const FakeAccount& account,
                            const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse disable(const nlohmann::json& body, const FakeAccount& account,
                            const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse change_password(const nlohmann::json& body, FakeAccount& account,
                                    const std::map<std::string, std::string>& sessions,
                                    std::set<std::string>& revoked);
  // Whether `body` carries a "totp" that is the active secret's code now (or one step aside).
  bool code_matches_active(const nlohmann::json& body, const std::string& account_id) const;

  std::map<std::string, Factor> factors_;  // by account id
  std::mt19937_64 random_;
};

}  // namespace zuv::testing::detail
