#include "zuv/app/cloud.hpp"

#include "zuv/env.hpp"

namespace zuv::app {

std::expected<CloudClient, std::string> CloudClient::from_env() {
  const auto value = env_var("ZUV_CLOUD_BASE_URL");
  return from_base_url(value ? std::string_view(*value) : kDefaultCloudBaseUrl);
}

std::expected<CloudClient, std::string> CloudClient::from_base_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme) {
    return std::unexpected(std::string(kCloudBaseUrlNotHttps));
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.front() == ':') return std::unexpected(std::string(kCloudBaseUrlNotHttps));
  if (authority.find('@') != std::string_view::npos || url.find('?') != std::string_view::npos ||
      url.find('#') != std::string_view::npos) {
    return std::unexpected(std::string(kCloudBaseUrlParts));
  }
  CloudClient client;
  client.base_url = std::string(url);
  if (client.base_url.back() != '/') client.base_url += '/';
  return client;
}

}  // namespace zuv::app
