#include "zuv/app/cloud/client.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/env.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The validated base address, or the user's message.
std::expected<std::string, std::string> parse_base_url(std::string_view url) {
  const std::string_view text = trim_white_space(url);
  const auto not_absolute = [] { return std::unexpected(std::string(kCloudBaseUrlNotAbsolute)); };

  // scheme ":" — a letter, then letters, digits, "+", "-" or ".".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return not_absolute();
  if (!is_alpha(text.front())) return not_absolute();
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

  std::string base = scheme + "://" + to_lower_ascii(host_port);
  base += tail.empty() ? std::string_view("/") : tail;
  if (base.back() != '/') base += '/';
  return base;
}

constexpr char kHex[] = "0123456789ABCDEF";

void percent_encode(std::string& out, std::string_view text, std::string_view also) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || also.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower = to_lower_ascii(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

HttpHeader header(std::string_view name, std::string_view value) { return {std::string(name), SecretString(value)}; }

bool has_header(std::span<const HttpHeader> headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) {
    return to_lower_ascii(h.name) == to_lower_ascii(name);
  });
}

void write_sorted(json::Writer<SecretString>& w, const json::Value& v, bool& ok) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null: w.null(); return;
    case Kind::Bool: w.boolean(v.as_bool()); return;
    case Kind::Unsigned: w.number(v.as_unsigned()); return;
    case Kind::Signed: w.number(v.as_signed()); return;
    case Kind::Float:
      if (!std::isfinite(v.as_float())) ok = false;
      w.number(v.as_float());
      return;
    case Kind::String: w.string(v.as_string()); return;
    case Kind::Array:
      w.begin_array();
      for (const json::Value& item : v.items()) write_sorted(w, item, ok);
      w.end_array();
      return;
    case Kind::Object: {
      const auto members = v.members();
      std::vector<std::size_t> order(members.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Byte order of the names (std::string compares as unsigned char); equal names keep theirs.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
      w.begin_object();
      for (const std::size_t i : order) {
        w.key(members[i].key);
        write_sorted(w, members[i].value, ok);
      }
      w.end_object();
      return;
    }
  }
}

CloudError error(std::string_view code, std::optional<std::uint16_t> status = std::nullopt) {
  return CloudError{std::string(code), status};
}

// How one capped exchange ended: the outcome, the status once a head came, and whether it was
// stopped because the answer would pass the cap.
struct CappedExchange {
  HttpOutcome::Kind kind = HttpOutcome::Kind::NoHead;
  std::optional<std::uint16_t> status;
  bool too_large = false;
};

