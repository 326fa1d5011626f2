#include "account_book.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <nlohmann/json.hpp>

namespace zuv::testing::detail {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string rfc3339(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The parsed body when it is a JSON object, else nothing.
std::optional<nlohmann::json> object_body(const FakeCloudRequest& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> text_member(const nlohmann::json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The first password rule the text breaks, or nothing.
std::optional<std::string_view> password_fault(std::string_view password) {
  if (password.size() > 1024) return "password_too_long";
  const auto code_points = std::count_if(password.begin(), password.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  if (code_points < 10) return "password_too_short";
  const auto has = [&](int (*test)(int)) {
    return std::any_of(password.begin(), password.end(), [&](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x80 && test(byte) != 0;
    });
  };
  if (!has(std::isupper)) return "password_missing_uppercase";
  if (!has(std::ispunct)) return "password_missing_special";
  if (!has(std::isdigit)) return "password_missing_number";
  return std::nullopt;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json account_record(const FakeAccount& account) {
  return {{"id", account.id},
          {"email", account.email},
          {"display_name", account.display_name ? nlohmann::json(*account.display_name) : nlohmann::json(nullptr)},
          {"email_verified", account.email_verified},
          {"mfa_enabled", account.totp_secret.has_value()},
          {"disabled", account.disabled}};
}

void revoke_sessions_of(const std::string& account_id, const std::map<std::string, std::string>& sessions,
                        std::set<std::string>& revoked) {
  for (const auto& [token, owner] : sessions) {
    if (owner == account_id) revoked.insert(token);
  }
}

AccountBook::AccountBook() : random_(std::random_device{}()) {}

void AccountBook::seed(std::string id, std::string email, std::string password) {
  accounts[id] = FakeAccount{id, std::move(email), std::move(password), std::nullopt, true, false, std::nullopt, {}};
}

FakeAccount* AccountBook::find(std::string_view address) {
  const std::string wanted = lower_ascii(address);
  for (auto& [id, account] : accounts) {
    if (lower_ascii(account.email) == wanted) return &account;
  }
  return nullptr;
}

std::optional<FakeCloudResponse> AccountBook::answer(const FakeCloudRequest& request) {
  if (request.method != "POST") return std::nullopt;
  using Route = FakeCloudResponse (AccountBook::*)(const FakeCloudRequest&);
  static const std::map<std::string, Route, std::less<>> kRoutes = {
      {"v1/auth/email-code/request", &AccountBook::request_code},
      {"v1/auth/email-code/verify", &AccountBook::verify_code},
      {"v1/auth/register", &AccountBook::register_account},
      {"v1/auth/verification/resend", &AccountBook::resend},
      {"v1/auth/verify", &AccountBook::verify_token},
  };
  const auto route = kRoutes.find(request.path);
  if (route == kRoutes.end()) return std::nullopt;
  if (rate_limited) return FakeCloudResponse::error(429, "rate_limited");
  const bool mails = route->first != "v1/auth/email-code/verify" && route->first != "v1/auth/verify";
  if (email_delivery_failed && mails) return FakeCloudResponse::error(503, "email_delivery_failed");
  return (this->*route->second)(request);
}

std::optional<FakeCloudResponse> AccountBook::refuse_registration(const std::string& body_text, std::string& email,
                                                                  std::string& password,
                                                                  std::optional<std::string>& display_name) {
  auto body = nlohmann::json::parse(body_text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return FakeCloudResponse::error(400, "invalid_request");
  auto given_email = text_member(body, "email");
  if (!given_email || given_email->find('@') == std::string::npos) return FakeCloudResponse::error(400, "invalid_email");
  auto given_password = text_member(body, "password");
  if (!given_password) return FakeCloudResponse::error(400, "invalid_request");
  if (auto fault = password_fault(*given_password)) return FakeCloudResponse::error(400, *fault);
  if (body.contains("display_name")) {
    auto name = text_member(body, "display_name");
    if (!name || name->empty() || name->size() > 100) return FakeCloudResponse::error(400, "invalid_display_name");
    display_name = std::move(name);
  }
  email = std::move(*given_email);
  password = std::move(*given_password);
  return std::nullopt;
}

AccountBook::Registration AccountBook::enrol(const std::string& email, const std::string& password,
                                             const std::optional<std::string>& display_name) {
  if (FakeAccount* existing = find(email)) {
    if (existing->email_verified) {
      outbox.push_back(FakeMail{existing->email, FakeMail::Kind::AccountExists, {}});
      return {existing->id, true};
    }
    // A pending account registered again takes the newer password and name.
    existing->password = password;
    existing->display_name = display_name;
    return {existing->id, false};
  }
  const std::string id = "acct-registered-" + std::to_string(next_id_++);
  accounts[id] = FakeAccount{id, email, password, display_name, false, false, std::nullopt, {}};
  return {id, false};
}

FakeCloudResponse AccountBook::request_code(const FakeCloudRequest& request) {
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
  if (auto refused = refuse_registration(request.body, email, password, display_name)) return *refused;
  const Registration registration = enrol(email, password, display_name);
  const FakeAccount& account = accounts.at(registration.account_id);
  Challenge challenge{registration.account_id, registration.verified ? std::string() : digits(6),
                      std::chrono::system_clock::now() + kChallengeLifetime};
  if (!registration.verified) outbox.push_back(FakeMail{account.email, FakeMail::Kind::EmailCode, challenge.code});
  const std::string id = uuid();
  const nlohmann::json answer = {{"challenge_id", id},
                                 {"email", account.email},
                                 {"expires_at", rfc3339(challenge.expires)},
                                 {"resend_after_seconds", kResendAfterSeconds}};
  challenges_[id] = std::move(challenge);
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse AccountBook::verify_code(const FakeCloudRequest& request) {
  const auto body = object_body(request);
  if (!body) return FakeCloudResponse::error(400, "invalid_request");
  const auto id = text_member(*body, "challenge_id");
  const auto code = text_member(*body, "code");
  if (!id || !code) return FakeCloudResponse::error(400, "invalid_request");
  const auto found = challenges_.find(*id);
  if (found == challenges_.end()) return FakeCloudResponse::error(400, "invalid_or_expired_code");
  Challenge& challenge = found->second;
  if (challenge.wrong >= kMaxWrongCodes) return FakeCloudResponse::error(429, "too_many_attempts");
  if (challenge.used || std::chrono::system_clock::now() >= challenge.expires) {
    return FakeCloudResponse::error(400, "invalid_or_expired_code");
  }
  if (challenge.code.empty() || *code != challenge.code) {
    ++challenge.wrong;
    return FakeCloudResponse::error(400, "invalid_or_expired_code");
  }
  challenge.used = true;
  FakeAccount& account = accounts.at(challenge.account_id);
  account.email_verified = true;
  return FakeCloudResponse::data(account_record(account).dump());
}

void AccountBook::mail_link(const FakeAccount& account) {
  std::string token = link_token();
  link_tokens_[token] = account.id;
  outbox.push_back(FakeMail{account.email, FakeMail::Kind::VerificationLink, std::move(token)});
}

FakeCloudResponse AccountBook::register_account(const FakeCloudRequest& request) {
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
  if (auto refused = refuse_registration(request.body, email, password, display_name)) return *refused;
  const Registration registration = enrol(email, password, display_name);
  if (!registration.verified) mail_link(accounts.at(registration.account_id));
  return FakeCloudResponse::data("{}");
}

FakeCloudResponse AccountBook::resend(const FakeCloudRequest& request) {
  const auto body = object_body(request);
  const auto email = body ? text_member(*body, "email") : std::nullopt;
  if (email) {
    const FakeAccount* account = find(*email);
    if (account != nullptr && !account->email_verified) mail_link(*account);
  }
  return FakeCloudResponse::data("{}");
}

FakeCloudResponse AccountBook::verify_token(const FakeCloudRequest& request) {
  const auto body = object_body(request);
  const auto token = body ? text_member(*body, "token") : std::nullopt;
  const auto found = token ? link_tokens_.find(*token) : link_tokens_.end();
  if (found == link_tokens_.end()) return FakeCloudResponse::error(400, "invalid_or_expired_token");
  FakeAccount& account = accounts.at(found->second);
  link_tokens_.erase(found);
  account.email_verified = true;
  return FakeCloudResponse::data(account_record(account).dump());
}

std::string AccountBook::uuid() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    int nibble = static_cast<int>(random_() & 0xF);
    if (i == 12) nibble = 4;                  // version 4
    if (i == 16) nibble = 8 | (nibble & 3);  // RFC 4122 variant
    out.push_back(kHex[nibble]);
  }
  return out;
}

std::string AccountBook::digits(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + random_() % 10));
  return out;
}

std::string AccountBook::link_token() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (int i = 0; i < 43; ++i) out.push_back(kAlphabet[random_() % 64]);
  return out;
}

}  // namespace zuv::testing::detail
