#include "fake_account_data.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace zuv::testing::detail {
namespace {

constexpr std::string_view kDefaultPreferences = R"({"analytics":false,"marketing":false,"product_improvement":false})";
constexpr std::array<std::string_view, 3> kPreferenceNames = {"analytics", "marketing", "product_improvement"};

nlohmann::json listing(const FakeDevice& device) {
  nlohmann::json record = {{"id", device.id}};
  const auto add = [&](const char* key, const std::optional<std::string>& value) {
    if (value) record[key] = *value;
  };
  add("os", device.os);
  add("platform", device.platform);
  add("app_version", device.app_version);
  add("last_seen_at", device.last_seen_at);
  add("sync_status", device.sync_status);
  return record;
}

}  // namespace

void FakeAccountData::set_preferences(std::string account_id, std::string data_json) {
  preferences_[std::move(account_id)] = std::move(data_json);
}

std::string FakeAccountData::preferences(std::string_view account_id) const {
  const auto it = preferences_.find(account_id);
  return it != preferences_.end() ? it->second : std::string(kDefaultPreferences);
}

std::optional<FakeCloudResponse> FakeAccountData::answer(const FakeCloudRequest& request,
                                                         const std::string& account_id,
                                                         const FakeDeviceRoutes& devices) {
  if (request.path == "v1/privacy/preferences") {
    if (request.method == "GET") return FakeCloudResponse::data(preferences(account_id));
    if (request.method == "PUT") return update_preferences(request, account_id);
    return std::nullopt;
  }
  if (request.path == "v1/devices" && request.method == "GET") {
    nlohmann::json list = nlohmann::json::array();
    for (const FakeDevice& device : devices.listed(account_id)) list.push_back(listing(device));
    return FakeCloudResponse::data(list.dump());
  }
  return std::nullopt;
}

FakeCloudResponse FakeAccountData::update_preferences(const FakeCloudRequest& request,
                                                      const std::string& account_id) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const auto invalid = FakeCloudResponse::error(400, "invalid_privacy_preferences");
  if (!body.is_object() || body.empty()) return invalid;
  for (const auto& [name, value] : body.items()) {
    const bool known = std::find(kPreferenceNames.begin(), kPreferenceNames.end(), name) != kPreferenceNames.end();
    if (!known || !value.is_boolean()) return invalid;
  }
  auto record = nlohmann::json::parse(preferences(account_id), nullptr, false);
  if (!record.is_object()) record = nlohmann::json::parse(kDefaultPreferences);
  for (const auto& [name, value] : body.items()) record[name] = value;
  preferences_[account_id] = record.dump();
  return FakeCloudResponse::data(record.dump());
}

}  // namespace zuv::testing::detail
