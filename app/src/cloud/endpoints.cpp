#include "zuv/app/cloud/endpoints.hpp"

#include <string>

#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::app {
namespace {

// The four standard text forms of a UUID; the prefix of the URN form in any case.
bool is_uuid_text(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == 45 && to_lower_ascii(text.substr(0, kUrnPrefix.size())) == kUrnPrefix) {
    text.remove_prefix(kUrnPrefix.size());
    return text.size() == 36 && canonical_uuid(text).has_value();
  }
  return (text.size() == 32 || text.size() == 36 || text.size() == 38) && canonical_uuid(text).has_value();
}

}  // namespace

namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A segment that URL resolution would take as "." or "..", percent-encoded or not.
bool is_dot_segment(std::string_view segment) {
  const std::string lower = to_lower_ascii(segment);
  return lower == "." || lower == "%2e" || lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

std::optional<std::string> cloud_path_segment(std::string_view id) {
  if (id.empty() || is_dot_segment(id)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : id) {
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

CloudResult<CloudDeviceKey> CloudClient::device_key(const SecretString& session_token, std::string_view device_id,
                                                    const std::atomic<bool>* abandoned) const {
  const auto segment = cloud_path_segment(device_id);
  if (!segment) return std::unexpected(CloudError{std::string(kInvalidCloudUrlCode), std::nullopt});
  const std::string path = "v1/devices/" + *segment + "/e2ee-key";
  return send<CloudDeviceKey>(HttpMethod::Get, path, nullptr, &session_token, {}, abandoned);
}

CloudResult<CloudAccount> CloudClient::verify_email(const SecretString& verification_token,
                                                    const std::atomic<bool>* abandoned) const {
  const json::Value body = Body().secret("token", verification_token).value();
  return send<CloudAccount>(HttpMethod::Post, "v1/auth/verify", &body, nullptr, {}, abandoned);
}

CloudResult<json::Value> CloudClient::reset_password(const SecretString& reset_token, const SecretString& new_password,
                                                     const std::atomic<bool>* abandoned) const {
  const json::Value body = Body().secret("password", new_password).secret("token", reset_token).value();
  return send<json::Value>(HttpMethod::Post, "v1/auth/password/reset", &body, nullptr, {}, abandoned);
}

CloudResult<json::Value> CloudClient::cancel_email_change(const SecretString& session_token,
                                                          std::string_view challenge_id,
                                                          const std::atomic<bool>* abandoned) const {
  const json::Value body = Body().text("challenge_id", challenge_id).value();
  return send<json::Value>(HttpMethod::Post, "v1/auth/email/change/cancel", &body, &session_token, {}, abandoned);
}

CloudResult<json::Value> CloudClient::logout(const SecretString& session_token,
                                             const std::atomic<bool>* abandoned) const {
  const json::Value body = Body().value();  // {}: the service expects an object, not nothing
  return send<json::Value>(HttpMethod::Post, "v1/auth/logout", &body, &session_token, {}, abandoned);
}

CloudResult<RegisteredDevice> CloudClient::register_device(const SecretString& session_token,
                                                           std::string_view device_id, std::string_view platform,
                                                           const std::atomic<bool>* abandoned) const {
  const json::Value body = Body()
                               .text("id", device_id)
                               .text("os", platform)
                               .text("platform", platform)
                               .text("app_version", kAppVersion)
                               .text("sync_status", "local_only")
                               .value();
  return send<RegisteredDevice>(HttpMethod::Post, "v1/devices", &body, &session_token, {}, abandoned);
}

CloudResult<json::Value> CloudClient::update_privacy(const SecretString& session_token,
                                                     std::string_view preference_key, bool enabled,
                                                     const std::atomic<bool>* abandoned) const {
  const json::Value body = Body().boolean(preference_key, enabled).value();
  return send<json::Value>(HttpMethod::Put, "v1/privacy/preferences", &body, &session_token, {}, abandoned);
}

CloudResult<account_analytics::Consent> CloudClient::account_analytics(const SecretString& session_token,
                                                                       const std::atomic<bool>* abandoned) const {
  return send<account_analytics::Consent>(HttpMethod::Get, "v1/privacy/analytics", nullptr, &session_token, {},
                                          abandoned);
}

CloudResult<account_analytics::Consent> CloudClient::update_account_analytics(
    const SecretString& session_token, bool enabled, std::optional<std::uint64_t> expected_revision,
    const std::atomic<bool>* abandoned) const {
  Body body;
  body.boolean("enabled", enabled);
  if (enabled) {
    // The null is sent on purpose: the service tells "no revision known" from a missing member.
    body.text("consent_version", "2");
    body.add("expected_revision",
             expected_revision ? json::Value::unsigned_number(*expected_revision) : json::Value::null());
  }
  const json::Value value = body.value();
  return send<account_analytics::Consent>(HttpMethod::Put, "v1/privacy/analytics", &value, &session_token, {},
                                          abandoned);
}

CloudResult<RecoveryEnvelope> CloudClient::recovery_envelope(const SecretString& session_token,
                                                             const std::atomic<bool>* abandoned) const {
  return send<RecoveryEnvelope>(HttpMethod::Get, "v1/recovery/sync-key", nullptr, &session_token, {}, abandoned);
}

CloudResult<PrivacyManifest> CloudClient::privacy_start(const json::Value& body, const SecretString& session_token,
                                                        std::string_view authorizing_device_id,
                                                        const SecretString& device_credential,
                                                        const std::atomic<bool>* abandoned) const {
  return privacy_request<PrivacyManifest>(HttpMethod::Post, "v1/privacy/dataset/start", &session_token,
                                          authorizing_device_id, device_credential, &body, nullptr, abandoned);
}

CloudResult<PrivacyManifest> CloudClient::privacy_manifest(const SecretString& session_token,
                                                           std::string_view authorizing_device_id,
                                                           const SecretString& device_credential,
                                                           const std::atomic<bool>* abandoned) const {
  return privacy_request<PrivacyManifest>(HttpMethod::Get, "v1/privacy/manifest", &session_token,
                                          authorizing_device_id, device_credential, nullptr, nullptr, abandoned);
}

CloudResult<PrivacyProvisionResponse> CloudClient::privacy_provision_receipt(const SecretString& session_token,
                                                                             std::string_view authorizing_device_id,
                                                                             const SecretString& device_credential,
                                                                             const std::atomic<bool>* abandoned) const {
  return privacy_request<PrivacyProvisionResponse>(HttpMethod::Get, "v1/privacy/dataset/provision", &session_token,
                                                   authorizing_device_id, device_credential, nullptr, nullptr,
                                                   abandoned);
}

CloudResult<PrivacyDeletionReceipt> CloudClient::privacy_delete(const SecretString& session_token,
                                                                std::string_view authorizing_device_id,
                                                                const SecretString& device_credential,
                                                                std::string_view instruction,
                                                                const std::atomic<bool>* abandoned) const {
  if (instruction.size() > kPrivacyDeleteInstructionLimit) {
    return std::unexpected(CloudError{std::string(kInvalidPrivacyOperationCode), std::nullopt});
  }
  const SecretString raw(instruction);
  return privacy_request<PrivacyDeletionReceipt>(HttpMethod::Post, "v1/privacy/deletions", &session_token,
                                                 authorizing_device_id, device_credential, nullptr, &raw, abandoned);
}

void CloudClient::cancel_rewrite(const SecretString& session_token, std::string_view request_id,
                                 const std::atomic<bool>* abandoned) const {
  if (!is_uuid_text(request_id)) return;
  // As given: the URL resolution alone encodes what a path cannot carry (the braces).
  const std::string path = "v1/rewrite/requests/" + std::string(request_id);
  // Best effort: the rewrite is already discarded locally, so its outcome changes nothing.
  (void)cleanup_request<json::Value>(HttpMethod::Delete, path, session_token, nullptr, abandoned);
}

}  // namespace zuv::app
