// The Zuv Cloud client: one value built at start-up and kept in the application state, copied
// out for every call so that no call holds the state lock while it waits on the network. Every
// copy shares the one HTTP client and its connection pool (http.hpp).
//
// Three executors own everything between a request's description and its typed result:
// - send: any method, an optional JSON body, bearer token and extra headers; answers up to 1 MiB;
// - privacy_request: send plus the two device headers and an optional pre-serialised body,
//   answers up to 32 MiB, and 404 (but for "privacy_provision_receipt_missing"), 405 and 501
//   read as "the server must be upgraded";
// - cleanup_request: the clean-up and rewrite requests, with their own deadline, answers up to
//   64 KiB and only the clean-up codes.
// None retries, follows a redirect or shows the service's text. Every response body, request
// body and header value lives in wiping buffers and is wiped on every path (also when the
// caller abandons the request); libcurl's own send buffer and the TLS records are out of reach.
//
// The executors block the calling task's thread. A caller that no longer wants the answer sets
// its abandon flag: the request ends within about a second with kCloudRequestAbandonedCode,
// which nobody shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/app/cloud/envelope.hpp"
#include "zuv/app/cloud/http.hpp"
#include "zuv/app/observability/diagnostic_share.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppState;

// The answers of the endpoint wrappers below; endpoints.hpp brings their definitions.
struct CloudAccount;
struct CloudDeviceKey;
struct RegisteredDevice;
struct RecoveryEnvelope;
struct PrivacyManifest;
struct PrivacyProvisionResponse;
struct PrivacyDeletionReceipt;
struct CloudRelease;
struct CloudHydration;
namespace account_analytics {
struct Consent;
}

inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.zuv.app/";
inline constexpr std::string_view kCloudBaseUrlNotUtf8 = "ZUV_CLOUD_BASE_URL is not valid UTF-8";
inline constexpr std::string_view kCloudBaseUrlNotAbsolute = "ZUV_CLOUD_BASE_URL must be a valid absolute URL";
inline constexpr std::string_view kCloudBaseUrlNotHttps = "ZUV_CLOUD_BASE_URL must use HTTPS";
inline constexpr std::string_view kCloudBaseUrlParts =
    "ZUV_CLOUD_BASE_URL cannot contain credentials, a query, or a fragment";

inline constexpr std::string_view kCloudUnavailableCode = "cloud_unavailable";
inline constexpr std::string_view kCloudUnavailableMessage = "Zuv Cloud is not configured. Please contact support.";

// The executors' own codes.
inline constexpr std::string_view kInvalidCloudUrlCode = "invalid_cloud_url";
inline constexpr std::string_view kNetworkUnavailableCode = "network_unavailable";
inline constexpr std::string_view kCloudResponseTooLargeCode = "cloud_response_too_large";
inline constexpr std::string_view kInvalidCloudResponseCode = "invalid_cloud_response";
inline constexpr std::string_view kCloudRequestFailedCode = "cloud_request_failed";
inline constexpr std::string_view kPrivacyServerUpgradeRequiredCode = "privacy_server_upgrade_required";
inline constexpr std::string_view kPrivacyProvisionReceiptMissingCode = "privacy_provision_receipt_missing";
inline constexpr std::string_view kCleanupRequestUnavailableCode = "cleanup_unavailable";
inline constexpr std::string_view kCleanupInvalidResponseCode = "cleanup_invalid_response";
inline constexpr std::string_view kCleanupAuthRequiredCode = "cleanup_auth_required";
inline constexpr std::string_view kCleanupConsentChangedCode = "cleanup_consent_changed";
inline constexpr std::string_view kCleanupRateLimitedCode = "cleanup_rate_limited";
inline constexpr std::string_view kCloudRequestAbandonedCode = "cloud_request_abandoned";

inline constexpr std::size_t kSendResponseCap = 1'048'576;
inline constexpr std::size_t kPrivacyResponseCap = 33'554'432;
inline constexpr std::size_t kCleanupResponseCap = 65'536;

// The one failure the endpoint wrappers make themselves: a deletion instruction over the limit.
inline constexpr std::string_view kInvalidPrivacyOperationCode = "invalid_privacy_operation";
inline constexpr std::size_t kPrivacyDeleteInstructionLimit = 8192;

