// The fake cloud's devices, published keys and sealed key transfers (see FakeDevice in
// fake_cloud.hpp): the routes below v1/devices that carry an identifier in their path.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/testing/fake_cloud.hpp"

namespace zuv::testing::detail {

class FakeDeviceRoutes {
 public:
  void seed(FakeDevice device);
  std::optional<FakeDevice> device(std::string_view id) const;
  void add_transfer(std::string target_device_id, std::string transfer_json);
  std::vector<std::string> transfers(std::string_view target_device_id) const;
  std::vector<std::string> consumed() const;
  // The devices of `account_id` (every device when empty) in the order they were first seeded.
  std::vector<FakeDevice> listed(std::string_view account_id) const;
  // Forgets every device of `account_id` and the transfers addressed to them.
  void remove_account(std::string_view account_id);

  struct Route {
    enum class Kind { DeviceKey, PostTransfer, ListTransfers, Consume };
    Kind kind;
    std::string device_id;
    std::string transfer_id;
  };
  // Which of these routes the request names, without touching anything.
  static std::optional<Route> match(const FakeCloudRequest& request);
  // The answer for a request of `account_id` (empty: no seeded account).
  FakeCloudResponse handle(const Route& route, const FakeCloudRequest& request, std::string_view account_id);

 private:
  FakeCloudResponse device_key(std::string_view id, std::string_view account_id);
  FakeCloudResponse post_transfer(const FakeCloudRequest& request, std::string_view account_id);
  FakeCloudResponse list_transfers(const FakeCloudRequest& request, std::string_view id);
  FakeCloudResponse consume(const FakeCloudRequest& request, std::string_view id, std::string_view transfer_id);
  bool credential_matches(const FakeCloudRequest& request, std::string_view id) const;

  mutable std::mutex mutex_;
  std::map<std::string, FakeDevice> devices_;
  std::vector<std::string> seeded_order_;
  // Pending transfers by target device, in arrival order: {id, record JSON}.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> transfers_;
  std::vector<std::string> consumed_;
  std::uint64_t next_transfer_ = 1;
};

}  // namespace zuv::testing::detail
