// The Zuv Cloud client as the application state holds it. This build only configures the client
// from the environment; the endpoint wrappers arrive with the account and sync code.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::app {

inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.zuv.app/";
inline constexpr std::string_view kCloudBaseUrlNotHttps = "ZUV_CLOUD_BASE_URL must be an https URL";
inline constexpr std::string_view kCloudBaseUrlParts =
    "ZUV_CLOUD_BASE_URL cannot contain credentials, a query, or a fragment";

// Who is writing privacy data through the client (the signed-in account's device).
struct PrivacyWriteContext {
  std::string account_id;
  std::string device_id;
};

// The cloud client. Copied out of the state, with its privacy write context, for every task.
struct CloudClient {
  std::string base_url;  // always ends with "/"
  std::optional<PrivacyWriteContext> privacy;

  // The client for ZUV_CLOUD_BASE_URL, or the built-in base address when the variable is unset.
  // Fails with a message for the user: kCloudBaseUrlNotHttps when the value is not an https URL
  // with a host, kCloudBaseUrlParts when it carries user information, a query or a fragment.
  static std::expected<CloudClient, std::string> from_env();
  // The same rule on a given value.
  static std::expected<CloudClient, std::string> from_base_url(std::string_view url);
};

}  // namespace zuv::app
