// This device's agreement (X25519) and signing (Ed25519) keys, and the sealed transfer of the
// 32-byte personalisation key from a trusted device to another device of the same account.
//
// The trusted device seals the key for the other device's published keys; the cloud only stores
// and forwards the envelope; the target checks the sender's signature and opens it with its own
// agreement secret. Pure computation over bytes: no state, no file, no lock, no network. The
// only outside input is the system's random source, read for each sealing's one-time key and
// nonce.
//
// Byte layout of the associated data that binds an envelope (s and t the identifier lengths):
//   "zuv-trusted-device-transfer-v1" (30) | 0x00 | source id (s) | 0x00 | source version (8, BE)
//   | target id (t) | 0x00 | target version (8, BE) | ephemeral public key (32) | nonce (24)
// s + t + 105 bytes. The signed message is the associated data followed by the ciphertext. The
// transfer key is HKDF-SHA256 (salt: SHA-256 of the associated data, input: the X25519 shared
// secret, info: "zuv-trusted-device-transfer-key-v1") of 32 bytes, used with
// XChaCha20-Poly1305-IETF.
//
// Two choices stricter than the plain curve operations: a signing public key must be a valid
// Ed25519 point that is not of small order (crypto_core_ed25519_is_valid_point), and signatures
// are checked with libsodium's crypto_sign_verify_detached, which also refuses non-canonical
// encodings. A key or an envelope made by a real device passes both. An X25519 result of all
// zeros (a low-order agreement key) is refused: the transfer key would depend on public data
// only.
//
// Every failure is a ZuvError with one of the messages below; callers map it to a command
// failure of their own, so these texts never reach the user. A failed operation returns no
// partial result and leaves its inputs unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::trusted_device {

inline constexpr std::size_t kMaxDeviceIdBytes = 128;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kSealedKeyBytes = 48;  // 32 bytes of key and the 16-byte tag

inline constexpr std::string_view kTransferLabel = "zuv-trusted-device-transfer-v1";
inline constexpr std::string_view kTransferKeyInfo = "zuv-trusted-device-transfer-key-v1";

inline constexpr std::string_view kInvalidDeviceIdMessage = "invalid device id";
inline constexpr std::string_view kInvalidKeyVersionMessage = "device key version must be greater than zero";
inline constexpr std::string_view kInvalidSigningKeyMessage = "invalid device signing public key";
inline constexpr std::string_view kSameDeviceMessage = "trusted-device transfer requires two distinct devices";
inline constexpr std::string_view kTargetMismatchMessage = "trusted-device envelope targets a different device key";
inline constexpr std::string_view kSourceMismatchMessage = "trusted-device envelope source key mismatch";
inline constexpr std::string_view kRandomFailedMessage = "secure random generation failed: {}";
inline constexpr std::string_view kKeyDerivationFailedMessage = "trusted-device key derivation failed";
inline constexpr std::string_view kEncryptionFailedMessage = "trusted-device encryption failed";
inline constexpr std::string_view kSignatureFailedMessage = "trusted-device signature verification failed";
inline constexpr std::string_view kAuthenticationFailedMessage = "trusted-device envelope authentication failed";
inline constexpr std::string_view kInvalidKeyLengthMessage = "trusted-device envelope contained an invalid key length";

using PublicKey = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

// What other devices need to know of a device. Equal exactly when identifiers (byte for byte),
// versions and both keys are equal: the sync and key-provisioning checks use this to notice
// that a device's keys changed.
struct DevicePublicKeys {
  std::string device_id;
  std::uint64_t key_version = 0;
  PublicKey agreement_public_key{};  // X25519
  PublicKey signing_public_key{};    // compressed Ed25519

  friend bool operator==(const DevicePublicKeys&, const DevicePublicKeys&) = default;
};

// One sealed personalisation key.
struct TrustedDeviceEnvelope {
  std::string source_device_id;
  std::uint64_t source_key_version = 0;
  std::string target_device_id;
  std::uint64_t target_key_version = 0;
  PublicKey ephemeral_public_key{};
  Nonce nonce{};
  std::vector<std::uint8_t> ciphertext;  // 48 bytes when made by sealing
  Signature signature{};

  friend bool operator==(const TrustedDeviceEnvelope&, const TrustedDeviceEnvelope&) = default;
};

