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

 private:

  FakeCloudResponse begin(const nlohmann::json& body, const FakeAccount& account);
  FakeCloudResponse confirm(const nlohmann::json& body, FakeAccount& account,
                            const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse disable(const nlohmann::json& body, FakeAccount& account,
                            const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse change_password(const nlohmann::json& body, FakeAccount& account,
                                    const std::map<std::string, std::string>& sessions,
                                    std::set<std::string>& revoked);
  // Whether `body` carries a "totp" that is the active secret's code now (or one step aside).
  bool code_matches_active(const nlohmann::json& body, const FakeAccount& account) const;

  // Secrets begun and not confirmed yet, by account id (the active one is the account's).
  std::map<std::string, std::vector<std::uint8_t>> pending_;
  std::mt19937_64 random_;
};

}  // namespace zuv::testing::detail