inline constexpr std::string_view kAuthorizingDeviceIdHeader = "x-zuv-authorizing-device-id";
inline constexpr std::string_view kDeviceCredentialHeader = "x-zuv-device-credential";

// The failure of every cloud call: the service's code or one of the executors', and the HTTP
// status when an answer head came.
struct CloudError {
  std::string code;
  std::optional<std::uint16_t> status;

  friend bool operator==(const CloudError&, const CloudError&) = default;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

enum class HttpMethod { Get, Post, Put, Delete };
std::string_view method_name(HttpMethod method);

// Who authorises one device-authenticated privacy write: sent by the personalisation upload as
// "x-zuv-authorizing-device-id", "x-zuv-device-credential", "x-zuv-privacy-epoch" and
// "x-zuv-privacy-revision". The credential is wiped when the context is dropped.
struct PrivacyWriteContext {
  std::string authorizing_device_id;
  SecretString device_credential;
  std::string privacy_epoch;
  std::string privacy_revision;  // decimal, no sign, no leading zeros
};

// What a caller asks of the bounded send.
struct CloudRequest {
  HttpMethod method = HttpMethod::Get;
  // Relative to the base address, without a leading "/", optionally with a query.
  std::string_view path;
  const json::Value* json_body = nullptr;
  // Already JSON, sent byte for byte; wins over json_body.
  const SecretString* raw_body = nullptr;
  const SecretString* bearer = nullptr;
  std::span<const HttpHeader> extra_headers = {};
};

// The request as it goes out: URL, headers in their order, body.
struct BuiltRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<SecretString> body;
};

// `path` resolved against `base_url` as a relative reference (URL Standard): appended to the base
// path, dot segments applied, the characters of the path (and query) percent-encode sets
// encoded, a query kept with its path, a fragment dropped. nullopt for a reference that names a
// scheme or a host of its own: a cloud request never leaves the base address's origin.
std::optional<std::string> resolve_cloud_url(std::string_view base_url, std::string_view path);

// Compact JSON with the members of every object in ascending byte order of their names; nullopt
// when the value cannot be written (a number that is not finite).
std::optional<SecretString> compact_sorted_json(const json::Value& value);

// The bounded send's request: accept, authorization, the extra headers in order, then the body
// (the raw text with content-type, or the JSON text with content-type unless the extra headers
// have one). nullopt: kInvalidCloudUrlCode; a JSON body that cannot be written is reported by
// `unserialisable`.
std::expected<BuiltRequest, std::string_view> build_bounded_request(std::string_view base_url,
                                                                    const CloudRequest& request);
// The clean-up request: authorization, accept, then the JSON body with its content type.
std::expected<BuiltRequest, std::string_view> build_cleanup_request(std::string_view base_url, HttpMethod method,
                                                                    std::string_view path, const SecretString& bearer,
                                                                    const json::Value* json_body);

// A whole answer body read within a cap, in a wiping buffer that grows with the chunks and never
// beyond the cap.
class ResponseBuffer {
 public:
  explicit ResponseBuffer(std::size_t cap) : cap_(cap) {}
  // False (and nothing appended) when the bytes held plus `chunk` would pass the cap.
  bool append(std::string_view chunk);
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t capacity() const { return bytes_.capacity(); }
  // Zeros every byte, spare capacity included, and releases the memory.
  void wipe() noexcept;

 private:
  std::size_t cap_;
  std::vector<char, ZeroingAllocator<char>> bytes_;
};

// A 2xx answer read whole.
struct CloudAnswer {
  std::uint16_t status = 0;
  ResponseBuffer body{0};
};

class CloudClient {
 public:
  std::string base_url;  // absolute https, path ending in "/"
  std::optional<PrivacyWriteContext> privacy_write;
  std::shared_ptr<const HttpClient> http_client;