// The secrets of this device, built for one use and dropped afterwards; both secrets are wiped
// when it is released.
class DeviceKeyMaterial {
 public:
  // Fails "invalid device id" (empty, over kMaxDeviceIdBytes bytes, or holding 0x00), then
  // "device key version must be greater than zero". `agreement_secret` is kept as drawn (X25519
  // clamps it when it is used); `signing_seed` is the Ed25519 seed.
  static Result<DeviceKeyMaterial> from_secrets(std::string device_id, std::uint64_t key_version,
                                                std::span<const std::uint8_t, kKeyBytes> agreement_secret,
                                                std::span<const std::uint8_t, kKeyBytes> signing_seed);

  const std::string& device_id() const { return device_id_; }
  std::uint64_t key_version() const { return key_version_; }

  // Identifier and version, the X25519 public key of the agreement secret and the Ed25519
  // public key of the seed. Never fails.
  DevicePublicKeys public_keys() const;
  // The deterministic Ed25519 signature of `bytes` under the seed's key. Never fails.
  Signature sign_protocol_bytes(std::span<const std::uint8_t> bytes) const;

  // For the sealing and opening below.
  std::span<const std::uint8_t, kKeyBytes> agreement_secret() const {
    return std::span<const std::uint8_t, kKeyBytes>(agreement_secret_.data(), kKeyBytes);
  }

 private:
  DeviceKeyMaterial() = default;

  std::string device_id_;
  std::uint64_t key_version_ = 0;
  SecretBytes agreement_secret_;
  SecretBytes signing_seed_;
};

// Seals `personalization_key` for `target`: checks the target's keys ("invalid device id",
// "device key version must be greater than zero", "invalid device signing public key"), refuses
// a target with this device's identifier whatever its version, then draws a one-time key and a
// nonce ("secure random generation failed: {}" when the random source fails) and returns the
// envelope. "trusted-device key derivation failed" when the target's agreement key gives an
// all-zero shared secret, "trusted-device encryption failed" when encryption does. Two sealings
// give different envelopes. The one-time key and the shared secret are wiped on every path.
Result<TrustedDeviceEnvelope> seal_personalization_key(const DeviceKeyMaterial& sealer,
                                                       const DevicePublicKeys& target,
                                                       std::span<const std::uint8_t, kKeyBytes> personalization_key);

// Opens an envelope on the receiving device with the published keys of the device that claims to
// have sealed it. In this order: the source's keys checked as above; the target identifier and
// version must be this device's ("…targets a different device key"); the source identifier and
// version must be the given keys' ("…source key mismatch"); the signature over the associated
// data and ciphertext must hold ("…signature verification failed"; nothing is decrypted before);
// the shared secret must not be all zeros ("…key derivation failed"); decryption must
// authenticate ("…authentication failed"); the plaintext must be 32 bytes ("…invalid key
// length"). Answers the key in wiping storage.
Result<SecretBytes> open_personalization_key(const DeviceKeyMaterial& receiver, const DevicePublicKeys& source,
                                             const TrustedDeviceEnvelope& envelope);

namespace detail {

// Fills the span with random bytes or fails with the source's description of the error.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

// getentropy in draws of at most 256 bytes, retried on EINTR; any other failure is reported
// (never a process exit: a sealing that cannot draw fails on its own).
Result<void> system_random(std::span<std::uint8_t> out);

// Sealing with the random source given: tests reproduce independent vectors through it. The
// one-time key is drawn first (32 bytes), then the nonce (24 bytes).
Result<TrustedDeviceEnvelope> seal_with_random(const DeviceKeyMaterial& sealer, const DevicePublicKeys& target,
                                               std::span<const std::uint8_t, kKeyBytes> personalization_key,
                                               const RandomSource& random);

// The associated data (layout above).
std::vector<std::uint8_t> transfer_aad(std::string_view source_device_id, std::uint64_t source_key_version,
                                       std::string_view target_device_id, std::uint64_t target_key_version,
                                       std::span<const std::uint8_t, kKeyBytes> ephemeral_public_key,
                                       std::span<const std::uint8_t, kNonceBytes> nonce);

}  // namespace detail

}  // namespace zuv::trusted_device
