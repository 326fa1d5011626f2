#include "fake_devices.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zuv::testing::detail {
namespace {

constexpr std::string_view kDevicesPrefix = "v1/devices/";

bool has_key(const FakeDevice& device) {
  return !device.status.empty() && device.agreement_public_key.has_value() && device.signing_public_key.has_value();
}

}  // namespace

void FakeDeviceRoutes::seed(FakeDevice device) {
  std::lock_guard lock(mutex_);
  std::string id = device.id;
  if (!devices_.contains(id)) seeded_order_.push_back(id);
  devices_[std::move(id)] = std::move(device);
}

std::vector<FakeDevice> FakeDeviceRoutes::listed(std::string_view account_id) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeDevice> out;
  for (const std::string& id : seeded_order_) {
    const FakeDevice& device = devices_.at(id);
    if (account_id.empty() || device.account_id == account_id) out.push_back(device);
  }
  return out;
}

void FakeDeviceRoutes::remove_account(std::string_view account_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(seeded_order_, [&](const std::string& id) {
    const auto found = devices_.find(id);
    if (found == devices_.end() || found->second.account_id != account_id) return false;
    transfers_.erase(id);
    devices_.erase(found);
    return true;
  });
}

std::optional<FakeDevice> FakeDeviceRoutes::device(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(std::string(id));
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

void FakeDeviceRoutes::add_transfer(std::string target_device_id, std::string transfer_json) {
  std::lock_guard lock(mutex_);
  const auto record = nlohmann::json::parse(transfer_json);
  transfers_[std::move(target_device_id)].emplace_back(record.at("id").get<std::string>(), std::move(transfer_json));
}

std::vector<std::string> FakeDeviceRoutes::transfers(std::string_view target_device_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (const auto it = transfers_.find(std::string(target_device_id)); it != transfers_.end()) {
    for (const auto& [id, json] : it->second) out.push_back(json);
  }
  return out;
}

std::vector<std::string> FakeDeviceRoutes::consumed() const {
  std::lock_guard lock(mutex_);
  return consumed_;
}

std::optional<FakeDeviceRoutes::Route> FakeDeviceRoutes::match(const FakeCloudRequest& request) {
  std::string_view path = request.path;
  if (request.method == "POST" && path == "v1/devices/key-transfers") return Route{Route::Kind::PostTransfer, {}, {}};
  if (!path.starts_with(kDevicesPrefix)) return std::nullopt;
  path.remove_prefix(kDevicesPrefix.size());
  constexpr std::string_view kKey = "/e2ee-key";
  constexpr std::string_view kTransfers = "/key-transfers";
  constexpr std::string_view kConsume = "/consume";
  if (request.method == "GET" && path.ends_with(kKey)) {
    return Route{Route::Kind::DeviceKey, std::string(path.substr(0, path.size() - kKey.size())), {}};
  }
  if (request.method == "GET" && path.ends_with(kTransfers)) {
    return Route{Route::Kind::ListTransfers, std::string(path.substr(0, path.size() - kTransfers.size())), {}};
  }
  if (request.method == "POST" && path.ends_with(kConsume)) {
    // {device}/key-transfers/{transfer}/consume; the transfer id may hold "/" once decoded.
    const std::string_view inner = path.substr(0, path.size() - kConsume.size());
    const auto split = inner.find(std::string(kTransfers) + "/");
    if (split == std::string_view::npos) return std::nullopt;
    return Route{Route::Kind::Consume, std::string(inner.substr(0, split)),
                 std::string(inner.substr(split + kTransfers.size() + 1))};
  }
  return std::nullopt;
}

FakeCloudResponse FakeDeviceRoutes::handle(const Route& route, const FakeCloudRequest& request,
                                           std::string_view account_id) {
  switch (route.kind) {
    case Route::Kind::DeviceKey:
      return device_key(route.device_id, account_id);
    case Route::Kind::PostTransfer:
      return post_transfer(request, account_id);
    case Route::Kind::ListTransfers:
      return list_transfers(request, route.device_id);
    case Route::Kind::Consume:
      return consume(request, route.device_id, route.transfer_id);
  }
  return FakeCloudResponse::error(404, "not_found");
}

FakeCloudResponse FakeDeviceRoutes::device_key(std::string_view id, std::string_view account_id) {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(std::string(id));
  if (it == devices_.end() || !has_key(it->second) || (!account_id.empty() && it->second.account_id != account_id)) {
    return FakeCloudResponse::error(404, "device_key_not_found");
  }
  const FakeDevice& d = it->second;
  const nlohmann::json record = {{"device_id", d.id},
                                 {"key_version", d.key_version},
                                 {"status", d.status},
                                 {"agreement_public_key", *d.agreement_public_key},
                                 {"signing_public_key", *d.signing_public_key}};
  return FakeCloudResponse::data(record.dump());
}

FakeCloudResponse FakeDeviceRoutes::post_transfer(const FakeCloudRequest& request, std::string_view account_id) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  static const std::vector<std::string> kMembers = {"ciphertext", "ephemeral_public_key", "nonce", "signature",
                                                    "source_device_id", "source_key_version", "target_device_id",
                                                    "target_key_version"};
  if (!body.is_object() || body.size() != kMembers.size()) return FakeCloudResponse::error(400, "invalid_transfer");
  for (const auto& member : kMembers) {
    if (!body.contains(member)) return FakeCloudResponse::error(400, "invalid_transfer");
  }
  if (!body["source_key_version"].is_number_unsigned() || !body["target_key_version"].is_number_unsigned()) {
    return FakeCloudResponse::error(400, "invalid_transfer");
  }
  std::lock_guard lock(mutex_);
  const auto target = devices_.find(body["target_device_id"].get<std::string>());
  if (target == devices_.end() || (!account_id.empty() && target->second.account_id != account_id)) {
    return FakeCloudResponse::error(404, "device_not_found");
  }
  if (target->second.status != "pending") return FakeCloudResponse::error(409, "device_not_pending");
  nlohmann::json record = body;
  record["id"] = "transfer-" + std::to_string(next_transfer_++);
  const std::string id = record["id"].get<std::string>();
  transfers_[target->first].emplace_back(id, record.dump());
  return FakeCloudResponse::data(record.dump());
}

