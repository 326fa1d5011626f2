// End-to-end encryption of synchronised objects: the only code that seals or opens a sync
// object.
//
// An envelope carries four routing fields in the clear (object identifier, object type,
// version, sending device) and an XChaCha20-Poly1305 (IETF) ciphertext of the object under
// the account's 32-byte sync key. The routing fields are the associated data, so changing any
// of them, or moving a ciphertext to another object, makes opening fail:
//
//   "ZUV-SYNC-E2EE-1" | u32be len | object_id | u32be len | object_type | u64be version
//                     | u32be len | device_id
//
// Texts enter as stored (untrimmed). Seal and open are pure apart from the random nonce and
// may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {

inline constexpr std::string_view kSyncAssociatedLabel = "ZUV-SYNC-E2EE-1";
inline constexpr std::size_t kSyncObjectIdMax = 128;
inline constexpr std::size_t kSyncObjectTypeMax = 64;
inline constexpr std::size_t kSyncDeviceIdMax = 128;
inline constexpr std::size_t kSyncCiphertextMax = 1048576;  // 1 MiB
inline constexpr std::size_t kSyncTagSize = 16;
inline constexpr std::size_t kSyncPlaintextMax = kSyncCiphertextMax - kSyncTagSize;  // 1,048,560
inline constexpr std::size_t kSyncNonceSize = 24;
inline constexpr std::size_t kSyncKeySize = 32;

inline constexpr std::string_view kSyncRoutingInvalid = "sync routing metadata is invalid";
inline constexpr std::string_view kSyncPlaintextInvalid = "sync plaintext is empty or exceeds the object size limit";
inline constexpr std::string_view kSyncEnvelopeInvalid = "sync envelope is structurally invalid";
inline constexpr std::string_view kSyncAuthenticationFailed = "sync object failed authentication";

struct SyncEnvelope {
  std::string object_id;
  std::string object_type;
  std::uint64_t version = 0;
  std::string device_id;
  std::vector<std::uint8_t> ciphertext;  // ciphertext ‖ 16-byte tag
  std::vector<std::uint8_t> nonce;

  // object_id 1..128 bytes, object_type 1..64 bytes and device_id 1..128 bytes, each not blank
  // (something left after trimming Unicode white space); version not 0; ciphertext 1..1 MiB;
  // nonce exactly 24 bytes.
  bool is_structurally_valid() const;

  friend bool operator==(const SyncEnvelope&, const SyncEnvelope&) = default;
};

// The associated data of the four routing fields (35 + the three text lengths bytes).
std::vector<std::uint8_t> associated_data(std::string_view object_id, std::string_view object_type,
                                          std::uint64_t version, std::string_view device_id);

// Seals `plaintext` into a new, structurally valid envelope with a fresh random nonce.
// Errors: InvalidInput kSyncRoutingInvalid for a routing field out of bounds or blank or
// version 0; InvalidInput kSyncPlaintextInvalid for an empty plaintext or one over
// kSyncPlaintextMax bytes.
Result<SyncEnvelope> encrypt_sync_object(std::string_view object_id, std::string_view object_type,
                                         std::uint64_t version, std::string_view device_id,
                                         std::span<const std::uint8_t> plaintext,
                                         std::span<const std::uint8_t, kSyncKeySize> key);

// Opens an envelope. Errors: InvalidInput kSyncEnvelopeInvalid when it is not structurally
// valid (nothing is decrypted); State kSyncAuthenticationFailed when the tag does not verify
// (wrong key, any changed routing field, nonce or ciphertext byte, ciphertext shorter than
// the tag).
Result<SecretBytes> decrypt_sync_object(const SyncEnvelope& envelope, std::span<const std::uint8_t, kSyncKeySize> key);

}  // namespace zuv