  // The client for ZUV_CLOUD_BASE_URL, or the built-in base address when the variable is unset
  // (an empty value is not replaced by it), with the given HTTP settings. Fails with a message
  // for the user: kCloudBaseUrlNotUtf8, then as from_base_url, then kHttpClientBuildFailed.
  static std::expected<CloudClient, std::string> from_env(HttpSettings settings = HttpSettings::defaults());
  // The same rule on a given value, trimmed of white space: kCloudBaseUrlNotAbsolute when it is
  // not an absolute URL with a host, kCloudBaseUrlNotHttps when its scheme (in any case) is not
  // https, kCloudBaseUrlParts when it carries user information or a query or fragment (also an
  // empty one). The scheme and host are lower-cased and the path gains a trailing "/".
  static std::expected<CloudClient, std::string> from_base_url(std::string_view url);
  // A client for `base_url` (validated as from_base_url) with its own HTTP settings: tests bring
  // a trust anchor and shorter time-outs here.
  static std::expected<CloudClient, std::string> create(std::string_view base_url, HttpSettings settings);

  // A copy for one caller: its own base address and context (the credential in a new wiping
  // buffer), the same HTTP client. Sends nothing, cannot fail.
  CloudClient clone() const { return *this; }
  // A copy whose privacy_write holds these values (any earlier context replaced), the revision
  // as decimal text.
  CloudClient with_privacy_write(std::string_view authorizing_device_id, std::string_view device_credential,
                                 std::string_view privacy_epoch, std::uint64_t privacy_revision) const;

  template <class T>
  CloudResult<T> send(HttpMethod method, std::string_view path, const json::Value* json_body,
                      const SecretString* bearer, std::span<const HttpHeader> extra_headers = {},
                      const std::atomic<bool>* abandoned = nullptr) const {
    return send_bounded<T>(CloudRequest{method, path, json_body, nullptr, bearer, extra_headers}, kSendResponseCap,
                           abandoned);
  }

  template <class T>
  CloudResult<T> privacy_request(HttpMethod method, std::string_view path, const SecretString* bearer,
                                 std::string_view authorizing_device_id, const SecretString& device_credential,
                                 const json::Value* json_body, const SecretString* raw_body,
                                 const std::atomic<bool>* abandoned = nullptr) const {
    const std::vector<HttpHeader> device_headers = privacy_headers(authorizing_device_id, device_credential);
    auto result = send_bounded<T>(CloudRequest{method, path, json_body, raw_body, bearer, device_headers},
                                  kPrivacyResponseCap, abandoned);
    if (!result) return std::unexpected(privacy_replacement(std::move(result.error())));
    return result;
  }

  template <class T>
  CloudResult<T> cleanup_request(HttpMethod method, std::string_view path, const SecretString& bearer,
                                 const json::Value* json_body, const std::atomic<bool>* abandoned = nullptr) const {
    auto answer = cleanup_exchange(method, path, bearer, json_body, abandoned);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto envelope = ApiEnvelope<T>::read(answer->body.view());
    answer->body.wipe();
    if (!envelope) return std::unexpected(CloudError{std::string(kCleanupInvalidResponseCode), answer->status});
    return std::move(envelope->data);
  }

  // The shared path of send and privacy_request.
  template <class T>
  CloudResult<T> send_bounded(const CloudRequest& request, std::size_t cap,
                              const std::atomic<bool>* abandoned = nullptr) const {
    auto answer = bounded_exchange(request, cap, abandoned);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto envelope = ApiEnvelope<T>::read(answer->body.view());
    answer->body.wipe();
    if (!envelope) return std::unexpected(CloudError{std::string(kInvalidCloudResponseCode), answer->status});
    return std::move(envelope->data);
  }

  // ----- endpoint wrappers (endpoints.hpp) -------------------------------------------------
  // One call per endpoint of the service that several services share: each builds its request
  // and returns its executor's result unchanged. Tokens, passwords and credentials are only
  // borrowed for the request. Every wrapper takes the caller's abandon flag last.

