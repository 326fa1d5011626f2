// The two forms of one sealed personalisation key: the core envelope (bytes) and the cloud's
// key-transfer record (Base64 text). Pure conversions: no state, no I/O, no lock.
#pragma once

#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/command.hpp"
#include "zuv/trusted_device/trusted_device.hpp"

namespace zuv::app {

// The record with the envelope's identifiers and versions and its ephemeral key, nonce,
// ciphertext and signature in URL-safe Base64 without padding; `id` is empty (the cloud names
// the transfer). Cannot fail.
CloudTransfer cloud_transfer_from_envelope(const trusted_device::TrustedDeviceEnvelope& envelope);

// The envelope of a record: identifiers and versions copied unchecked, then the ephemeral key
// (32 bytes), the nonce (24), the ciphertext (any length) and the signature (64) decoded from
// URL-safe Base64 without padding, in that order. Any bad character, padding, non-canonical last
// character or wrong length: kInvalidDeviceTransferCode "Zuv Cloud returned an invalid
// trusted-device approval.". The record's `id` stays with the caller.
CommandResult<trusted_device::TrustedDeviceEnvelope> trusted_envelope_from_cloud(const CloudTransfer& transfer);

}  // namespace zuv::app
