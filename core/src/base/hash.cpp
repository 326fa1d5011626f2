#include "zuv/base/hash.hpp"

#include <sodium.h>

#include "zuv/base/error.hpp"

namespace zuv {
namespace {

static_assert(sizeof(crypto_hash_sha256_state) == 104 && alignof(crypto_hash_sha256_state) <= 8,
              "Sha256::state_ must hold libsodium's crypto_hash_sha256_state");

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium failed to initialise");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  ensure_sodium();
  Sha256Digest digest;
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

Sha256Digest sha256(std::string_view text) { return sha256(bytes_of(text)); }

Sha256::Sha256() {
  ensure_sodium();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()));
}

Sha256::~Sha256() { sodium_memzero(state_.data(), state_.size()); }

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()), data.data(), data.size());
  return *this;
}

Sha256& Sha256::update(std::string_view text) { return update(bytes_of(text)); }

Sha256Digest Sha256::finish() {
  auto* state = reinterpret_cast<crypto_hash_sha256_state*>(state_.data());
  Sha256Digest digest;
  crypto_hash_sha256_final(state, digest.data());
  crypto_hash_sha256_init(state);
  return digest;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  Sha256Digest mac;
  // libsodium declares the key pointer non-null, even for an empty key.
  static const unsigned char kEmptyKey = 0;
  crypto_auth_hmacsha256_init(&state, key.empty() ? &kEmptyKey : key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

}  // namespace zuv
