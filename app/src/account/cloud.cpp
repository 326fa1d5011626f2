#include "zuv/app/account/cloud.hpp"

#include <algorithm>

#include "zuv/base/env.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::expected<CloudClient, std::string> CloudClient::from_env() {
  const auto value = env_var("ZUV_CLOUD_BASE_URL");
  if (value && !is_valid_utf8(*value)) return std::unexpected(std::string(kCloudBaseUrlNotUtf8));
  return from_base_url(value ? std::string_view(*value) : kDefaultCloudBaseUrl);
}

std::expected<CloudClient, std::string> CloudClient::from_base_url(std::string_view url) {
  const std::string_view text = trim_white_space(url);
  const auto not_absolute = [] { return std::unexpected(std::string(kCloudBaseUrlNotAbsolute)); };

  // scheme ":" — a letter, then letters, digits, "+", "-" or ".".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return not_absolute();
  const char first = text.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return not_absolute();
  for (const char c : text.substr(0, colon)) {
    if (!is_scheme_char(c)) return not_absolute();
  }
  const std::string scheme = to_lower_ascii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (scheme != "https") {
    // Another scheme is still an absolute URL when something follows its colon.
    if (rest.empty()) return not_absolute();
    return std::unexpected(std::string(kCloudBaseUrlNotHttps));
  }

  // The authority follows the slashes; like a browser's URL parser, any number of slashes or
  // backslashes (also none) is taken, then path, query and fragment.
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of("/\\")));
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host_port.empty() || host_port.front() == ':') return not_absolute();
  for (const char c : host_port) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '<' || c == '>' || c == '^' || c == '|') {
      return not_absolute();
    }
  }
  // An empty user name without a password ("@" or ":@") carries no credentials.
  const std::string_view user_info = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
  if ((!user_info.empty() && user_info != ":") || tail.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(std::string(kCloudBaseUrlParts));
  }

  CloudClient client;
  client.base_url = scheme + "://" + to_lower_ascii(host_port);
  client.base_url += tail.empty() ? std::string_view("/") : tail;
  if (client.base_url.back() != '/') client.base_url += '/';
  return client;
}

}  // namespace zuv::app
