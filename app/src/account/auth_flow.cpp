#include "zuv/app/account/auth_flow.hpp"

#include <utility>

#include "zuv/base/unicode.hpp"

namespace zuv::app {

AuthTicket AuthFlows::begin(std::string flow_id, std::string email) {
  ++counter;
  active = ActiveFlow{.flow_id = flow_id, .email = email, .generation = counter, .challenge_id = std::nullopt};
  return AuthTicket{.flow_id = std::move(flow_id), .email = std::move(email), .generation = counter};
}

bool AuthFlows::is_current(const AuthTicket& ticket) const {
  return active && active->generation == ticket.generation && active->flow_id == ticket.flow_id &&
         active->email == ticket.email;
}

bool AuthFlows::set_challenge(const AuthTicket& ticket, std::string challenge_id) {
  if (!is_current(ticket)) return false;
  active->challenge_id = std::move(challenge_id);
  return true;
}

std::optional<AuthTicket> AuthFlows::verify(std::string_view flow_id, std::string_view challenge_id) {
  if (!active || active->flow_id != flow_id || !active->challenge_id || *active->challenge_id != challenge_id ||
      active->verifying || active->committed) {
    return std::nullopt;
  }
  active->verifying = true;
  return AuthTicket{.flow_id = active->flow_id, .email = active->email, .generation = active->generation};
}

void AuthFlows::retry(const AuthTicket& ticket) {
  if (is_current(ticket)) active->verifying = false;
}

bool AuthFlows::committed(const AuthTicket& ticket) {
  if (!is_current(ticket)) return false;
  active->committed = true;
  return true;
}

bool AuthFlows::finish(const AuthTicket& ticket) {
  if (!is_current(ticket)) return false;
  active.reset();
  return true;
}

std::optional<bool> AuthFlows::cancel(std::string_view flow_id) {
  if (!active || active->flow_id != flow_id) return std::nullopt;
  ++counter;
  const bool had_session = active->committed;
  active.reset();
  return had_session;
}

bool AuthFlows::invalidate() {
  ++counter;
  const bool had_session = active && active->committed;
  active.reset();
  return had_session;
}

void PasswordResetFlows::invalidate() {
  ++reset_generation;
  flows.invalidate();
  reset_token.reset();  // the buffer is wiped when released
  completing = false;
}

bool PasswordResetFlows::restore(std::uint64_t generation, SecretString token) {
  if (generation != reset_generation) return false;  // `token` is wiped on return
  reset_token = std::move(token);
  completing = false;
  return true;
}

bool PasswordResetFlows::verified(const AuthTicket& ticket, SecretString token) {
  if (!flows.is_current(ticket)) return false;  // `token` is wiped on return
  reset_token = std::move(token);
  return true;
}

std::expected<std::optional<std::string>, DisplayNameRejected> normalize_display_name(
    std::optional<std::string_view> name) {
  if (!name) return std::optional<std::string>();
  const auto scalars = decode_utf8(*name);
  if (!scalars) return std::unexpected(DisplayNameRejected{});
  for (const char32_t c : *scalars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      return std::unexpected(DisplayNameRejected{});
    }
  }
  const std::string_view trimmed = trim_white_space(*name);
  const std::size_t length = scalar_count(trimmed);
  if (length == 0 || length > 100) return std::unexpected(DisplayNameRejected{});
  return std::optional<std::string>(std::string(trimmed));
}

bool is_six_ascii_digits(std::string_view code) {
  if (code.size() != 6) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

CommandResult<void> validate_totp(std::string_view code) {
  if (!is_six_ascii_digits(code)) return command_failure(kInvalidMfaCode, kInvalidMfaMessage);
  return {};
}

}  // namespace zuv::app