// Sends `built` and reads the answer into `body` within `cap`: stops at the head when the
// announced length passes the cap (no body byte read), and at the first chunk that would pass
// it (nothing of that chunk kept). The executors only differ in what they make of the outcome.
CappedExchange capped_exchange(const HttpClient& http, HttpMethod method, const BuiltRequest& built, std::size_t cap,
                               std::optional<std::chrono::milliseconds> deadline, ResponseBuffer& body,
                               const std::atomic<bool>* abandoned) {
  bool too_large = false;
  const HttpOutcome outcome = http.perform(HttpRequest{
      .method = method_name(method),
      .url = built.url,
      .headers = built.headers,
      .body = built.body ? &*built.body : nullptr,
      .deadline = deadline,
      .on_head =
          [&](const HttpHead& head) {
            too_large = head.announced_length && *head.announced_length > cap;
            return !too_large;
          },
      .on_body =
          [&](std::string_view chunk) {
            too_large = !body.append(chunk);
            return !too_large;
          },
      .abandoned = abandoned});
  return CappedExchange{outcome.kind,
                        outcome.head ? std::optional<std::uint16_t>(outcome.head->status) : std::nullopt,
                        too_large};
}

}  // namespace

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::optional<std::string> resolve_cloud_url(std::string_view base_url, std::string_view path) {
  // As a URL parser does: no C0 controls or spaces around the reference, no tabs or line
  // breaks inside it.
  while (!path.empty() && static_cast<unsigned char>(path.front()) <= 0x20) path.remove_prefix(1);
  while (!path.empty() && static_cast<unsigned char>(path.back()) <= 0x20) path.remove_suffix(1);
  std::string input;
  for (const char c : path) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  // A reference with a scheme or a host of its own would leave the base address's origin.
  const std::size_t first_delimiter = input.find_first_of("/\\?#");
  const std::size_t colon = input.find(':');
  if (colon != std::string::npos && colon < first_delimiter && colon > 0 && is_alpha(input.front()) &&
      std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return std::nullopt;
  }
  if (input.size() >= 2 && (input[0] == '/' || input[0] == '\\') && (input[1] == '/' || input[1] == '\\')) {
    return std::nullopt;
  }

  const std::size_t scheme_end = base_url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t path_start = base_url.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  const std::string_view origin = base_url.substr(0, path_start);
  const std::string_view base_path = base_url.substr(path_start);

  const std::string_view without_fragment = std::string_view(input).substr(0, input.find('#'));
  const std::size_t query_start = without_fragment.find('?');
  std::string reference_path(without_fragment.substr(0, query_start));
  std::replace(reference_path.begin(), reference_path.end(), '\\', '/');

  std::string resolved(origin);
  if (reference_path.empty()) {
    resolved += base_path;
  } else {
    std::vector<std::string> segments;
    if (reference_path.front() != '/') {
      // The base's directory: every segment of its path but the last (empty) one.
      std::string_view dir = base_path.substr(1);
      while (!dir.empty()) {
        const std::size_t slash = dir.find('/');
        if (slash == std::string_view::npos) break;
        segments.emplace_back(dir.substr(0, slash));
        dir.remove_prefix(slash + 1);
      }
    } else {
      reference_path.erase(0, 1);
    }
    std::string_view rest = reference_path;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      const bool last = slash == std::string_view::npos;
      if (is_double_dot(segment)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        percent_encode(encoded, segment, "\"<>`{}");
        segments.push_back(std::move(encoded));
      }
      if (last) break;
      rest.remove_prefix(slash + 1);
    }
    for (const auto& segment : segments) {
      resolved += '/';
      resolved += segment;
    }
    if (segments.empty()) resolved += '/';
  }
  if (query_start != std::string_view::npos) {
    resolved += '?';
    percent_encode(resolved, without_fragment.substr(query_start + 1), "\"<>'");
  }
  return resolved;
}

std::optional<SecretString> compact_sorted_json(const json::Value& value) {
  SecretString out;
  json::Writer<SecretString> writer(out);
  bool ok = true;
  write_sorted(writer, value, ok);
  if (!ok) return std::nullopt;
  return out;
}

std::expected<BuiltRequest, std::string_view> build_bounded_request(std::string_view base_url,
                                                                    const CloudRequest& request) {
  auto url = resolve_cloud_url(base_url, request.path);
  if (!url) return std::unexpected(kInvalidCloudUrlCode);
  BuiltRequest built{std::move(*url), {}, std::nullopt};
  built.headers.push_back(header("accept", "application/json"));
  if (request.bearer != nullptr) {
    SecretString value("Bearer ");
    value.append(request.bearer->view());
    built.headers.push_back(HttpHeader{"authorization", std::move(value)});
  }
  for (const HttpHeader& extra : request.extra_headers) built.headers.push_back(extra);
  if (request.raw_body != nullptr) {
    built.headers.push_back(header("content-type", "application/json"));
    built.body = *request.raw_body;
  } else if (request.json_body != nullptr) {
    auto body = compact_sorted_json(*request.json_body);
    if (!body) return std::unexpected(kNetworkUnavailableCode);  // a body that cannot be written
    if (!has_header(built.headers, "content-type")) built.headers.push_back(header("content-type", "application/json"));
    built.body = std::move(*body);
  }
  return built;
}

