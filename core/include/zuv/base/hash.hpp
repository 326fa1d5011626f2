// SHA-256 and HMAC-SHA-256 (libsodium).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zuv {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
// Hashes the bytes of the text as they are (UTF-8 for our strings), without a terminator.
Sha256Digest sha256(std::string_view text);

// Incremental SHA-256: update() any number of times, then finish(). finish() also starts a
// fresh, empty hash, so the object can be reused. The state is wiped on destruction.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = default;
  Sha256& operator=(const Sha256&) = default;

  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(std::string_view text);
  Sha256Digest finish();

 private:
  // libsodium's crypto_hash_sha256_state, kept opaque here (size and alignment checked in the
  // source file) so this header does not pull in <sodium.h>.
  alignas(8) std::array<unsigned char, 104> state_;
};

// HMAC-SHA-256 with a key of any length (RFC 2104; keys longer than 64 bytes are hashed first).
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace zuv
