#include "zuv/app/cloud/http.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>

#include "zuv/base/error.hpp"

namespace zuv::app {
namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::expected<void, std::string> global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
  return {};
}

std::expected<void, std::string> check_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected(std::string("out of memory"));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return std::unexpected(std::string("the trust anchor is not a PEM certificate"));
  X509_free(cert);
  return {};
}

// A header line "name: value" for libcurl's list, in a wiping buffer, NUL-terminated.
SecretString header_line(std::string_view name, std::string_view value) {
  SecretString line;
  line.reserve(name.size() + value.size() + 3);
  line.append(name);
  line.push_back(':');
  if (!value.empty()) {
    line.push_back(' ');
    line.append(value);
  }
  line.push_back('\0');
  return line;
}

// libcurl's list holds its own copies of the lines: zero each before freeing it.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      if (item->data != nullptr) secure_zero(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
  }
  bool add(const SecretString& line) {
    curl_slist* grown = curl_slist_append(list, line.data());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct Exchange {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  std::optional<HttpHead> head;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool stopped_at_head = false;
  bool stopped_in_body = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (exchange.head) return length;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    exchange.content_length.reset();
    exchange.chunked = false;
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // an interim answer; the real head follows
    HttpHead head;
    head.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    if (!exchange.chunked) head.announced_length = exchange.content_length;
    exchange.head = head;
    if (exchange.request->on_head && !exchange.request->on_head(head)) {
      exchange.stopped_at_head = true;
      return 0;
    }
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // An unreadable length is libcurl's to refuse; a huge one counts as over every cap.
    if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
    if ((ec == std::errc() && end == value.data() + value.size()) || ec == std::errc::result_out_of_range) {
      exchange.content_length = n;
    }
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    exchange.chunked = true;
  }
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.request->on_body && !exchange.request->on_body(std::string_view(data, length))) {
    exchange.stopped_in_body = true;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<Exchange*>(user);
  const auto* abandoned = exchange.request->abandoned;
  return abandoned != nullptr && abandoned->load(std::memory_order_acquire) ? 1 : 0;
}

long whole_seconds_at_least_one(std::chrono::milliseconds ms) {
  return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

}  // namespace

struct HttpClient::Share {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_tchar);
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpClient::HttpClient(HttpSettings settings, std::unique_ptr<Share> share)
    : settings_(std::move(settings)), share_(std::move(share)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<const HttpClient>, std::string> HttpClient::create(HttpSettings settings) {
  const auto fail = [](std::string reason) { return std::unexpected(fill_message(kHttpClientBuildFailed, reason)); };
  if (auto init = global_init(); !init) return fail(init.error());
  if (settings.trust_anchor_pem) {
    if (auto pem = check_pem(*settings.trust_anchor_pem); !pem) return fail(pem.error());
  }
  auto share = std::make_unique<Share>();
  share->share = curl_share_init();
  if (share->share == nullptr) return fail("libcurl could not create a connection pool");
  CURLSHcode rc = curl_share_setopt(share->share, CURLSHOPT_LOCKFUNC, &Share::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(share->share, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(share->share, CURLSHOPT_USERDATA, share.get());
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share->share, CURLSHOPT_SHARE, data);
  }
  if (rc != CURLSHE_OK) return fail(curl_share_strerror(rc));
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(settings), std::move(share)));
}

HttpOutcome HttpClient::perform(const HttpRequest& request) const {
  HttpOutcome outcome;
  for (const HttpHeader& header : request.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value.view())) {
      outcome.kind = HttpOutcome::Kind::InvalidRequest;
      outcome.error = "a header that HTTP cannot carry";
      return outcome;
    }
  }

  HeaderList headers;
  bool has_content_type = false;
  for (const HttpHeader& header : request.headers) {
    has_content_type = has_content_type || equals_ignoring_case(header.name, "content-type");
    if (!headers.add(header_line(header.name, header.value.view()))) {
      outcome.error = "out of memory";
      return outcome;
    }
  }
  const bool get = request.method == "GET";
  const bool sends_body = request.body != nullptr || request.method == "POST" || request.method == "PUT";
  // No "100 Continue" round, and no form content type of libcurl's own when we set none.
  if (!headers.add(header_line("Expect", "")) ||
      (sends_body && !has_content_type && !headers.add(header_line("Content-Type", "")))) {
    outcome.error = "out of memory";
    return outcome;
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) {
    outcome.error = "libcurl could not start a request";
    return outcome;
  }
  CURL* h = handle.get();
  Exchange exchange;
  exchange.handle = h;
  exchange.request = &request;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url(request.url);
  const std::string method(request.method);
  static const char kEmpty[] = "";

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_SHARE, share_->share);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kCloudUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.deadline.value_or(settings_.request_timeout).count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(settings_.read_timeout));
  if (settings_.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.no_proxy->c_str());
  if (settings_.trust_anchor_pem) {
    curl_blob blob{const_cast<char*>(settings_.trust_anchor_pem->data()), settings_.trust_anchor_pem->size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (get && request.body == nullptr) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (sends_body) {
      // By pointer: libcurl reads the caller's wiping buffer and keeps no copy of it.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : kEmpty);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);

  const CURLcode rc = curl_easy_perform(h);
  outcome.head = exchange.head;
  using Kind = HttpOutcome::Kind;
  if (rc == CURLE_OK && exchange.head) {
    outcome.kind = Kind::Complete;
    return outcome;
  }
  outcome.error = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  outcome.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  if (request.abandoned != nullptr && request.abandoned->load(std::memory_order_acquire)) {
    outcome.kind = Kind::Abandoned;
  } else if (exchange.stopped_at_head) {
    outcome.kind = Kind::StoppedAtHead;
  } else if (exchange.stopped_in_body) {
    outcome.kind = Kind::StoppedInBody;
  } else {
    outcome.kind = exchange.head ? Kind::BodyFailed : Kind::NoHead;
  }
  return outcome;
}

}  // namespace zuv::app
