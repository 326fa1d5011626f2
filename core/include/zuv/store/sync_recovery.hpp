// The Recovery Key: the 32 random bytes that restore an account's sync key on a new device,
// and its 88-character text form with a checksum that catches mistyped keys.
//
//   ZUV-RK1-00010203-04050607-08090A0B-0C0D0E0F-10111213-14151617-18191A1B-1C1D1E1F-821948D5
//
// The prefix, the key as 64 upper-case hex digits in eight groups of eight, and the first four
// bytes of SHA-256("ZUV-SYNC-RECOVERY-KEY-CHECK-1" || key) as the ninth group.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {

inline constexpr std::string_view kRecoveryKeyFormatInvalid = "Recovery Key format is invalid";
inline constexpr std::string_view kRecoveryKeyChecksumInvalid = "Recovery Key checksum is invalid";

class SyncRecoveryKey {
 public:
  static constexpr std::size_t kSize = 32;
  // Length of the text form written by encode().
  static constexpr std::size_t kTextLength = 88;

  explicit SyncRecoveryKey(std::span<const std::uint8_t, kSize> bytes);
  SyncRecoveryKey(const SyncRecoveryKey& other) = default;
  SyncRecoveryKey& operator=(const SyncRecoveryKey& other) = default;
  // Every copy overwrites its bytes with zeros when it goes away.
  ~SyncRecoveryKey();

  // Reads a Recovery Key text: at most 256 bytes before trimming, Unicode white space trimmed
  // from both ends, ASCII letters taken in either case, then "ZUV-RK1-" and nine "-"-separated
  // groups of eight hex digits. Fails with InvalidInput kRecoveryKeyFormatInvalid for anything
  // else (white space inside the key included), or kRecoveryKeyChecksumInvalid when the ninth
  // group is not the checksum of the key in the first eight.
  static Result<SyncRecoveryKey> parse(std::string_view text);

  // The 88-character text form, upper-case hex.
  SecretString encode() const;

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

  friend bool operator==(const SyncRecoveryKey& a, const SyncRecoveryKey& b) noexcept;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// The first four bytes of SHA-256 over "ZUV-SYNC-RECOVERY-KEY-CHECK-1" followed by the key. It
// only detects typing mistakes; it proves nothing.
std::array<std::uint8_t, 4> recovery_key_checksum(const SyncRecoveryKey& key);

}  // namespace zuv
