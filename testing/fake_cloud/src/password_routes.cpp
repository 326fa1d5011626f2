#include "password_routes.hpp"

#include <nlohmann/json.hpp>

namespace zuv::testing::detail {

std::optional<FakeCloudResponse> PasswordRoutes::answer(const FakeCloudRequest& request, AccountBook& book,
                                                        const std::map<std::string, std::string>& sessions,
                                                        std::set<std::string>& revoked) {
  if (request.method != "POST") return std::nullopt;
  const std::string& path = request.path;
  const bool mails = path == "v1/auth/password/code/request" || path == "v1/auth/password/reset/request";
  const bool known = mails || path == "v1/auth/password/code/verify" || path == "v1/auth/password/reset";
  if (!known) return std::nullopt;
  if (book.rate_limited) return FakeCloudResponse::error(429, "rate_limited");
  if (book.email_delivery_failed && mails) return FakeCloudResponse::error(503, "email_delivery_failed");
  if (path == "v1/auth/password/code/request") return request_code(request, book);
  if (path == "v1/auth/password/code/verify") return verify_code(request, book);
  if (path == "v1/auth/password/reset") return reset(request, book, sessions, revoked);
  return request_link(request, book);
}

void PasswordRoutes::expire_token(std::string_view token) {
  if (auto found = tokens_.find(std::string(token)); found != tokens_.end()) found->second.expired = true;
}

void PasswordRoutes::expire_challenge(std::string_view challenge_id) {
  if (auto found = challenges_.find(std::string(challenge_id)); found != challenges_.end()) {
    found->second.expires = std::chrono::system_clock::time_point{};
  }
}

FakeCloudResponse PasswordRoutes::request_code(const FakeCloudRequest& request, AccountBook& book) {
  const auto body = object_body(request);
  const auto email = body ? text_member(*body, "email") : std::nullopt;
  if (!email) return FakeCloudResponse::error(400, "invalid_request");
  // Every address gets a challenge of the same shape, so addresses cannot be probed; only an
  // existing account gets a code.
  const FakeAccount* account = book.find(*email);
  Challenge challenge{account ? account->id : std::string(), book.digits(6),
                      std::chrono::system_clock::now() + kChallengeLifetime};
  if (account) book.outbox.push_back(FakeMail{account->email, FakeMail::Kind::PasswordResetCode, challenge.code});
  const std::string id = book.uuid();
  const nlohmann::json answer = {{"challenge_id", id},
                                 {"email", account ? account->email : *email},
                                 {"expires_at", rfc3339(challenge.expires)},
                                 {"resend_after_seconds", kResendAfterSeconds}};
  challenges_[id] = std::move(challenge);
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse PasswordRoutes::verify_code(const FakeCloudRequest& request, AccountBook& book) {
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
  if (challenge.account_id.empty() || *code != challenge.code) {
    ++challenge.wrong;
    return FakeCloudResponse::error(400, "invalid_or_expired_code");
  }
  challenge.used = true;
  std::string token = book.link_token();
  tokens_[token] = Token{challenge.account_id, *id, false};
  return FakeCloudResponse::data(nlohmann::json{{"token", token}}.dump());
}

FakeCloudResponse PasswordRoutes::reset(const FakeCloudRequest& request, AccountBook& book,
                                        const std::map<std::string, std::string>& sessions,
                                        std::set<std::string>& revoked) {
  const auto body = object_body(request);
  if (!body) return FakeCloudResponse::error(400, "invalid_request");
  const auto token = text_member(*body, "token");
  const auto password = text_member(*body, "password");
  if (!token || !password) return FakeCloudResponse::error(400, "invalid_request");
  const auto found = tokens_.find(*token);
  if (found == tokens_.end() || found->second.expired) return FakeCloudResponse::error(400, "invalid_or_expired_token");
  const Token& grant = found->second;
  if (!grant.challenge_id.empty()) {
    const auto challenge = challenges_.find(grant.challenge_id);
    if (challenge == challenges_.end() || std::chrono::system_clock::now() >= challenge->second.expires) {
      return FakeCloudResponse::error(400, "invalid_or_expired_challenge");
    }
  }
  // A refused password leaves the token usable.
  if (auto fault = password_fault(*password)) return FakeCloudResponse::error(400, *fault);
  const std::string account_id = grant.account_id;
  tokens_.erase(found);
  book.accounts.at(account_id).password = *password;
  revoke_sessions_of(account_id, sessions, revoked);
  return FakeCloudResponse::data("{}");
}

FakeCloudResponse PasswordRoutes::request_link(const FakeCloudRequest& request, AccountBook& book) {
  const auto body = object_body(request);
  const auto email = body ? text_member(*body, "email") : std::nullopt;
  if (!email) return FakeCloudResponse::error(400, "invalid_request");
  if (const FakeAccount* account = book.find(*email)) {
    std::string token = book.link_token();
    tokens_[token] = Token{account->id, {}, false};
    book.outbox.push_back(FakeMail{account->email, FakeMail::Kind::PasswordResetLink, std::move(token)});
  }
  return FakeCloudResponse::data("{}");
}

}  // namespace zuv::testing::detail
