// The Zuv Cloud client as the application state holds it. This build only configures the client
// from the environment; the endpoint wrappers arrive with the account and sync code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::app {

inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.zuv.app/";
inline constexpr std::string_view kCloudBaseUrlNotUtf8 = "ZUV_CLOUD_BASE_URL is not valid UTF-8";
inline constexpr std::string_view kCloudBaseUrlNotAbsolute = "ZUV_CLOUD_BASE_URL must be a valid absolute URL";
inline constexpr std::string_view kCloudBaseUrlNotHttps = "ZUV_CLOUD_BASE_URL must use HTTPS";
inline constexpr std::string_view kCloudBaseUrlParts =
    "ZUV_CLOUD_BASE_URL cannot contain credentials, a query, or a fragment";

// Who is writing privacy data through the client (the signed-in account's device).
struct PrivacyWriteContext {
  std::string account_id;
  std::string device_id;
};

// A speech-model release: what the cloud's release endpoint answers, or the pinned profile's
// release in its place.
struct CloudRelease {
  std::string version;
  std::string artifact_url;
  std::uint64_t artifact_size_bytes = 0;
  std::string artifact_sha256;
  std::optional<std::string> signature;
  bool mandatory = false;
  std::optional<std::string> model_id;
  std::optional<std::string> engine;
  std::optional<std::string> language;

  friend bool operator==(const CloudRelease&, const CloudRelease&) = default;
};

// The cloud client. Copied out of the state, with its privacy write context, for every task.
struct CloudClient {
  std::string base_url;  // always ends with "/"
  std::optional<PrivacyWriteContext> privacy;

  // The client for ZUV_CLOUD_BASE_URL, or the built-in base address when the variable is unset
  // (an empty value is not replaced by it). Fails with a message for the user: kCloudBaseUrlNotUtf8,
  // then as from_base_url.
  static std::expected<CloudClient, std::string> from_env();
  // The same rule on a given value, trimmed of white space: kCloudBaseUrlNotAbsolute when it is
  // not an absolute URL with a host, kCloudBaseUrlNotHttps when its scheme (in any case) is not
  // https, kCloudBaseUrlParts when it carries user information or a query or fragment (also an
  // empty one). The scheme and host are lower-cased and the path gains a trailing "/".
  static std::expected<CloudClient, std::string> from_base_url(std::string_view url);
};

}  // namespace zuv::app
