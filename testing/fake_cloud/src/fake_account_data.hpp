// The fake cloud's account data routes: the privacy preferences of each account and the
// account's device list (see fake_cloud.hpp). Not thread-safe: the fake calls it under its own
// mutex.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fake_devices.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

class FakeAccountData {
 public:
  void set_preferences(std::string account_id, std::string data_json);
  std::string preferences(std::string_view account_id) const;

  // The answer of GET/PUT v1/privacy/preferences or GET v1/devices for `account_id` (empty: no
  // seeded account), or nullopt when `request` names none of them.
  std::optional<FakeCloudResponse> answer(const FakeCloudRequest& request, const std::string& account_id,
                                          const FakeDeviceRoutes& devices);

 private:
  FakeCloudResponse update_preferences(const FakeCloudRequest& request, const std::string& account_id);

  // Account id to the preferences' JSON text.
  std::map<std::string, std::string, std::less<>> preferences_;
};

}  // namespace zuv::testing::detail
