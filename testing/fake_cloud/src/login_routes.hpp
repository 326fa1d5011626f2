// The fake cloud's password sign-in, device registration, key publication and recovery-code
// routes. Not thread-safe: the fake calls it under its own mutex, with the account book, the
// session table and the device routes it works on.
#pragma once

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

class LoginRoutes {
 public:
  // The answer of one of the routes below, or nullopt when `request` names none. `account_id`
  // is the bearer's account (empty: none).
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request, AccountBook& book,
                                          std::map<std::string, std::string>& sessions, FakeDeviceRoutes& devices,
                                          std::string_view account_id);

  bool sso_required = false;
  bool omit_credential = false;
  std::optional<std::string> registered_id;          // answered instead of the id sent
  std::optional<std::string> new_key_status;         // instead of the first-active rule
  std::vector<std::string> issued_tokens;            // in order

 private:
  FakeCloudResponse login(const FakeCloudRequest& request, AccountBook& book,
                          std::map<std::string, std::string>& sessions);
  FakeCloudResponse register_device(const FakeCloudRequest& request, AccountBook& book, FakeDeviceRoutes& devices,
                                    std::string_view account_id);
  FakeCloudResponse put_key(const FakeCloudRequest& request, std::string_view device_id, FakeDeviceRoutes& devices,
                            std::string_view account_id);
  FakeCloudResponse recover(const FakeCloudRequest& request, AccountBook& book);
};

}  // namespace zuv::testing::detail
