#include "zuv/testing/fake_cloud.hpp"

#include "fake_devices.hpp"
#include "fake_account_data.hpp"

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "account_book.hpp"
#include "login_routes.hpp"
#include "mfa_routes.hpp"
#include "password_routes.hpp"
#include "profile_routes.hpp"

namespace zuv::testing {
namespace {

constexpr std::string_view kPrefix = "/api/";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(std::string("fake cloud: ") + what); }

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) openssl_failed("cannot make a P-256 key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) openssl_failed("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert cert(X509_new());
  if (!cert) openssl_failed("cannot make a certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) openssl_failed("cannot sign a certificate");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string route_key(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path);
}

}  // namespace

std::optional<std::string> FakeCloudRequest::header(std::string_view name) const {
  const auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

FakeCloudResponse FakeCloudResponse::data(std::string_view data_json) {
  return {200, "{\"data\":" + std::string(data_json) + "}", "application/json", {}};
}

FakeCloudResponse FakeCloudResponse::error(int status, std::string_view code) {
  return {status, "{\"error\":\"" + std::string(code) + "\"}", "application/json", {}};
}

FakeCloudFault FakeCloudFault::status(int status, std::string body, std::string content_type) {
  FakeCloudFault f;
  f.answer = FakeCloudResponse{status, std::move(body), std::move(content_type), {}};
  return f;
}
FakeCloudFault FakeCloudFault::malformed_json(int status) { return FakeCloudFault::status(status, "{\"data\": {\"id\":"); }
FakeCloudFault FakeCloudFault::html(int status) {
  return FakeCloudFault::status(status, "<html><body><h1>Internal Server Error</h1></body></html>", "text/html");
}
FakeCloudFault FakeCloudFault::no_content() { return FakeCloudFault::status(204, ""); }
FakeCloudFault FakeCloudFault::array_envelope(std::string_view element_json) {
  return FakeCloudFault::status(200, "[" + std::string(element_json) + "]");
}
FakeCloudFault FakeCloudFault::data_twice() { return FakeCloudFault::status(200, "{\"data\":1,\"data\":2}"); }
FakeCloudFault FakeCloudFault::declared_length_then_close(std::uint64_t declared, std::string body, int status) {
  FakeCloudFault f = FakeCloudFault::status(status, std::move(body));
  f.delivery = Delivery::DeclaredLength;
  f.declared_length = declared;
  return f;
}
FakeCloudFault FakeCloudFault::chunked(std::string body, std::size_t chunk_size, std::chrono::milliseconds between,
                                       int status) {
  FakeCloudFault f = FakeCloudFault::status(status, std::move(body));
  f.delivery = Delivery::Chunked;
  f.chunk_size = std::max<std::size_t>(1, chunk_size);
  f.between_chunks = between;
  return f;
}
FakeCloudFault FakeCloudFault::redirect(int status, std::string location, std::string body) {
  FakeCloudFault f = FakeCloudFault::status(status, std::move(body));
  f.answer->headers.emplace_back("Location", std::move(location));
  return f;
}
FakeCloudFault FakeCloudFault::delay_before_head(std::chrono::milliseconds delay) {
  FakeCloudFault f;
  f.head_delay = delay;
  return f;
}
FakeCloudFault FakeCloudFault::hang() {
  FakeCloudFault f;
  f.delivery = Delivery::Hang;
  return f;
}
FakeCloudFault FakeCloudFault::close_before_head() {
  FakeCloudFault f;
  f.delivery = Delivery::CloseBeforeHead;
  return f;
}
FakeCloudFault FakeCloudFault::close_mid_body(std::string body, std::size_t sent, int status) {
  const std::uint64_t declared = body.size();
  FakeCloudFault f = declared_length_then_close(declared, body.substr(0, std::min(sent, body.size())), status);
  return f;
}

struct FakeCloud::Impl {
  Key ca_key;
  Cert ca_cert;
  Key leaf_key;
  Cert leaf_cert;
  std::string anchor_pem;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable released_cv;
  std::uint64_t release_generation = 0;
  bool stopping = false;
  std::map<std::string, FakeCloudHandler> routes;
  // Shared, so that a large fault body is never copied per request.
  std::map<std::string, std::shared_ptr<const FakeCloudFault>> faults;
  std::vector<FakeCloudRequest> log;

  detail::AccountBook book;                         // accounts (by id), challenges, outbox
  std::map<std::string, std::string> sessions;      // token -> account id
  std::set<std::string> revoked;
  detail::FakeDeviceRoutes devices;
  detail::FakeAccountData account_data;
  detail::PasswordRoutes passwords;
  detail::ProfileRoutes profiles;
  detail::LoginRoutes logins;
  detail::MfaRoutes mfa;

  // The bearer token of a request ("Bearer " and the rest), if it carries one.
  static std::optional<std::string> bearer(const FakeCloudRequest& request) {
    const auto value = request.header("authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
  }

  // The answer without a test's route: the account routes, the device-key and key-transfer
  // routes, the sign-out of a known session, else 404. Run when the answer is really given (a fault replaces it), under the mutex.
  FakeCloudResponse builtin(const FakeCloudRequest& request) {
    std::lock_guard lock(mutex);
    if (auto answered = book.answer(request)) return *answered;
    if (auto answered = passwords.answer(request, book, sessions, revoked)) return *answered;
    const auto token = bearer(request);
    {
      const std::string account_id = token && sessions.contains(*token) ? sessions.at(*token) : std::string();
      if (auto answered = profiles.answer(request, account_id, book, sessions, revoked, devices)) return *answered;
      if (auto answered = logins.answer(request, book, sessions, devices, account_id)) return *answered;
      if (auto answered = mfa.answer(request, account_id, book, sessions, revoked)) return *answered;
    }
    {
      const std::string account_id = token && sessions.contains(*token) ? sessions.at(*token) : std::string();
      if (book.accounts.empty() || !account_id.empty()) {
        if (auto answered = account_data.answer(request, account_id, devices)) return *answered;
      }
    }
    if (auto device_route = detail::FakeDeviceRoutes::match(request)) {
      // The device routes answer a bearer of the device's account once accounts exist.
      const std::string account_id = token && sessions.contains(*token) ? sessions.at(*token) : std::string();
      if (book.accounts.empty() || !account_id.empty()) return devices.handle(*device_route, request, account_id);
    }
    if (!book.accounts.empty() && token && request.method == "POST" && request.path == "v1/auth/logout") {
      revoked.insert(*token);
      return FakeCloudResponse::data("{}");
    }
    return FakeCloudResponse::error(404, "not_found");
  }

  // Waits `delay` (bounded), ending early when the server stops.
  void pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    released_cv.wait_for(lock, std::min(delay, kFakeCloudMaxDelay), [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    FakeCloudRequest entry;
    entry.method = req.method;
    const std::string_view path = req.path;
    entry.path = path.starts_with(kPrefix) ? std::string(path.substr(kPrefix.size())) : std::string(path);
    entry.target = req.target;
    if (const auto q = req.target.find('?'); q != std::string::npos) entry.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these two of its own.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      entry.headers.emplace(lower(name), value);
    }
    entry.body = req.body;
    entry.remote_port = req.remote_port;

    std::shared_ptr<const FakeCloudFault> fault;
    FakeCloudHandler handler;
    const bool under_prefix = path.starts_with(kPrefix);
    {
      std::lock_guard lock(mutex);
      log.push_back(entry);
      const std::string key = route_key(entry.method, entry.path);
      if (under_prefix) {
        if (auto it = faults.find(key); it != faults.end()) fault = it->second;
        if (auto it = routes.find(key); it != routes.end()) handler = it->second;
        if (!handler) handler = [this](const FakeCloudRequest& request) { return builtin(request); };
        // A revoked token is refused always; an unknown one once the fake holds accounts (tests
        // without accounts answer any bearer).
        const auto token = bearer(entry);
        if (token && (revoked.contains(*token) || (!book.accounts.empty() && !sessions.contains(*token)))) {
          handler = [](const FakeCloudRequest&) { return FakeCloudResponse::error(401, "unauthorized"); };
        }
      }
    }

    if (fault && fault->head_delay.count() > 0) pause(fault->head_delay);
    if (fault && fault->delivery == FakeCloudFault::Delivery::Hang) {
      std::unique_lock lock(mutex);
      const std::uint64_t generation = release_generation;
      released_cv.wait_for(lock, kFakeCloudMaxDelay, [&] { return stopping || release_generation != generation; });
    }
    if (fault && (fault->delivery == FakeCloudFault::Delivery::CloseBeforeHead ||
                  fault->delivery == FakeCloudFault::Delivery::Hang)) {
      // End the connection under httplib: whatever it writes afterwards goes nowhere.
      if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }

    FakeCloudResponse handled;
    if (!fault || !fault->answer) {
      handled = handler ? handler(entry) : FakeCloudResponse::error(404, "not_found");
    }
    const FakeCloudResponse& answer = fault && fault->answer ? *fault->answer : handled;
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);

    const auto delivery = fault ? fault->delivery : FakeCloudFault::Delivery::Whole;
    if (delivery == FakeCloudFault::Delivery::Chunked || delivery == FakeCloudFault::Delivery::DeclaredLength) {
      const std::shared_ptr<const std::string> body =
          fault->answer ? std::shared_ptr<const std::string>(fault, &fault->answer->body)
                        : std::make_shared<const std::string>(std::move(handled.body));
      if (delivery == FakeCloudFault::Delivery::Chunked) {
        res.set_chunked_content_provider(answer.content_type, [this, body, fault](std::size_t offset,
                                                                                 httplib::DataSink& sink) {
          if (offset > 0 && fault->between_chunks.count() > 0) pause(fault->between_chunks);
          if (fault->close_after && offset >= *fault->close_after) return false;
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          const std::size_t n = std::min(fault->chunk_size, body->size() - offset);
          return sink.write(body->data() + offset, n);
        });
        return;
      }
      res.set_content_provider(static_cast<std::size_t>(fault->declared_length), answer.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size()) return false;  // what is missing never comes
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
      return;
    }
    if (answer.body.empty() && answer.status == 204) return;
    res.set_content(answer.body, answer.content_type);
  }
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.ca_key = make_key();
  s.ca_cert = make_cert(s.ca_key.get(), "Zuv fake cloud test authority", nullptr, s.ca_key.get(), 1, true);
  s.leaf_key = make_key();
  s.leaf_cert = make_cert(s.leaf_key.get(), "127.0.0.1", s.ca_cert.get(), s.ca_key.get(), 2, false);
  s.anchor_pem = to_pem(s.ca_cert.get());

  s.server = std::make_unique<httplib::SSLServer>(s.leaf_cert.get(), s.leaf_key.get());
  if (!s.server->is_valid()) throw std::runtime_error("fake cloud: the TLS server cannot start");
  s.server->set_keep_alive_max_count(100'000);
  s.server->set_tcp_nodelay(true);  // no 40 ms delayed-ACK stalls on small answers
  s.server->set_payload_max_length(64u * 1024 * 1024);
  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  s.server->Get(".*", dispatch);
  s.server->Post(".*", dispatch);
  s.server->Put(".*", dispatch);
  s.server->Delete(".*", dispatch);
  s.server->Patch(".*", dispatch);
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake cloud: cannot bind to 127.0.0.1");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  for (int i = 0; i < 500 && !s.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeCloud::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port) + "/api/"; }
int FakeCloud::port() const { return impl_->port; }
const std::string& FakeCloud::trust_anchor_pem() const { return impl_->anchor_pem; }

void FakeCloud::write_trust_anchor(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << impl_->anchor_pem;
  if (!out) throw std::runtime_error("fake cloud: cannot write the trust anchor");
}

void FakeCloud::route(std::string_view method, std::string_view path, FakeCloudHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[route_key(method, path)] = std::move(handler);
}

void FakeCloud::fault(std::string_view method, std::string_view path, FakeCloudFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[route_key(method, path)] = std::make_shared<const FakeCloudFault>(std::move(fault));
}

void FakeCloud::clear_fault(std::string_view method, std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.erase(route_key(method, path));
}

void FakeCloud::release() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->released_cv.notify_all();
}

std::vector<FakeCloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

void FakeCloud::seed_account(std::string id, std::string email, std::string password) {
  std::lock_guard lock(impl_->mutex);
  impl_->book.seed(std::move(id), std::move(email), std::move(password));
}

void FakeCloud::seed_session(std::string token, std::string account_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->revoked.erase(token);
  impl_->sessions[std::move(token)] = std::move(account_id);
}

bool FakeCloud::session_live(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  const std::string key(token);
  return impl_->sessions.contains(key) && !impl_->revoked.contains(key);
}

void FakeCloud::seed_device(FakeDevice device) { impl_->devices.seed(std::move(device)); }

std::optional<FakeDevice> FakeCloud::device(std::string_view id) const { return impl_->devices.device(id); }

void FakeCloud::seed_transfer(std::string target_device_id, std::string transfer_json) {
  impl_->devices.add_transfer(std::move(target_device_id), std::move(transfer_json));
}

std::vector<std::string> FakeCloud::pending_transfers(std::string_view target_device_id) const {
  return impl_->devices.transfers(target_device_id);
}

std::vector<std::string> FakeCloud::consumed_transfers() const { return impl_->devices.consumed(); }

void FakeCloud::set_privacy_preferences(std::string account_id, std::string data_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->account_data.set_preferences(std::move(account_id), std::move(data_json));
}

std::string FakeCloud::privacy_preferences(std::string_view account_id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->account_data.preferences(account_id);
}

std::size_t FakeCloud::request_count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const FakeCloudRequest& r) {
    return r.method == method && r.path == path;
  }));
}

