// The fake cloud's password reset: codes and grant tokens, link tokens, and the four routes
// below v1/auth/password. Not thread-safe: the fake calls it under its own mutex, with the
// account book and the session tables it works on.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "account_book.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

class PasswordRoutes {
 public:
  // The answer of a password route, or nullopt when `request` names none.
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request, AccountBook& book,
                                          const std::map<std::string, std::string>& sessions,
                                          std::set<std::string>& revoked);
  // From now on `token` (a grant or a link token) answers "invalid_or_expired_token".
  void expire_token(std::string_view token);
  // From now on the challenge verifies no code and its grants answer
  // "invalid_or_expired_challenge".
  void expire_challenge(std::string_view challenge_id);

 private:
  struct Challenge {
    std::string account_id;  // empty: an address without an account, no code verifies it
    std::string code;
    std::chrono::system_clock::time_point expires;
    int wrong = 0;
    bool used = false;
  };
  struct Token {
    std::string account_id;
    std::string challenge_id;  // empty for a link token
    bool expired = false;
  };

  FakeCloudResponse request_code(const FakeCloudRequest& request, AccountBook& book);
  FakeCloudResponse verify_code(const FakeCloudRequest& request, AccountBook& book);
  FakeCloudResponse reset(const FakeCloudRequest& request, AccountBook& book,
                          const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse request_link(const FakeCloudRequest& request, AccountBook& book);

  std::map<std::string, Challenge> challenges_;  // by id
  std::map<std::string, Token> tokens_;          // unused ones
};

}  // namespace zuv::testing::detail