bool FakeDeviceRoutes::credential_matches(const FakeCloudRequest& request, std::string_view id) const {
  const auto it = devices_.find(std::string(id));
  const auto sent = request.header("x-zuv-device-credential");
  return it != devices_.end() && sent && *sent == it->second.credential;
}

FakeCloudResponse FakeDeviceRoutes::list_transfers(const FakeCloudRequest& request, std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!credential_matches(request, id)) return FakeCloudResponse::error(401, "device_unauthorized");
  nlohmann::json list = nlohmann::json::array();
  if (const auto it = transfers_.find(std::string(id)); it != transfers_.end()) {
    for (const auto& [transfer_id, json] : it->second) list.push_back(nlohmann::json::parse(json));
  }
  return FakeCloudResponse::data(list.dump());
}

FakeCloudResponse FakeDeviceRoutes::consume(const FakeCloudRequest& request, std::string_view id,
                                            std::string_view transfer_id) {
  std::lock_guard lock(mutex_);
  if (!credential_matches(request, id)) return FakeCloudResponse::error(401, "device_unauthorized");
  auto& pending = transfers_[std::string(id)];
  const auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& t) { return t.first == transfer_id; });
  if (it == pending.end()) return FakeCloudResponse::error(404, "transfer_not_found");
  pending.erase(it);
  consumed_.emplace_back(transfer_id);
  devices_[std::string(id)].status = "active";
  return FakeCloudResponse::data("{}");
}

}  // namespace zuv::testing::detail
