#include "login_routes.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "zuv/testing/totp.hpp"

namespace zuv::testing::detail {
namespace {

constexpr std::string_view kDevicesPrefix = "v1/devices/";
constexpr std::string_view kKeySuffix = "/e2ee-key";

nlohmann::json key_record(const FakeDevice& device) {
  return {{"device_id", device.id},
          {"key_version", device.key_version},
          {"status", device.status},
          {"agreement_public_key", *device.agreement_public_key},
          {"signing_public_key", *device.signing_public_key}};
}

}  // namespace

std::optional<FakeCloudResponse> LoginRoutes::answer(const FakeCloudRequest& request, AccountBook& book,
                                                     std::map<std::string, std::string>& sessions,
                                                     FakeDeviceRoutes& devices, std::string_view account_id) {
  const std::string& path = request.path;
  if (request.method == "POST" && path == "v1/auth/login") return login(request, book, sessions);
  if (request.method == "POST" && path == "v1/auth/mfa/totp/recover") return recover(request, book);
  if (request.method == "POST" && path == "v1/devices") return register_device(request, book, devices, account_id);
  if (request.method == "PUT" && path.starts_with(kDevicesPrefix) && path.ends_with(kKeySuffix) &&
      path.size() > kDevicesPrefix.size() + kKeySuffix.size()) {
    const std::string id = path.substr(kDevicesPrefix.size(), path.size() - kDevicesPrefix.size() - kKeySuffix.size());
    return put_key(request, id, devices, account_id);
  }
  return std::nullopt;
}

FakeCloudResponse LoginRoutes::login(const FakeCloudRequest& request, AccountBook& book,
                                     std::map<std::string, std::string>& sessions) {
  const auto body = object_body(request);
  const auto email = body ? text_member(*body, "email") : std::nullopt;
  const auto password = body ? text_member(*body, "password") : std::nullopt;
  if (!email || !password) return FakeCloudResponse::error(400, "invalid_request");
  if (book.rate_limited) return FakeCloudResponse::error(429, "rate_limited");
  FakeAccount* account = book.find(*email);
  if (account == nullptr || account->password != *password) return FakeCloudResponse::error(401, "invalid_credentials");
  if (sso_required) return FakeCloudResponse::error(403, "sso_required");
  if (!account->email_verified) return FakeCloudResponse::error(403, "email_not_verified");
  if (account->totp_secret) {
    const auto code = text_member(*body, "totp");
    if (!code) return FakeCloudResponse::error(401, "mfa_required");
    if (!totp_matches(*account->totp_secret, *code, unix_now())) return FakeCloudResponse::error(401, "invalid_credentials");
  }
  std::string token = book.link_token();
  sessions[token] = account->id;
  issued_tokens.push_back(token);
  const nlohmann::json answer = {
      {"token", token},
      {"expires_at", rfc3339(std::chrono::system_clock::now() + std::chrono::hours(24 * 30))},
      {"account",
       account_record(*account)}};
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse LoginRoutes::register_device(const FakeCloudRequest& request, AccountBook& book,
                                               FakeDeviceRoutes& devices, std::string_view account_id) {
  const auto body = object_body(request);
  const auto id = body ? text_member(*body, "id") : std::nullopt;
  if (!id || id->empty()) return FakeCloudResponse::error(400, "invalid_device");
  nlohmann::json answer = {{"id", registered_id ? *registered_id : *id}};
  auto known = devices.device(*id);
  if (known && !account_id.empty() && known->account_id != account_id) {
    return FakeCloudResponse::error(409, "device_owned_by_another_account");
  }
  FakeDevice device = known ? *known : FakeDevice{.id = *id,
                                                             .account_id = std::string(account_id),
                                                             .credential = "",
                                                             .status = "",
                                                             .agreement_public_key = std::nullopt,
                                                             .signing_public_key = std::nullopt};
  device.os = text_member(*body, "os");
  device.platform = text_member(*body, "platform");
  device.app_version = text_member(*body, "app_version");
  device.sync_status = text_member(*body, "sync_status");
  if (!known) {
    // The credential exists once: issued with the first registration of this id, never again.
    device.credential = book.link_token();
    if (!omit_credential) answer["device_credential"] = device.credential;
  }
  devices.seed(std::move(device));
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse LoginRoutes::put_key(const FakeCloudRequest& request, std::string_view device_id,
                                       FakeDeviceRoutes& devices, std::string_view account_id) {
  auto device = devices.device(device_id);
  if (!device || (!account_id.empty() && device->account_id != account_id)) {
    return FakeCloudResponse::error(404, "device_not_found");
  }
  const auto sent = request.header("x-zuv-device-credential");
  if (!sent || *sent != device->credential) return FakeCloudResponse::error(401, "device_unauthorized");
  const auto body = object_body(request);
  const auto agreement = body ? text_member(*body, "agreement_public_key") : std::nullopt;
  const auto signing = body ? text_member(*body, "signing_public_key") : std::nullopt;
  const auto expected = body && body->contains("expected_version") ? (*body)["expected_version"] : nlohmann::json();
  if (!agreement || !signing || !expected.is_number_unsigned()) return FakeCloudResponse::error(400, "invalid_device_key");
  if (device->agreement_public_key || expected.get<std::uint64_t>() != 0) {
    return FakeCloudResponse::error(409, "device_key_version_conflict");
  }
  // The rule: the first key of an account holds the personalisation key ("active"); every
  // later one waits for an approval ("pending").
  bool account_has_key = false;
  for (const FakeDevice& other : devices.listed(device->account_id)) {
    account_has_key = account_has_key || (other.id != device->id && other.agreement_public_key.has_value());
  }
  device->status = new_key_status ? *new_key_status : (account_has_key ? "pending" : "active");
  device->key_version = 1;
  device->agreement_public_key = *agreement;
  device->signing_public_key = *signing;
  const nlohmann::json answer = key_record(*device);
  devices.seed(std::move(*device));
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse LoginRoutes::recover(const FakeCloudRequest& request, AccountBook& book) {
  const auto body = object_body(request);
  const auto email = body ? text_member(*body, "email") : std::nullopt;
  const auto password = body ? text_member(*body, "password") : std::nullopt;
  const auto code = body ? text_member(*body, "recovery_code") : std::nullopt;
  if (!email || !password || !code) return FakeCloudResponse::error(400, "invalid_request");
  if (book.rate_limited) return FakeCloudResponse::error(429, "rate_limited");
  FakeAccount* account = book.find(*email);
  if (account == nullptr || account->password != *password) return FakeCloudResponse::error(401, "invalid_credentials");
  auto& codes = account->recovery_codes;
  const auto used = std::find(codes.begin(), codes.end(), *code);
  if (used == codes.end()) return FakeCloudResponse::error(400, "invalid_recovery_code");
  codes.erase(used);
  // The authenticator is lost: the account signs in with its password until a new one is set.
  account->totp_secret.reset();
  return FakeCloudResponse::data("{}");
}

}  // namespace zuv::testing::detail