// ----- accounts and mail -----------------------------------------------------------------------

std::vector<FakeMail> FakeCloud::outbox() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->book.outbox;
}

std::optional<FakeMail> FakeCloud::last_mail(std::string_view address, FakeMail::Kind kind) const {
  const std::string wanted = lower(address);
  std::lock_guard lock(impl_->mutex);
  const auto& outbox = impl_->book.outbox;
  for (auto mail = outbox.rbegin(); mail != outbox.rend(); ++mail) {
    if (mail->kind == kind && lower(mail->to) == wanted) return *mail;
  }
  return std::nullopt;
}

std::optional<FakeAccount> FakeCloud::account(std::string_view address) const {
  std::lock_guard lock(impl_->mutex);
  const FakeAccount* found = impl_->book.find(address);
  return found != nullptr ? std::optional<FakeAccount>(*found) : std::nullopt;
}

void FakeCloud::set_email_delivery_failed(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->book.email_delivery_failed = on;
}

void FakeCloud::set_rate_limited(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->book.rate_limited = on;
}

// ----- password reset ----------------------------------------------------------------------------

void FakeCloud::expire_password_reset_token(std::string_view token) {
  std::lock_guard lock(impl_->mutex);
  impl_->passwords.expire_token(token);
}

void FakeCloud::expire_password_reset_challenge(std::string_view challenge_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->passwords.expire_challenge(challenge_id);
}

