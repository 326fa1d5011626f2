#include "zuv/store/sync_crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstddef>

#include "zuv/base/random.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium failed to initialise");
}

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSyncNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kSyncTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kSyncKeySize);

bool text_in_bounds(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && !trim_white_space(text).empty();
}

bool routing_valid(std::string_view object_id, std::string_view object_type, std::uint64_t version,
                   std::string_view device_id) {
  return text_in_bounds(object_id, kSyncObjectIdMax) && text_in_bounds(object_type, kSyncObjectTypeMax) &&
         version != 0 && text_in_bounds(device_id, kSyncDeviceIdMax);
}

// Fills a buffer that was sized once for everything written into it.
class AssociatedDataWriter {
 public:
  explicit AssociatedDataWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void bytes(std::string_view text) {
    std::copy(text.begin(), text.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += text.size();
  }
  void big_endian(std::uint64_t n, int width) {
    for (int i = width - 1; i >= 0; --i) out_[at_++] = static_cast<std::uint8_t>(n >> (8 * i));
  }
  void text(std::string_view text) {
    big_endian(text.size(), 4);
    bytes(text);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;
};

}  // namespace

bool SyncEnvelope::is_structurally_valid() const {
  return routing_valid(object_id, object_type, version, device_id) && !ciphertext.empty() &&
         ciphertext.size() <= kSyncCiphertextMax && nonce.size() == kSyncNonceSize;
}

std::vector<std::uint8_t> associated_data(std::string_view object_id, std::string_view object_type,
                                          std::uint64_t version, std::string_view device_id) {
  std::vector<std::uint8_t> out(kSyncAssociatedLabel.size() + 4 + object_id.size() + 4 + object_type.size() + 8 + 4 +
                                device_id.size());
  AssociatedDataWriter writer(out);
  writer.bytes(kSyncAssociatedLabel);
  writer.text(object_id);
  writer.text(object_type);
  writer.big_endian(version, 8);
  writer.text(device_id);
  return out;
}

Result<SyncEnvelope> encrypt_sync_object(std::string_view object_id, std::string_view object_type,
                                         std::uint64_t version, std::string_view device_id,
                                         std::span<const std::uint8_t> plaintext,
                                         std::span<const std::uint8_t, kSyncKeySize> key) {
  if (!routing_valid(object_id, object_type, version, device_id)) {
    return fail(ZuvError::invalid_input(std::string(kSyncRoutingInvalid)));
  }
  if (plaintext.empty() || plaintext.size() > kSyncPlaintextMax) {
    return fail(ZuvError::invalid_input(std::string(kSyncPlaintextInvalid)));
  }
  ensure_sodium();
  SyncEnvelope envelope{std::string(object_id), std::string(object_type), version, std::string(device_id), {}, {}};
  envelope.nonce.resize(kSyncNonceSize);
  fill_random(envelope.nonce);
  const std::vector<std::uint8_t> ad = associated_data(object_id, object_type, version, device_id);
  envelope.ciphertext.resize(plaintext.size() + kSyncTagSize);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(envelope.ciphertext.data(), &length, plaintext.data(), plaintext.size(),
                                             ad.data(), ad.size(), nullptr, envelope.nonce.data(), key.data());
  return envelope;
}

Result<SecretBytes> decrypt_sync_object(const SyncEnvelope& envelope, std::span<const std::uint8_t, kSyncKeySize> key) {
  if (!envelope.is_structurally_valid()) return fail(ZuvError::invalid_input(std::string(kSyncEnvelopeInvalid)));
  ensure_sodium();
  const std::vector<std::uint8_t> ad =
      associated_data(envelope.object_id, envelope.object_type, envelope.version, envelope.device_id);
  if (envelope.ciphertext.size() < kSyncTagSize) {
    return fail(ZuvError::state(std::string(kSyncAuthenticationFailed)));
  }
  SecretBytes plaintext(envelope.ciphertext.size() - kSyncTagSize);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, envelope.ciphertext.data(),
                                                 envelope.ciphertext.size(), ad.data(), ad.size(),
                                                 envelope.nonce.data(), key.data()) != 0) {
    return fail(ZuvError::state(std::string(kSyncAuthenticationFailed)));
  }
  return plaintext;
}

}  // namespace zuv
