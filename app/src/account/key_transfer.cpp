#include "zuv/app/account/key_transfer.hpp"

#include "zuv/base/encoding.hpp"

namespace zuv::app {

CloudTransfer cloud_transfer_from_envelope(const trusted_device::TrustedDeviceEnvelope& envelope) {
  return CloudTransfer{
      .id = {},
      .source_device_id = envelope.source_device_id,
      .source_key_version = envelope.source_key_version,
      .target_device_id = envelope.target_device_id,
      .target_key_version = envelope.target_key_version,
      .ephemeral_public_key = base64url_encode(envelope.ephemeral_public_key),
      .nonce = base64url_encode(envelope.nonce),
      .ciphertext = base64url_encode(envelope.ciphertext),
      .signature = base64url_encode(envelope.signature),
  };
}

CommandResult<trusted_device::TrustedDeviceEnvelope> trusted_envelope_from_cloud(const CloudTransfer& transfer) {
  trusted_device::TrustedDeviceEnvelope envelope;
  envelope.source_device_id = transfer.source_device_id;
  envelope.source_key_version = transfer.source_key_version;
  envelope.target_device_id = transfer.target_device_id;
  envelope.target_key_version = transfer.target_key_version;
  auto ephemeral = decode_url_array<trusted_device::kKeyBytes>(transfer.ephemeral_public_key);
  if (!ephemeral) return std::unexpected(std::move(ephemeral.error()));
  auto nonce = decode_url_array<trusted_device::kNonceBytes>(transfer.nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto ciphertext = base64url_decode(transfer.ciphertext);
  if (!ciphertext) return command_failure(kInvalidDeviceTransferCode, kInvalidDeviceTransferMessage);
  auto signature = decode_url_array<trusted_device::kSignatureBytes>(transfer.signature);
  if (!signature) return std::unexpected(std::move(signature.error()));
  envelope.ephemeral_public_key = *ephemeral;
  envelope.nonce = *nonce;
  envelope.ciphertext = std::move(*ciphertext);
  envelope.signature = *signature;
  return envelope;
}

}  // namespace zuv::app
