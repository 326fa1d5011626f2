// Authenticator codes as an authenticator app computes them (RFC 6238: HMAC-SHA-1, 30-second
// steps, six digits), for the fake Zuv Cloud, which checks them, and for the tests, which type
// them. Secrets travel in the set-up address as unpadded Base32 (RFC 4648).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::testing {

inline constexpr std::int64_t kTotpStepSeconds = 30;

// The six-digit code of `secret` for the 30-second step holding `unix_seconds`.
std::string totp_code(const std::vector<std::uint8_t>& secret, std::int64_t unix_seconds);

// The code for now (the system clock).
std::string totp_code_now(const std::vector<std::uint8_t>& secret);

// Whether `code` is the code of the step holding `unix_seconds` or of the step on either side
// of it (clocks of an app and a server differ by a few seconds).
bool totp_matches(const std::vector<std::uint8_t>& secret, std::string_view code, std::int64_t unix_seconds);

// Unpadded upper-case Base32, and back (case-insensitive, padding ignored; none on bad input).
std::string base32_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// The `secret` parameter of an "otpauth://totp/…?secret=…&…" address, decoded.
std::optional<std::vector<std::uint8_t>> totp_secret_from_uri(std::string_view uri);

}  // namespace zuv::testing
