// The account flow slots of the application state: the sign-in slot AuthFlows with the tickets
// it hands out, and the password-reset slot PasswordResetFlows. An asynchronous account step
// takes a ticket (or a generation) under the state lock, releases the lock while it waits on the
// cloud, and tests it again under the lock before it applies anything: a ticket that is no
// longer current means the user cancelled, went back or started again.
//
// Every operation is called with the state lock held and never waits. Nothing here is saved:
// after a restart no flow is active, no token is held and every counter is 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

// Proof that an asynchronous sign-in step still belongs to the flow it started in. Owned copies,
// no reference into the state.
struct AuthTicket {
  std::string flow_id;
  std::string email;
  std::uint64_t generation = 0;

  friend bool operator==(const AuthTicket&, const AuthTicket&) = default;
};

// The one sign-in (or reset) flow in progress.
struct ActiveFlow {
  std::string flow_id;  // the interface's identifier, 1 to 128 bytes (the callers check)
  std::string email;    // trimmed, lower-cased in ASCII
  std::uint64_t generation = 0;
  std::optional<std::string> challenge_id;
  bool verifying = false;  // a code verification is in flight
  bool committed = false;  // a session was installed for this flow and it is not finished yet
};

// At most one flow, and a counter that moves on every begin, successful cancel and invalidate.
// A flow's generation is the counter right after it began, so a ticket taken before any later
// begin, cancel or invalidate never becomes current again, even under the same flow identifier.
// finish, set_challenge, verify, retry and committed never move the counter.
class AuthFlows {
 public:
  std::optional<ActiveFlow> active;
  std::uint64_t counter = 0;

  // Drops any active flow without looking at its flags and starts a new one.
  AuthTicket begin(std::string flow_id, std::string email);
  // A flow is active and its generation, flow identifier and e-mail equal the ticket's, byte
  // for byte.
  bool is_current(const AuthTicket& ticket) const;
  // Current ticket: the challenge identifier is replaced, true. Otherwise false.
  bool set_challenge(const AuthTicket& ticket, std::string challenge_id);
  // The active flow has this identifier and this challenge and is neither verifying nor
  // committed: it becomes verifying and its ticket is returned. Otherwise nothing changes, so a
  // code submitted twice starts one verification.
  std::optional<AuthTicket> verify(std::string_view flow_id, std::string_view challenge_id);
  // Current ticket: verifying ends.
  void retry(const AuthTicket& ticket);
  // Current ticket: the flow is marked as having installed a session, true. Otherwise false.
  bool committed(const AuthTicket& ticket);
  // Current ticket: the flow ends, true. Otherwise false (the flow stays).
  bool finish(const AuthTicket& ticket);
  // The active flow has this identifier: it ends, the counter moves, and the answer is whether
  // it had installed a session. Otherwise none and nothing changes.
  std::optional<bool> cancel(std::string_view flow_id);
  // The counter moves and any active flow ends; whether it had installed a session.
  bool invalidate();
};

// The password-reset slot: the reset attempt, and the reset token the cloud grants for a correct
// code, held until the new password is sent. reset_token and completing are never both set.
struct PasswordResetFlows {
  AuthFlows flows;  // committed is never set here
  std::optional<SecretString> reset_token;
  std::uint64_t reset_generation = 0;  // moved by invalidate only
  bool completing = false;             // the token was taken out for the completing request

  // Ends the attempt: reset_generation and the counter of flows move on, the active flow is
  // dropped, a held token is wiped, completing is false.
  void invalidate();
  // Gives a token back after a completing request that did not use it, when the reset was not
  // ended meanwhile (generation still reset_generation): it replaces a held token (wiped),
  // completing becomes false, true. Otherwise the given token is wiped and nothing changes.
  bool restore(std::uint64_t generation, SecretString token);
  // Keeps the token of a verified code when the ticket is current in flows: it replaces a held
  // token (wiped), true. Otherwise the given token is wiped and nothing changes.
  bool verified(const AuthTicket& ticket, SecretString token);
};

// A display name that cannot be used (the callers answer "invalid_display_name").
struct DisplayNameRejected {};

// No name gives no name. Otherwise the name trimmed of white space, which must hold 1 to 100
// Unicode scalar values; every character of the name as received must be at least U+0020,
// outside U+007F to U+009F and not U+2028 or U+2029, so a tab or a line break even at either end
// is refused although trimming would remove it.
std::expected<std::optional<std::string>, DisplayNameRejected> normalize_display_name(
    std::optional<std::string_view> name);

// Exactly six bytes, each an ASCII digit 0 to 9. Nothing is trimmed, so a code with a blank fails,
// and digits of other scripts are refused.
bool is_six_ascii_digits(std::string_view code);

inline constexpr std::string_view kInvalidMfaCode = "invalid_mfa";
inline constexpr std::string_view kInvalidMfaMessage = "Enter the 6-digit code from your authenticator app.";

// An authenticator code as the sign-in and security commands accept it: is_six_ascii_digits, else
// "invalid_mfa" with kInvalidMfaMessage.
CommandResult<void> validate_totp(std::string_view code);

}  // namespace zuv::app
