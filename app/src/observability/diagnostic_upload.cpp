// CloudClient::share_insertion_diagnostic: the one request of the diagnostic share, sent on the
// HTTP client directly so that it keeps its own deadline and its own 1024-byte receipt cap.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/observability/diagnostic_share_commands.hpp"

namespace zuv::app {
namespace {

using diagnostic_share::FailureKind;
using diagnostic_share::Receipt;
using diagnostic_share::UploadOutcome;

// The receipt is read into at most this many bytes; a body that would reach one more is refused.
constexpr std::size_t kReceiptCap = 1024;

FailureKind status_failure(std::uint16_t status) {
  switch (status) {
    case 401: return FailureKind::AuthRequired;
    case 403:
    case 404: return FailureKind::DeviceUnavailable;
    case 409: return FailureKind::Conflict;
    case 429: return FailureKind::RateLimited;
    default: return FailureKind::Unavailable;
  }
}

}  // namespace

UploadOutcome CloudClient::share_insertion_diagnostic(const SecretString& session_token,
                                                      const diagnostic_share::Report& report) const {
  const auto url = resolve_cloud_url(base_url, diagnostic_share_commands::kUploadPath);
  if (!url || !http_client) return std::unexpected(FailureKind::Unavailable);

  SecretString authorization("Bearer ");
  authorization.append(session_token.view());
  std::vector<HttpHeader> headers;
  headers.push_back(HttpHeader{"authorization", std::move(authorization)});
  headers.push_back(HttpHeader{"accept", SecretString("application/json")});
  headers.push_back(HttpHeader{"content-type", SecretString("application/json")});
  const SecretString body(report.body());

  ResponseBuffer receipt(kReceiptCap);
  bool oversized = false;
  const HttpOutcome outcome = http_client->perform(HttpRequest{
      .method = "POST",
      .url = *url,
      .headers = headers,
      .body = &body,
      .deadline = http_client->settings().diagnostic_timeout,
      .on_head =
          [&](const HttpHead& head) {
            // Only a 200 answer's body is of any use, and only when it can fit.
            if (head.status != 200) return false;
            if (head.announced_length && *head.announced_length > kReceiptCap) {
              oversized = true;
              return false;
            }
            return true;
          },
      .on_body =
          [&](std::string_view chunk) {
            if (receipt.append(chunk)) return true;
            oversized = true;
            return false;
          },
  });

  UploadOutcome result;
  if (!outcome.head) {
    result = std::unexpected(FailureKind::Unavailable);
  } else if (outcome.head->status != 200) {
    result = std::unexpected(status_failure(outcome.head->status));
  } else if (oversized) {
    result = std::unexpected(FailureKind::Unconfirmed);
  } else if (outcome.kind != HttpOutcome::Kind::Complete) {
    result = std::unexpected(FailureKind::Unavailable);
  } else {
    const auto read = Receipt::read(receipt.view());
    if (!read || !read->confirms(report)) result = std::unexpected(FailureKind::Unconfirmed);
  }
  receipt.wipe();
  return result;
}

}  // namespace zuv::app