  // GET v1/devices/{id}/e2ee-key. The id goes in as one path segment, every byte but ASCII
  // letters, digits, "-", ".", "_" and "~" percent-encoded; an id that is empty or a dot segment
  // (".", "..", also percent-encoded) would name another path and fails kInvalidCloudUrlCode
  // with nothing sent. 404 "device_key_not_found" means the device has published no key.
  CloudResult<CloudDeviceKey> device_key(const SecretString& session_token, std::string_view device_id,
                                         const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/auth/verify {"token"}: no authorization, the one-time token is the proof.
  CloudResult<CloudAccount> verify_email(const SecretString& verification_token,
                                         const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/auth/password/reset {"password","token"}: no authorization either.
  CloudResult<json::Value> reset_password(const SecretString& reset_token, const SecretString& new_password,
                                          const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/auth/email/change/cancel {"challenge_id"}.
  CloudResult<json::Value> cancel_email_change(const SecretString& session_token, std::string_view challenge_id,
                                               const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/auth/logout with the body {} (never an empty body).
  CloudResult<json::Value> logout(const SecretString& session_token,
                                  const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/devices {"app_version","id","os","platform","sync_status":"local_only"}, "os" and
  // "platform" both the platform name, the version this build's.
  CloudResult<RegisteredDevice> register_device(const SecretString& session_token, std::string_view device_id,
                                                std::string_view platform,
                                                const std::atomic<bool>* abandoned = nullptr) const;
  // PUT v1/privacy/preferences {key: on}; the keys in use are "analytics",
  // "product_improvement" and "marketing".
  CloudResult<json::Value> update_privacy(const SecretString& session_token, std::string_view preference_key,
                                          bool enabled, const std::atomic<bool>* abandoned = nullptr) const;
  // GET v1/privacy/analytics.
  CloudResult<account_analytics::Consent> account_analytics(const SecretString& session_token,
                                                            const std::atomic<bool>* abandoned = nullptr) const;
  // PUT v1/privacy/analytics: on sends {"consent_version":"2","enabled":true,
  // "expected_revision":R or null}; off sends {"enabled":false} alone, whatever the revision.
  CloudResult<account_analytics::Consent> update_account_analytics(
      const SecretString& session_token, bool enabled, std::optional<std::uint64_t> expected_revision,
      const std::atomic<bool>* abandoned = nullptr) const;
  // GET v1/recovery/sync-key.
  CloudResult<RecoveryEnvelope> recovery_envelope(const SecretString& session_token,
                                                  const std::atomic<bool>* abandoned = nullptr) const;
  // The device-authenticated privacy calls, through privacy_request (its cap and its upgrade
  // codes; 404 "privacy_provision_receipt_missing" passes through as the absence of a receipt).
  // POST v1/privacy/dataset/start with the caller's body unchanged.
  CloudResult<PrivacyManifest> privacy_start(const json::Value& body, const SecretString& session_token,
                                             std::string_view authorizing_device_id,
                                             const SecretString& device_credential,
                                             const std::atomic<bool>* abandoned = nullptr) const;
  // GET v1/privacy/manifest.
  CloudResult<PrivacyManifest> privacy_manifest(const SecretString& session_token,
                                                std::string_view authorizing_device_id,
                                                const SecretString& device_credential,
                                                const std::atomic<bool>* abandoned = nullptr) const;
  // GET v1/privacy/dataset/provision.
  CloudResult<PrivacyProvisionResponse> privacy_provision_receipt(const SecretString& session_token,
                                                                  std::string_view authorizing_device_id,
                                                                  const SecretString& device_credential,
                                                                  const std::atomic<bool>* abandoned = nullptr) const;
  // POST v1/privacy/deletions with the signed instruction byte for byte. An instruction over
  // kPrivacyDeleteInstructionLimit bytes fails kInvalidPrivacyOperationCode, no status, unsent.
  CloudResult<PrivacyDeletionReceipt> privacy_delete(const SecretString& session_token,
                                                     std::string_view authorizing_device_id,
                                                     const SecretString& device_credential,
                                                     std::string_view instruction,
                                                     const std::atomic<bool>* abandoned = nullptr) const;
  // DELETE v1/rewrite/requests/{id} through cleanup_request, best effort: an id that is not a
  // UUID (32 digits, hyphenated, braced, or after "urn:uuid:" in any case) sends nothing; a
  // valid one goes into the path exactly as given; the answer, success or failure, is dropped.
  void cancel_rewrite(const SecretString& session_token, std::string_view request_id,
                      const std::atomic<bool>* abandoned = nullptr) const;

  // ----- account hydration (zuv/app/account/hydration.hpp) ---------------------------------
  // The signed-in account's cloud-side state, strictly one request at a time, each with the
  // session's bearer token through send: GET v1/privacy/preferences (kept as any JSON value),
  // GET v1/devices, this device's key, then the key of every other device among the first
  // kHydrationKeyedDevices entries of the list. 404 "device_key_not_found" (both must hold)
  // means "no key"; any other failure ends the run with that error.
  CloudResult<CloudHydration> hydrate(const SecretString& session_token, std::string_view device_id,
                                      const std::atomic<bool>* abandoned = nullptr) const;

  // ----- speech-model releases (zuv/app/models/model_release.hpp) ---------------------------
  // GET v1/releases/{kind} through the bounded send (1 MiB): none for 204 and for 404
  // "release_not_found". A kind other than "model" or "app" fails "invalid_release_kind" with
  // nothing sent.
  CloudResult<std::optional<CloudRelease>> current_release(const SecretString& session_token, std::string_view kind,
                                                           const std::atomic<bool>* abandoned = nullptr) const;
  // Streams the release's artifact into the existing file `destination` from its first byte
  // (never created or truncated here), calling `progress` (bytes so far, artifact size) after
  // each piece, within `time_limit` for the whole exchange. See model_release.hpp for the rules
  // and codes.
  CloudResult<void> download_release(const CloudRelease& release, const std::filesystem::path& destination,
                                     const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                     const std::atomic<bool>* abandoned = nullptr,
                                     std::chrono::milliseconds time_limit = std::chrono::milliseconds(1'800'000)) const;

  // One exchange of the caller's own on the shared pool and settings (model downloads, the
  // insertion diagnostic upload): an absolute URL, the body streamed to the caller's sink, its
  // own deadline, the status and announced length seen at the head.
  HttpOutcome raw_request(const HttpRequest& request) const { return http_client->perform(request); }

  // POST v1/diagnostics/insertion: the report as compact JSON with the session's bearer token,
  // sent directly on the HTTP client under the settings' diagnostic_timeout for the whole
  // request. Only 200 is an answer, and its receipt (read into at most 1024 bytes; a larger
  // declared length is refused before any body byte) must confirm this report. 401, 403/404,
  // 409 and 429 give their own kinds; anything else that fails is Unavailable, a receipt that
  // does not confirm Unconfirmed.
  diagnostic_share::UploadOutcome share_insertion_diagnostic(const SecretString& session_token,
                                                             const diagnostic_share::Report& report) const;

  // The bounded send up to the body: a 2xx answer read whole within `cap`, or the failure with
  // its code (the service's, from the failure envelope, or the executors' own).
  CloudResult<CloudAnswer> bounded_exchange(const CloudRequest& request, std::size_t cap,
                                            const std::atomic<bool>* abandoned) const;
  CloudResult<CloudAnswer> cleanup_exchange(HttpMethod method, std::string_view path, const SecretString& bearer,
                                            const json::Value* json_body, const std::atomic<bool>* abandoned) const;

  static std::vector<HttpHeader> privacy_headers(std::string_view authorizing_device_id,
                                                 const SecretString& device_credential);
  // 404 (but for kPrivacyProvisionReceiptMissingCode), 405 and 501 become
  // kPrivacyServerUpgradeRequiredCode with their status; anything else is unchanged.
  static CloudError privacy_replacement(CloudError error);
};

// `id` as one path segment: every byte but ASCII letters, digits, "-", ".", "_" and "~"
// percent-encoded. nullopt for an id that would name another path: empty, or a dot segment
// (".", "..", also percent-encoded in any case). Every identifier that goes into a request path
// (a device's, a transfer's) passes through here.
std::optional<std::string> cloud_path_segment(std::string_view id);

// A copy of the state's client, taken under the state lock and released before returning:
// `state_unavailable` when the lock is poisoned, `cloud_unavailable` when start-up made no client.
CommandResult<CloudClient> configured_cloud(AppState& state);

}  // namespace zuv::app