void FakeCloud::set_profile_switches(FakeProfileSwitches switches) {
  std::lock_guard lock(impl_->mutex);
  impl_->profiles.switches = switches;
}

void FakeCloud::set_totp_secret(std::string account_id, std::vector<std::uint8_t> secret) {
  std::lock_guard lock(impl_->mutex);
  impl_->book.accounts.at(account_id).totp_secret = std::move(secret);
}

void FakeCloud::set_recovery_codes(std::string account_id, std::vector<std::string> codes) {
  std::lock_guard lock(impl_->mutex);
  impl_->book.accounts.at(account_id).recovery_codes = std::move(codes);
}

void FakeCloud::set_account_flags(std::string_view account_id, bool email_verified, bool disabled) {
  std::lock_guard lock(impl_->mutex);
  FakeAccount& account = impl_->book.accounts.at(std::string(account_id));
  account.email_verified = email_verified;
  account.disabled = disabled;
}

void FakeCloud::set_sso_required(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->logins.sso_required = on;
}

void FakeCloud::set_registration_omits_credential(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->logins.omit_credential = on;
}

void FakeCloud::set_registration_answers_id(std::optional<std::string> id) {
  std::lock_guard lock(impl_->mutex);
  impl_->logins.registered_id = std::move(id);
}

void FakeCloud::set_new_device_key_status(std::optional<std::string> status) {
  std::lock_guard lock(impl_->mutex);
  impl_->logins.new_key_status = std::move(status);
}

std::vector<std::string> FakeCloud::issued_session_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logins.issued_tokens;
}

std::optional<std::vector<std::uint8_t>> FakeCloud::mfa_secret(std::string_view account_id) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->book.accounts.find(std::string(account_id));
  if (found == impl_->book.accounts.end()) return std::nullopt;
  return found->second.totp_secret;
}

std::vector<std::string> FakeCloud::mfa_recovery_codes(std::string_view account_id) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->book.accounts.find(std::string(account_id));
  if (found == impl_->book.accounts.end()) return {};
  return found->second.recovery_codes;
}

FakeCloudResponse FakeCloud::builtin_answer(const FakeCloudRequest& request) { return impl_->builtin(request); }

}  // namespace zuv::testing
