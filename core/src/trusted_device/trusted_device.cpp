#include "zuv/trusted_device/trusted_device.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "zuv/base/hash.hpp"

namespace zuv::trusted_device {
namespace {

static_assert(crypto_scalarmult_BYTES == kKeyBytes && crypto_scalarmult_SCALARBYTES == kKeyBytes);
static_assert(crypto_sign_PUBLICKEYBYTES == kKeyBytes && crypto_sign_SEEDBYTES == kKeyBytes);
static_assert(crypto_sign_BYTES == kSignatureBytes && crypto_sign_SECRETKEYBYTES == 64);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium could not be initialised");
}

ZuvError invalid(std::string_view message) { return ZuvError::invalid_input(std::string(message)); }
ZuvError state_error(std::string_view message) { return ZuvError::state(std::string(message)); }

// N bytes wiped when the holder goes away, whatever path it leaves by.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { sodium_memzero(bytes.data(), N); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

Result<void> validate_device_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDeviceIdBytes || id.find('\0') != std::string_view::npos) {
    return fail(invalid(kInvalidDeviceIdMessage));
  }
  return {};
}

Result<void> validate_public_keys(const DevicePublicKeys& keys) {
  if (auto id = validate_device_id(keys.device_id); !id) return id;
  if (keys.key_version == 0) return fail(invalid(kInvalidKeyVersionMessage));
  if (crypto_core_ed25519_is_valid_point(keys.signing_public_key.data()) != 1) {
    return fail(invalid(kInvalidSigningKeyMessage));
  }
  return {};
}

// The X25519 shared secret; an all-zero result (a low-order peer key) is refused, since the
// transfer key would then follow from public data alone. libsodium itself fails in that case;
// the second test keeps the rule should that ever change.
Result<void> shared_secret(std::span<const std::uint8_t, kKeyBytes> secret, const PublicKey& peer,
                           Wiped<kKeyBytes>& out) {
  if (crypto_scalarmult(out.data(), secret.data(), peer.data()) != 0 ||
      sodium_is_zero(out.data(), kKeyBytes) == 1) {
    sodium_memzero(out.data(), kKeyBytes);
    return fail(state_error(kKeyDerivationFailedMessage));
  }
  return {};
}

struct KdfContextDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// HKDF-SHA256 (RFC 5869): salt SHA-256 of the associated data, input the shared secret, info the
// fixed label, 32 bytes out.
Result<void> derive_transfer_key(const Wiped<kKeyBytes>& shared, std::span<const std::uint8_t> aad,
                                 Wiped<kKeyBytes>& out) {
  const Sha256Digest salt = sha256(aad);
  std::unique_ptr<EVP_PKEY_CTX, KdfContextDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t length = kKeyBytes;
  const bool ok =
      ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), shared.data(), static_cast<int>(kKeyBytes)) > 0 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kTransferKeyInfo.data()),
                                  static_cast<int>(kTransferKeyInfo.size())) > 0 &&
      EVP_PKEY_derive(ctx.get(), out.data(), &length) > 0 && length == kKeyBytes;
  if (!ok) {
    sodium_memzero(out.data(), kKeyBytes);
    return fail(state_error(kKeyDerivationFailedMessage));
  }
  return {};
}

std::vector<std::uint8_t> signing_message(std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> message(aad.begin(), aad.end());
  message.insert(message.end(), ciphertext.begin(), ciphertext.end());
  return message;
}

Result<void> verify_signature(const DevicePublicKeys& source, std::span<const std::uint8_t> aad,
                              std::span<const std::uint8_t> ciphertext, const Signature& signature) {
  if (crypto_core_ed25519_is_valid_point(source.signing_public_key.data()) != 1) {
    return fail(invalid(kInvalidSigningKeyMessage));
  }
  const auto message = signing_message(aad, ciphertext);
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  source.signing_public_key.data()) != 0) {
    return fail(state_error(kSignatureFailedMessage));
  }
  return {};
}

}  // namespace

// ----- key material ---------------------------------------------------------------------------