std::expected<BuiltRequest, std::string_view> build_cleanup_request(std::string_view base_url, HttpMethod,
                                                                    std::string_view path, const SecretString& bearer,
                                                                    const json::Value* json_body) {
  auto url = resolve_cloud_url(base_url, path);
  if (!url) return std::unexpected(kCleanupRequestUnavailableCode);
  BuiltRequest built{std::move(*url), {}, std::nullopt};
  SecretString authorization("Bearer ");
  authorization.append(bearer.view());
  built.headers.push_back(HttpHeader{"authorization", std::move(authorization)});
  built.headers.push_back(header("accept", "application/json"));
  if (json_body != nullptr) {
    auto body = compact_sorted_json(*json_body);
    if (!body) return std::unexpected(kCleanupRequestUnavailableCode);
    built.headers.push_back(header("content-type", "application/json"));
    built.body = std::move(*body);
  }
  return built;
}

bool ResponseBuffer::append(std::string_view chunk) {
  const std::size_t held = bytes_.size();
  // Saturating: held + chunk > cap, without the sum wrapping.
  if (chunk.size() > cap_ || held > cap_ - chunk.size()) return false;
  const std::size_t needed = held + chunk.size();
  if (needed > bytes_.capacity()) {
    // Doubling, but never past the cap: the buffer holds at most the cap.
    bytes_.reserve(std::min(cap_, std::max(needed, bytes_.capacity() * 2)));
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  return true;
}

void ResponseBuffer::wipe() noexcept {
  secure_zero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
  bytes_.shrink_to_fit();  // the allocator zeros the block again as it releases it
}

std::expected<CloudClient, std::string> CloudClient::from_env(HttpSettings settings) {
  const auto value = env_var("ZUV_CLOUD_BASE_URL");
  if (value && !is_valid_utf8(*value)) return std::unexpected(std::string(kCloudBaseUrlNotUtf8));
  return create(value ? std::string_view(*value) : kDefaultCloudBaseUrl, std::move(settings));
}

std::expected<CloudClient, std::string> CloudClient::from_base_url(std::string_view url) {
  return create(url, HttpSettings::defaults());
}

std::expected<CloudClient, std::string> CloudClient::create(std::string_view base_url, HttpSettings settings) {
  auto base = parse_base_url(base_url);
  if (!base) return std::unexpected(std::move(base.error()));
  auto http = HttpClient::create(std::move(settings));
  if (!http) return std::unexpected(std::move(http.error()));
  CloudClient client;
  client.base_url = std::move(*base);
  client.http_client = std::move(*http);
  return client;
}

CloudClient CloudClient::with_privacy_write(std::string_view authorizing_device_id, std::string_view device_credential,
                                            std::string_view privacy_epoch, std::uint64_t privacy_revision) const {
  CloudClient copy = clone();
  copy.privacy_write = PrivacyWriteContext{std::string(authorizing_device_id), SecretString(device_credential),
                                           std::string(privacy_epoch), std::to_string(privacy_revision)};
  return copy;
}

std::vector<HttpHeader> CloudClient::privacy_headers(std::string_view authorizing_device_id,
                                                     const SecretString& device_credential) {
  std::vector<HttpHeader> headers;
  headers.push_back(header(kAuthorizingDeviceIdHeader, authorizing_device_id));
  headers.push_back(HttpHeader{std::string(kDeviceCredentialHeader), device_credential});
  return headers;
}

CloudError CloudClient::privacy_replacement(CloudError failure) {
  if (!failure.status) return failure;
  const std::uint16_t status = *failure.status;
  if ((status == 404 && failure.code != kPrivacyProvisionReceiptMissingCode) || status == 405 || status == 501) {
    failure.code = std::string(kPrivacyServerUpgradeRequiredCode);
  }
  return failure;
}

CloudResult<CloudAnswer> CloudClient::bounded_exchange(const CloudRequest& request, std::size_t cap,
                                                       const std::atomic<bool>* abandoned) const {
  auto built = build_bounded_request(base_url, request);
  if (!built) return std::unexpected(error(built.error()));

  CloudAnswer answer{0, ResponseBuffer(cap)};
  const CappedExchange exchange =
      capped_exchange(*http_client, request.method, *built, cap, std::nullopt, answer.body, abandoned);
  using Kind = HttpOutcome::Kind;
  const std::optional<std::uint16_t> status = exchange.status;
  switch (exchange.kind) {
    case Kind::Complete: break;
    case Kind::InvalidRequest:
    case Kind::NoHead: answer.body.wipe(); return std::unexpected(error(kNetworkUnavailableCode));
    case Kind::Abandoned: answer.body.wipe(); return std::unexpected(error(kCloudRequestAbandonedCode, status));
    case Kind::StoppedAtHead:
    case Kind::StoppedInBody:
      answer.body.wipe();
      return std::unexpected(error(exchange.too_large ? kCloudResponseTooLargeCode : kInvalidCloudResponseCode, status));
    case Kind::BodyFailed: answer.body.wipe(); return std::unexpected(error(kInvalidCloudResponseCode, status));
  }
  answer.status = *status;
  if (answer.status >= 200 && answer.status <= 299) return answer;
  auto envelope = ErrorEnvelope::read(answer.body.view());
  answer.body.wipe();
  if (!envelope) return std::unexpected(error(kCloudRequestFailedCode, status));
  return std::unexpected(CloudError{std::move(envelope->error), status});
}

CloudResult<CloudAnswer> CloudClient::cleanup_exchange(HttpMethod method, std::string_view path,
                                                       const SecretString& bearer, const json::Value* json_body,
                                                       const std::atomic<bool>* abandoned) const {
  auto built = build_cleanup_request(base_url, method, path, bearer, json_body);
  if (!built) return std::unexpected(error(built.error()));

  CloudAnswer answer{0, ResponseBuffer(kCleanupResponseCap)};
  const CappedExchange exchange = capped_exchange(*http_client, method, *built, kCleanupResponseCap,
                                                  http_client->settings().cleanup_timeout, answer.body, abandoned);
  using Kind = HttpOutcome::Kind;
  const std::optional<std::uint16_t> status = exchange.status;
  // The buffer is wiped on every path that does not hand it on.
  switch (exchange.kind) {
    case Kind::Complete: break;
    case Kind::Abandoned: answer.body.wipe(); return std::unexpected(error(kCloudRequestAbandonedCode));
    case Kind::StoppedAtHead:
    case Kind::StoppedInBody:
      answer.body.wipe();
      if (exchange.too_large) return std::unexpected(error(kCleanupInvalidResponseCode, status));
      return std::unexpected(error(kCleanupRequestUnavailableCode));
    case Kind::InvalidRequest:
    case Kind::NoHead:
    case Kind::BodyFailed: answer.body.wipe(); return std::unexpected(error(kCleanupRequestUnavailableCode));
  }
  answer.status = *status;
  if (answer.status >= 200 && answer.status <= 299) return answer;
  answer.body.wipe();  // read within the cap, never decoded
  switch (answer.status) {
    case 401: return std::unexpected(error(kCleanupAuthRequiredCode, status));
    case 409: return std::unexpected(error(kCleanupConsentChangedCode, status));
    case 429: return std::unexpected(error(kCleanupRateLimitedCode, status));
    default: return std::unexpected(error(kCleanupRequestUnavailableCode, status));
  }
}

CommandResult<CloudClient> configured_cloud(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (!guard->cloud) return command_failure(kCloudUnavailableCode, kCloudUnavailableMessage);
  return guard->cloud->clone();
}

}  // namespace zuv::app
