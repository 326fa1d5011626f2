#include "mfa_routes.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "zuv/testing/totp.hpp"

namespace zuv::testing::detail {
namespace {

constexpr std::size_t kSecretBytes = 20;
constexpr int kRecoveryCodeCount = 10;

}  // namespace

MfaRoutes::MfaRoutes() : random_(std::random_device{}()) {}

std::optional<FakeCloudResponse> MfaRoutes::answer(const FakeCloudRequest& request, const std::string& account_id,
                                                   AccountBook& book,
                                                   const std::map<std::string, std::string>& sessions,
                                                   std::set<std::string>& revoked) {
  if (request.method != "POST") return std::nullopt;
  const std::string& path = request.path;
  if (path != "v1/auth/mfa/totp/begin" && path != "v1/auth/mfa/totp/confirm" && path != "v1/auth/mfa/totp/disable" &&
      path != "v1/auth/password/change") {
    return std::nullopt;
  }
  if (book.rate_limited) return FakeCloudResponse::error(429, "rate_limited");
  const auto found = book.accounts.find(account_id);
  if (account_id.empty() || found == book.accounts.end()) return FakeCloudResponse::error(401, "unauthorized");
  const auto body = object_body(request);
  if (!body) return FakeCloudResponse::error(400, "invalid_request");
  if (path == "v1/auth/mfa/totp/begin") return begin(*body, found->second);
  if (path == "v1/auth/mfa/totp/confirm") return confirm(*body, found->second, sessions, revoked);
  if (path == "v1/auth/mfa/totp/disable") return disable(*body, found->second, sessions, revoked);
  return change_password(*body, found->second, sessions, revoked);
}

bool MfaRoutes::code_matches_active(const nlohmann::json& body, const FakeAccount& account) const {
  const auto code = text_member(body, "totp");
  return account.totp_secret && code && totp_matches(*account.totp_secret, *code, unix_now());
}

FakeCloudResponse MfaRoutes::begin(const nlohmann::json& body, const FakeAccount& account) {
  const auto password = text_member(body, "password");
  if (!password) return FakeCloudResponse::error(400, "invalid_request");
  if (*password != account.password) return FakeCloudResponse::error(400, "invalid_credentials");
  // Replacing a working authenticator takes a code from it.
  if (account.totp_secret && !code_matches_active(body, account)) {
    return FakeCloudResponse::error(400, "invalid_mfa");
  }
  std::vector<std::uint8_t> secret(kSecretBytes);
  for (auto& byte : secret) byte = static_cast<std::uint8_t>(random_());
  const std::string uri = "otpauth://totp/Zuv:" + account.email + "?secret=" + base32_encode(secret) +
                          "&issuer=Zuv&algorithm=SHA1&digits=6&period=30";
  pending_[account.id] = std::move(secret);
  return FakeCloudResponse::data(nlohmann::json{{"otpauth_uri", uri}}.dump());
}

FakeCloudResponse MfaRoutes::confirm(const nlohmann::json& body, FakeAccount& account,
                                     const std::map<std::string, std::string>& sessions,
                                     std::set<std::string>& revoked) {
  const auto code = text_member(body, "code");
  if (!code) return FakeCloudResponse::error(400, "invalid_request");
  const auto pending = pending_.find(account.id);
  if (pending == pending_.end()) return FakeCloudResponse::error(400, "mfa_not_configured");
  if (!totp_matches(pending->second, *code, unix_now())) return FakeCloudResponse::error(400, "invalid_mfa");
  account.totp_secret = std::move(pending->second);
  pending_.erase(pending);
  account.recovery_codes.clear();
  static constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
  for (int i = 0; i < kRecoveryCodeCount; ++i) {
    std::string code_text;
    for (int j = 0; j < 14; ++j) {
      code_text.push_back(j == 4 || j == 9 ? '-' : kAlphabet[random_() % kAlphabet.size()]);
    }
    account.recovery_codes.push_back(std::move(code_text));
  }
  revoke_sessions_of(account.id, sessions, revoked);
  return FakeCloudResponse::data(nlohmann::json{{"recovery_codes", account.recovery_codes}}.dump());
}

FakeCloudResponse MfaRoutes::disable(const nlohmann::json& body, FakeAccount& account,
                                     const std::map<std::string, std::string>& sessions,
                                     std::set<std::string>& revoked) {
  const auto password = text_member(body, "password");
  if (!password || !text_member(body, "totp")) return FakeCloudResponse::error(400, "invalid_request");
  if (*password != account.password) return FakeCloudResponse::error(400, "invalid_credentials");
  if (!account.totp_secret) return FakeCloudResponse::error(400, "mfa_not_configured");
  if (!code_matches_active(body, account)) return FakeCloudResponse::error(400, "invalid_mfa");
  account.totp_secret.reset();
  account.recovery_codes.clear();
  pending_.erase(account.id);
  revoke_sessions_of(account.id, sessions, revoked);
  return FakeCloudResponse::data("{}");
}

FakeCloudResponse MfaRoutes::change_password(const nlohmann::json& body, FakeAccount& account,
                                             const std::map<std::string, std::string>& sessions,
                                             std::set<std::string>& revoked) {
  const auto current = text_member(body, "current_password");
  const auto replacement = text_member(body, "new_password");
  if (!current || !replacement) return FakeCloudResponse::error(400, "invalid_request");
  if (*current != account.password) return FakeCloudResponse::error(400, "invalid_credentials");
  if (auto fault = password_fault(*replacement)) return FakeCloudResponse::error(400, *fault);
  if (account.totp_secret && !code_matches_active(body, account)) {
    return FakeCloudResponse::error(400, "invalid_mfa");
  }
  account.password = *replacement;
  revoke_sessions_of(account.id, sessions, revoked);
  return FakeCloudResponse::data("{}");
}

}  // namespace zuv::testing::detail
