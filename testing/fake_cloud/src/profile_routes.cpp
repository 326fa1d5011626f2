#include "profile_routes.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "zuv/testing/totp.hpp"

namespace zuv::testing::detail {
namespace {

std::string swap_ascii_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::optional<FakeCloudResponse> ProfileRoutes::answer(const FakeCloudRequest& request, const std::string& account_id,
                                                       AccountBook& book,
                                                       const std::map<std::string, std::string>& sessions,
                                                       std::set<std::string>& revoked, FakeDeviceRoutes& devices) {
  if (request.method != "POST") return std::nullopt;
  const std::string& path = request.path;
  const bool known = path == "v1/auth/profile/name" || path == "v1/auth/email/change/request" ||
                     path == "v1/auth/email/change/verify" || path == "v1/auth/email/change/cancel" ||
                     path == "v1/account/delete";
  if (!known) return std::nullopt;
  const auto found = book.accounts.find(account_id);
  if (found == book.accounts.end()) return FakeCloudResponse::error(401, "unauthorized");
  FakeAccount& account = found->second;
  if (path == "v1/auth/profile/name") return update_name(request, account);
  if (path == "v1/auth/email/change/request") return request_change(request, account, book);
  if (path == "v1/auth/email/change/verify") return verify_change(request, account, sessions, revoked);
  if (path == "v1/auth/email/change/cancel") return cancel_change(request, account);
  return delete_account(request, account, book, sessions, revoked, devices);
}

std::optional<FakeCloudResponse> ProfileRoutes::refuse_credentials(const FakeAccount& account,
                                                                   const std::string& password,
                                                                   const std::optional<std::string>& totp) const {
  if (password != account.password) return FakeCloudResponse::error(401, "invalid_credentials");
  if (!account.totp_secret) return std::nullopt;
  if (!totp) return FakeCloudResponse::error(401, "mfa_required");
  if (!totp_matches(*account.totp_secret, *totp, unix_now())) return FakeCloudResponse::error(401, "invalid_mfa");
  return std::nullopt;
}

FakeCloudResponse ProfileRoutes::update_name(const FakeCloudRequest& request, FakeAccount& account) {
  const auto body = object_body(request);
  const auto name = body ? text_member(*body, "display_name") : std::nullopt;
  if (!name || name->empty() || code_points(*name) > 100) return FakeCloudResponse::error(400, "invalid_display_name");
  account.display_name = *name;
  nlohmann::json record = account_record(account);
  if (switches.name_in_other_case) record["display_name"] = swap_ascii_case(*name);
  if (switches.name_for_other_account) record["id"] = account.id + "-other";
  if (switches.name_account_disabled) record["disabled"] = true;
  return FakeCloudResponse::data(record.dump());
}

FakeCloudResponse ProfileRoutes::request_change(const FakeCloudRequest& request, FakeAccount& account,
                                                AccountBook& book) {
  const auto body = object_body(request);
  if (!body) return FakeCloudResponse::error(400, "invalid_request");
  const auto new_email = text_member(*body, "new_email");
  const auto password = text_member(*body, "current_password");
  const auto totp_member = body->find("totp");
  if (!new_email || !password || totp_member == body->end() ||
      !(totp_member->is_null() || totp_member->is_string())) {
    return FakeCloudResponse::error(400, "invalid_request");
  }
  const auto totp = totp_member->is_string() ? std::optional<std::string>(totp_member->get<std::string>()) : std::nullopt;
  if (auto refused = refuse_credentials(account, *password, totp)) return *refused;
  if (new_email->find('@') == std::string::npos) return FakeCloudResponse::error(400, "invalid_email");
  if (lower_ascii(*new_email) == lower_ascii(account.email)) return FakeCloudResponse::error(400, "email_unchanged");
  if (book.find(*new_email) != nullptr) return FakeCloudResponse::error(409, "email_unavailable");
  Challenge challenge{account.id, *new_email, book.digits(6), std::chrono::system_clock::now() + kChallengeLifetime};
  book.outbox.push_back(FakeMail{*new_email, FakeMail::Kind::EmailChangeCode, challenge.code});
  const std::string id = "email-change-" + std::to_string(next_id_++);
  const nlohmann::json answer = {{"challenge_id", id},
                                 {"new_email", *new_email},
                                 {"expires_at", rfc3339(challenge.expires)},
                                 {"resend_after_seconds", kResendAfterSeconds}};
  challenges_[id] = std::move(challenge);
  return FakeCloudResponse::data(answer.dump());
}

FakeCloudResponse ProfileRoutes::verify_change(const FakeCloudRequest& request, FakeAccount& account,
                                               const std::map<std::string, std::string>& sessions,
                                               std::set<std::string>& revoked) {
  const auto body = object_body(request);
  const auto id = body ? text_member(*body, "challenge_id") : std::nullopt;
  const auto code = body ? text_member(*body, "code") : std::nullopt;
  if (!id || !code) return FakeCloudResponse::error(400, "invalid_request");
  const auto found = challenges_.find(*id);
  if (found == challenges_.end() || found->second.account_id != account.id || found->second.closed ||
      std::chrono::system_clock::now() >= found->second.expires || found->second.code != *code) {
    return FakeCloudResponse::error(400, "invalid_or_expired_code");
  }
  if (switches.change_pending) {
    return FakeCloudResponse::data(
        nlohmann::json{{"id", account.id}, {"email", account.email}, {"status", "pending"}}.dump());
  }
  found->second.closed = true;
  account.email = found->second.new_email;
  revoke_sessions_of(account.id, sessions, revoked);
  const std::string answered_id = switches.change_for_other_account ? account.id + "-other" : account.id;
  return FakeCloudResponse::data(
      nlohmann::json{{"id", answered_id}, {"email", account.email}, {"status", "email_changed"}}.dump());
}

FakeCloudResponse ProfileRoutes::cancel_change(const FakeCloudRequest& request, const FakeAccount& account) {
  const auto body = object_body(request);
  const auto id = body ? text_member(*body, "challenge_id") : std::nullopt;
  if (!id) return FakeCloudResponse::error(400, "invalid_request");
  const auto found = challenges_.find(*id);
  if (found == challenges_.end() || found->second.account_id != account.id) {
    return FakeCloudResponse::error(404, "challenge_not_found");
  }
  found->second.closed = true;
  return FakeCloudResponse::data("{}");
}

FakeCloudResponse ProfileRoutes::delete_account(const FakeCloudRequest& request, const FakeAccount& account,
                                                AccountBook& book, const std::map<std::string, std::string>& sessions,
                                                std::set<std::string>& revoked, FakeDeviceRoutes& devices) {
  const auto body = object_body(request);
  const auto password = body ? text_member(*body, "password") : std::nullopt;
  if (!password) return FakeCloudResponse::error(400, "invalid_request");
  if (auto refused = refuse_credentials(account, *password, text_member(*body, "totp"))) return *refused;
  const std::string id = account.id;
  revoke_sessions_of(id, sessions, revoked);
  devices.remove_account(id);
  book.accounts.erase(id);
  return FakeCloudResponse::data("{}");
}

}  // namespace zuv::testing::detail
