// The fake cloud's routes for the signed-in account's own details: its display name, its e-mail
// change by a code mailed to the new address, and the deletion of the whole account. Not
// thread-safe: the fake calls it under its own mutex, with the account book, the session tables
// and the devices it works on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account_book.hpp"
#include "fake_devices.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

class ProfileRoutes {
 public:
  // The answer of a profile route, or nullopt when `request` names none. `account_id` is the
  // bearer's account (empty: none).
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request, const std::string& account_id,
                                          AccountBook& book, const std::map<std::string, std::string>& sessions,
                                          std::set<std::string>& revoked, FakeDeviceRoutes& devices);

  FakeProfileSwitches switches;

 private:
  struct Challenge {
    std::string account_id;
    std::string new_email;
    std::string code;
    std::chrono::system_clock::time_point expires;
    bool closed = false;  // verified or cancelled
  };

  FakeCloudResponse update_name(const FakeCloudRequest& request, FakeAccount& account);
  FakeCloudResponse request_change(const FakeCloudRequest& request, FakeAccount& account, AccountBook& book);
  FakeCloudResponse verify_change(const FakeCloudRequest& request, FakeAccount& account,
                                  const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked);
  FakeCloudResponse cancel_change(const FakeCloudRequest& request, const FakeAccount& account);
  FakeCloudResponse delete_account(const FakeCloudRequest& request, const FakeAccount& account, AccountBook& book,
                                   const std::map<std::string, std::string>& sessions, std::set<std::string>& revoked,
                                   FakeDeviceRoutes& devices);
  // The refusal of a password and (when the factor is on) an authenticator code, or nothing.
  std::optional<FakeCloudResponse> refuse_credentials(const FakeAccount& account, const std::string& password,
                                                      const std::optional<std::string>& totp) const;

  std::map<std::string, Challenge> challenges_;  // by id
  std::uint64_t next_id_ = 1;
};

}  // namespace zuv::testing::detail