Result<DeviceKeyMaterial> DeviceKeyMaterial::from_secrets(std::string device_id, std::uint64_t key_version,
                                                          std::span<const std::uint8_t, kKeyBytes> agreement_secret,
                                                          std::span<const std::uint8_t, kKeyBytes> signing_seed) {
  ensure_sodium();
  if (auto id = validate_device_id(device_id); !id) return fail(id.error());
  if (key_version == 0) return fail(invalid(kInvalidKeyVersionMessage));
  DeviceKeyMaterial material;
  material.device_id_ = std::move(device_id);
  material.key_version_ = key_version;
  material.agreement_secret_.assign(agreement_secret.begin(), agreement_secret.end());
  material.signing_seed_.assign(signing_seed.begin(), signing_seed.end());
  return material;
}

DevicePublicKeys DeviceKeyMaterial::public_keys() const {
  DevicePublicKeys keys{.device_id = device_id_, .key_version = key_version_};
  crypto_scalarmult_base(keys.agreement_public_key.data(), agreement_secret_.data());
  Wiped<crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(keys.signing_public_key.data(), expanded.data(), signing_seed_.data());
  return keys;
}

Signature DeviceKeyMaterial::sign_protocol_bytes(std::span<const std::uint8_t> bytes) const {
  // libsodium signs with the 64-byte expanded key; it is derived for the one signature and
  // wiped right after.
  Wiped<crypto_sign_SECRETKEYBYTES> expanded;
  PublicKey unused{};
  crypto_sign_seed_keypair(unused.data(), expanded.data(), signing_seed_.data());
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), expanded.data());
  return signature;
}

// ----- sealing and opening ---------------------------------------------------------------------

Result<TrustedDeviceEnvelope> seal_personalization_key(const DeviceKeyMaterial& sealer,
                                                       const DevicePublicKeys& target,
                                                       std::span<const std::uint8_t, kKeyBytes> personalization_key) {
  return detail::seal_with_random(sealer, target, personalization_key, detail::system_random);
}

Result<SecretBytes> open_personalization_key(const DeviceKeyMaterial& receiver, const DevicePublicKeys& source,
                                             const TrustedDeviceEnvelope& envelope) {
  ensure_sodium();
  if (auto checked = validate_public_keys(source); !checked) return fail(checked.error());
  if (envelope.target_device_id != receiver.device_id() || envelope.target_key_version != receiver.key_version()) {
    return fail(invalid(kTargetMismatchMessage));
  }
  if (envelope.source_device_id != source.device_id || envelope.source_key_version != source.key_version) {
    return fail(invalid(kSourceMismatchMessage));
  }
  const auto aad = detail::transfer_aad(envelope.source_device_id, envelope.source_key_version,
                                        envelope.target_device_id, envelope.target_key_version,
                                        envelope.ephemeral_public_key, envelope.nonce);
  if (auto verified = verify_signature(source, aad, envelope.ciphertext, envelope.signature); !verified) {
    return fail(verified.error());
  }
  Wiped<kKeyBytes> shared;
  if (auto agreed = shared_secret(receiver.agreement_secret(), envelope.ephemeral_public_key, shared); !agreed) {
    return fail(agreed.error());
  }
  Wiped<kKeyBytes> transfer_key;
  if (auto derived = derive_transfer_key(shared, aad, transfer_key); !derived) return fail(derived.error());
  if (envelope.ciphertext.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return fail(state_error(kAuthenticationFailedMessage));
  }
  SecretBytes plaintext(envelope.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long plaintext_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &plaintext_length, nullptr,
                                                 envelope.ciphertext.data(), envelope.ciphertext.size(),
                                                 aad.data(), aad.size(), envelope.nonce.data(),
                                                 transfer_key.data()) != 0) {
    return fail(state_error(kAuthenticationFailedMessage));
  }
  plaintext.resize(static_cast<std::size_t>(plaintext_length));
  if (plaintext.size() != kKeyBytes) return fail(state_error(kInvalidKeyLengthMessage));
  return plaintext;
}

