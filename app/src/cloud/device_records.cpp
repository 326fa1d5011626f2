#include "zuv/app/cloud/device_records.hpp"

namespace zuv::app {

using wire::field;
using wire::Presence;

namespace {

constexpr auto kOptional = Presence::Optional;

constexpr std::array kCloudDeviceFields = {
    field<&CloudDevice::id>("id"),
    field<&CloudDevice::os, kOptional>("os"),
    field<&CloudDevice::platform, kOptional>("platform"),
    field<&CloudDevice::app_version, kOptional>("app_version"),
    field<&CloudDevice::last_seen_at, kOptional>("last_seen_at"),
    field<&CloudDevice::sync_status, kOptional>("sync_status"),
};

constexpr std::array kRegisteredDeviceFields = {
    field<&RegisteredDevice::id>("id"),
    field<&RegisteredDevice::device_credential, kOptional>("device_credential"),
};

constexpr std::array kCloudDeviceKeyFields = {
    field<&CloudDeviceKey::device_id>("device_id"),
    field<&CloudDeviceKey::key_version>("key_version"),
    field<&CloudDeviceKey::status>("status"),
    field<&CloudDeviceKey::agreement_public_key, kOptional>("agreement_public_key"),
    field<&CloudDeviceKey::signing_public_key, kOptional>("signing_public_key"),
};

constexpr std::array kCloudTransferFields = {
    field<&CloudTransfer::id>("id"),
    field<&CloudTransfer::source_device_id>("source_device_id"),
    field<&CloudTransfer::source_key_version>("source_key_version"),
    field<&CloudTransfer::target_device_id>("target_device_id"),
    field<&CloudTransfer::target_key_version>("target_key_version"),
    field<&CloudTransfer::ephemeral_public_key>("ephemeral_public_key"),
    field<&CloudTransfer::nonce>("nonce"),
    field<&CloudTransfer::ciphertext>("ciphertext"),
    field<&CloudTransfer::signature>("signature"),
};

constexpr std::array kCloudReleaseFields = {
    field<&CloudRelease::version>("version"),
    field<&CloudRelease::artifact_url>("artifact_url"),
    field<&CloudRelease::artifact_size_bytes>("artifact_size_bytes"),
    field<&CloudRelease::artifact_sha256>("artifact_sha256"),
    field<&CloudRelease::signature, kOptional>("signature"),
    field<&CloudRelease::mandatory, Presence::OptionalNotNull>("mandatory"),
    field<&CloudRelease::model_id, kOptional>("model_id"),
    field<&CloudRelease::engine, kOptional>("engine"),
    field<&CloudRelease::language, kOptional>("language"),
};

constexpr std::array kUpdateCheckTokenFields = {
    field<&UpdateCheckToken::token>("token"),
};

constexpr std::array kRecoveryEnvelopeFields = {
    field<&RecoveryEnvelope::revision>("revision"),
    field<&RecoveryEnvelope::format_version>("format_version"),
    field<&RecoveryEnvelope::nonce>("nonce"),
    field<&RecoveryEnvelope::ciphertext>("ciphertext"),
    field<&RecoveryEnvelope::recovery_protocol_version, kOptional>("recovery_protocol_version"),
    field<&RecoveryEnvelope::recovery_public_key, kOptional>("recovery_public_key"),
};

constexpr std::array kRecoveryChallengeFields = {
    field<&RecoveryChallenge::account_id>("account_id"),
    field<&RecoveryChallenge::challenge_id>("challenge_id"),
    field<&RecoveryChallenge::target_device_id>("target_device_id"),
    field<&RecoveryChallenge::recovery_revision>("recovery_revision"),
    field<&RecoveryChallenge::target_key_version>("target_key_version"),
    field<&RecoveryChallenge::agreement_public_key>("agreement_public_key"),
    field<&RecoveryChallenge::signing_public_key>("signing_public_key"),
    field<&RecoveryChallenge::nonce>("nonce"),
    field<&RecoveryChallenge::expires_at>("expires_at"),
    field<&RecoveryChallenge::envelope_digest>("envelope_digest"),
};

constexpr std::array kRecoveryCompletionFields = {
    field<&RecoveryCompletion::device_id>("device_id"),
    field<&RecoveryCompletion::key_version>("key_version"),
    field<&RecoveryCompletion::status>("status"),
    field<&RecoveryCompletion::recovery_revision>("recovery_revision"),
};

}  // namespace

json::Read<CloudDevice> CloudDevice::read(const json::Value& value) {
  return wire::read_struct(value, "CloudDevice", kCloudDeviceFields);
}

json::Read<RegisteredDevice> RegisteredDevice::read(const json::Value& value) {
  return wire::read_struct(value, "RegisteredDevice", kRegisteredDeviceFields);
}

json::Read<CloudDeviceKey> CloudDeviceKey::read(const json::Value& value) {
  return wire::read_struct(value, "CloudDeviceKey", kCloudDeviceKeyFields);
}

json::Read<CloudTransfer> CloudTransfer::read(const json::Value& value) {
  return wire::read_struct(value, "CloudTransfer", kCloudTransferFields);
}

json::Read<CloudRelease> RecordReader<CloudRelease>::read(const json::Value& value) {
  return wire::read_struct(value, "CloudRelease", kCloudReleaseFields);
}

json::Read<UpdateCheckToken> UpdateCheckToken::read(const json::Value& value) {
  return wire::read_struct(value, "UpdateCheckToken", kUpdateCheckTokenFields);
}

json::Read<RecoveryEnvelope> RecoveryEnvelope::read(const json::Value& value) {
  return wire::read_struct(value, "RecoveryEnvelope", kRecoveryEnvelopeFields);
}

json::Read<RecoveryChallenge> RecoveryChallenge::read(const json::Value& value) {
  return wire::read_struct(value, "RecoveryChallenge", kRecoveryChallengeFields);
}

json::Read<RecoveryCompletion> RecoveryCompletion::read(const json::Value& value) {
  return wire::read_struct(value, "RecoveryCompletion", kRecoveryCompletionFields);
}

}  // namespace zuv::app
