// The one HTTPS client of the process, on libcurl. Every copy of the cloud client holds it
// through a shared pointer, and with it one connection pool: a CURLSH share of connections, TLS
// sessions and name lookups, guarded by lock callbacks so that requests on any number of threads
// use it at once. Each request is an easy handle of its own on the calling thread.
//
// Settings: 10 s to connect, 30 s for the whole exchange, and 30 s without a byte as the read
// time-out (libcurl has no time-out per read: it is the low-speed rule "under 1 byte in 30 s",
// whole seconds). Redirects are never followed; the user agent is "ZuvDesktop/0.1.21"; no
// Accept-Encoding is offered; "Expect:" is sent empty, so bodies over 1 KiB go out at once
// instead of waiting for "100 Continue". Proxies are libcurl's environment (https_proxy,
// no_proxy); the desktop's own proxy settings are not read. Trust is the system store, nothing
// added: only tests hand a trust anchor of their own, through HttpSettings, never through the
// environment or a setting.
//
// Secrets: request headers and bodies are read from the caller's wiping buffers without a copy
// of ours (the body goes by pointer), and each header line libcurl copied into its list is
// zeroed before the list is freed. What stays out of our reach: libcurl's own send buffer and
// OpenSSL's TLS records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/secret.hpp"

namespace zuv::app {

inline constexpr std::string_view kCloudUserAgent = "ZuvDesktop/0.1.21";
inline constexpr std::string_view kHttpClientBuildFailed = "could not build Zuv Cloud client: {}";

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange, from sending to the last body byte, for requests without a deadline of
  // their own.
  std::chrono::milliseconds request_timeout{30'000};
  // No byte for this long ends the exchange (rounded up to whole seconds, at least 1).
  std::chrono::milliseconds read_timeout{30'000};
  // The clean-up and rewrite requests' own deadline.
  std::chrono::milliseconds cleanup_timeout{14'000};
  // The insertion diagnostic upload's own deadline, for the whole request.
  std::chrono::milliseconds diagnostic_timeout{12'000};
  // Tests only: the one certificate authority trusted instead of the system store (PEM).
  std::optional<std::string> trust_anchor_pem;
  // Tests only: hosts that never go through a proxy, in place of the environment's no_proxy
  // (loopback servers under a CI that sets https_proxy).
  std::optional<std::string> no_proxy;

  static HttpSettings defaults() { return {}; }
};

// One request header; the value may be a credential, so it lives in a wiping buffer.
struct HttpHeader {
  std::string name;
  SecretString value;
};

// What the response head told: the status and the announced body length (none when the answer
// is chunked or says nothing).
struct HttpHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced_length;
};

// One exchange on the shared pool. The caller owns everything the request points to until
// perform returns.
struct HttpRequest {
  std::string_view method;  // "GET", "POST", "PUT", "DELETE" …
  std::string_view url;     // absolute and already encoded
  std::span<const HttpHeader> headers = {};
  // The body, sent as it is, or none (then no Content-Type either).
  const SecretString* body = nullptr;
  // Replaces the client's whole-exchange time-out for this request.
  std::optional<std::chrono::milliseconds> deadline = std::nullopt;
  // Called once when the head is complete; false stops the exchange before any body byte.
  std::function<bool(const HttpHead&)> on_head = {};
  // Called for each chunk of the body; false stops the exchange.
  std::function<bool(std::string_view)> on_body = {};
  // Set by the caller to abandon the exchange; noticed within about a second.
  const std::atomic<bool>* abandoned = nullptr;
};

struct HttpOutcome {
  enum class Kind {
    Complete,        // the whole body arrived
    InvalidRequest,  // a header that HTTP cannot carry: nothing was sent
    NoHead,          // no response head (name, connection, TLS, time-out before the head)
    BodyFailed,      // the head came, then the body failed (connection lost, time-out)
    StoppedAtHead,   // on_head said stop
    StoppedInBody,   // on_body said stop
    Abandoned,       // the caller abandoned it
  };
  Kind kind = Kind::NoHead;
  std::optional<HttpHead> head;  // present once the head was complete
  std::string error;             // libcurl's text for a failure, for diagnostics only
  // The failure was a time-out: the exchange's deadline, or the read time-out without a byte.
  bool timed_out = false;
};

// A header name that is an HTTP token, and a value without CR, LF or NUL.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

class HttpClient {
 public:
  // The client with these settings; fails with libcurl's or OpenSSL's text (a trust anchor
  // that is not a PEM certificate, a share that cannot be made).
  static std::expected<std::shared_ptr<const HttpClient>, std::string> create(HttpSettings settings);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs one exchange on the calling thread. Never throws for a network failure.
  HttpOutcome perform(const HttpRequest& request) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  struct Share;
  explicit HttpClient(HttpSettings settings, std::unique_ptr<Share> share);

  HttpSettings settings_;
  std::unique_ptr<Share> share_;
};

}  // namespace zuv::app
