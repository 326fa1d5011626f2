// The fake cloud's accounts, registration challenges, link tokens and outbox, and the built-in
// account routes that work on them. Not thread-safe: the fake calls it under its own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

// Shared by the account routes of the fake.
inline constexpr int kMaxWrongCodes = 5;
inline constexpr auto kChallengeLifetime = std::chrono::minutes(10);
inline constexpr int kResendAfterSeconds = 30;
std::string lower_ascii(std::string_view text);
std::string rfc3339(std::chrono::system_clock::time_point when);
// Seconds since the epoch now (the clock authenticator codes are checked against).
std::int64_t unix_now();
// The parsed body when it is a JSON object, else nothing.
std::optional<nlohmann::json> object_body(const FakeCloudRequest& request);
std::optional<std::string> text_member(const nlohmann::json& body, const char* key);
// The first password rule the text breaks, or nothing.
std::optional<std::string_view> password_fault(std::string_view password);
// The account as the service answers it (`mfa_enabled` while it has an authenticator).
nlohmann::json account_record(const FakeAccount& account);
// Every session of the account is revoked.
void revoke_sessions_of(const std::string& account_id, const std::map<std::string, std::string>& sessions,
                        std::set<std::string>& revoked);

class AccountBook {
 public:
  AccountBook();

  // The accounts by id.
  std::map<std::string, FakeAccount> accounts;
  std::vector<FakeMail> outbox;
  bool email_delivery_failed = false;
  bool rate_limited = false;

  // Adds (or replaces) a verified account.
  void seed(std::string id, std::string email, std::string password);
  FakeAccount* find(std::string_view address);

  // The answer of a built-in account route, or nullopt when `request` names none.
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request);

 private:
  struct Challenge {
    std::string account_id;
    std::string code;  // empty: no code verifies it
    std::chrono::system_clock::time_point expires;
    int wrong = 0;
    bool used = false;
  };

  FakeCloudResponse request_code(const FakeCloudRequest& request);
  FakeCloudResponse verify_code(const FakeCloudRequest& request);
  FakeCloudResponse register_account(const FakeCloudRequest& request);
  FakeCloudResponse resend(const FakeCloudRequest& request);
  FakeCloudResponse verify_token(const FakeCloudRequest& request);

  // The pending account for a registration body (created or updated), or the refusal. `verified`
  // is set when the address already has a verified account (left unchanged).
  struct Registration {
    std::string account_id;
    bool verified = false;
  };
  std::optional<FakeCloudResponse> refuse_registration(const std::string& body, std::string& email,
                                                       std::string& password,
                                                       std::optional<std::string>& display_name);
  Registration enrol(const std::string& email, const std::string& password,
                     const std::optional<std::string>& display_name);
  void mail_link(const FakeAccount& account);

  friend class PasswordRoutes;  // shares the identifiers, codes and tokens below
  friend class ProfileRoutes;   // mails its codes the same way
  friend class LoginRoutes;     // signs in with the accounts and codes below

  std::string uuid();
  std::string digits(int count);
  std::string link_token();

  std::map<std::string, Challenge> challenges_;     // by challenge id
  std::map<std::string, std::string> link_tokens_;  // token -> account id (unused ones)
  std::mt19937_64 random_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zuv::testing::detail