namespace detail {

Result<void> system_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxPerCall = 256;  // getentropy refuses larger requests
  while (!out.empty()) {
    const std::size_t chunk = std::min(out.size(), kMaxPerCall);
    if (getentropy(out.data(), chunk) != 0) {
      if (errno == EINTR) continue;
      return fail(ZuvError::io(std::error_code(errno, std::generic_category()).message()));
    }
    out = out.subspan(chunk);
  }
  return {};
}

Result<TrustedDeviceEnvelope> seal_with_random(const DeviceKeyMaterial& sealer, const DevicePublicKeys& target,
                                               std::span<const std::uint8_t, kKeyBytes> personalization_key,
                                               const RandomSource& random) {
  ensure_sodium();
  if (auto checked = validate_public_keys(target); !checked) return fail(checked.error());
  if (target.device_id == sealer.device_id()) return fail(invalid(kSameDeviceMessage));

  const auto random_failed = [](const ZuvError& error) {
    return state_error(fill_message(kRandomFailedMessage, error.message));
  };
  Wiped<kKeyBytes> one_time_secret;
  if (auto drawn = random(one_time_secret.bytes); !drawn) return fail(random_failed(drawn.error()));
  PublicKey ephemeral_public{};
  crypto_scalarmult_base(ephemeral_public.data(), one_time_secret.data());
  Wiped<kKeyBytes> shared;
  if (auto agreed = shared_secret(one_time_secret.bytes, target.agreement_public_key, shared); !agreed) {
    return fail(agreed.error());
  }
  Nonce nonce{};
  if (auto drawn = random(nonce); !drawn) return fail(random_failed(drawn.error()));

  const auto aad = transfer_aad(sealer.device_id(), sealer.key_version(), target.device_id, target.key_version,
                                ephemeral_public, nonce);
  Wiped<kKeyBytes> transfer_key;
  if (auto derived = derive_transfer_key(shared, aad, transfer_key); !derived) return fail(derived.error());

  std::vector<std::uint8_t> ciphertext(kKeyBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long ciphertext_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &ciphertext_length, personalization_key.data(),
                                                 personalization_key.size(), aad.data(), aad.size(), nullptr,
                                                 nonce.data(), transfer_key.data()) != 0 ||
      ciphertext_length != ciphertext.size()) {
    return fail(state_error(kEncryptionFailedMessage));
  }
  const Signature signature = sealer.sign_protocol_bytes(signing_message(aad, ciphertext));
  return TrustedDeviceEnvelope{
      .source_device_id = sealer.device_id(),
      .source_key_version = sealer.key_version(),
      .target_device_id = target.device_id,
      .target_key_version = target.key_version,
      .ephemeral_public_key = ephemeral_public,
      .nonce = nonce,
      .ciphertext = std::move(ciphertext),
      .signature = signature,
  };
}

std::vector<std::uint8_t> transfer_aad(std::string_view source_device_id, std::uint64_t source_key_version,
                                       std::string_view target_device_id, std::uint64_t target_key_version,
                                       std::span<const std::uint8_t, kKeyBytes> ephemeral_public_key,
                                       std::span<const std::uint8_t, kNonceBytes> nonce) {
  // Sized once and filled in place (growing by insert trips a false overflow warning of GCC 12).
  std::vector<std::uint8_t> out(source_device_id.size() + target_device_id.size() + 105);
  std::size_t at = 0;
  const auto put = [&](const void* bytes, std::size_t size) {
    if (size != 0) std::memcpy(out.data() + at, bytes, size);
    at += size;
  };
  const auto put_u64 = [&](std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out[at++] = static_cast<std::uint8_t>(value >> shift);
  };
  put(kTransferLabel.data(), kTransferLabel.size());
  out[at++] = 0x00;
  put(source_device_id.data(), source_device_id.size());
  out[at++] = 0x00;
  put_u64(source_key_version);
  put(target_device_id.data(), target_device_id.size());
  out[at++] = 0x00;
  put_u64(target_key_version);
  put(ephemeral_public_key.data(), ephemeral_public_key.size());
  put(nonce.data(), nonce.size());
  return out;
}

}  // namespace detail
}  // namespace zuv::trusted_device
