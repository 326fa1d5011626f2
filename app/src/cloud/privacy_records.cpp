#include "zuv/app/cloud/privacy_records.hpp"

#include <string_view>

namespace zuv::app {

using wire::field;
using wire::nested_object;
using wire::Presence;

namespace {

constexpr auto kOptional = Presence::Optional;
constexpr bool kDenyUnknown = true;

// The privacy protocol's records, as their own readers will name them.
constexpr std::string_view kManifestWire = "struct ManifestWire";
constexpr std::string_view kEventWire = "struct EventWire";
constexpr std::string_view kProvisionReceiptWire = "struct ProvisionReceiptWire";

constexpr std::array kCloudSyncEnvelopeFields = {
    field<&CloudSyncEnvelope::object_id>("object_id"),
    field<&CloudSyncEnvelope::object_type>("object_type"),
    field<&CloudSyncEnvelope::version>("version"),
    field<&CloudSyncEnvelope::expected_version, kOptional>("expected_version"),
    field<&CloudSyncEnvelope::device_id>("device_id"),
    field<&CloudSyncEnvelope::ciphertext>("ciphertext"),
    field<&CloudSyncEnvelope::nonce>("nonce"),
};

constexpr std::array kPrivacySyncEnvelopeFields = {
    field<&PrivacySyncEnvelope::object_id>("object_id"),
    field<&PrivacySyncEnvelope::object_type>("object_type"),
    field<&PrivacySyncEnvelope::version>("version"),
    field<&PrivacySyncEnvelope::device_id>("device_id"),
    field<&PrivacySyncEnvelope::ciphertext>("ciphertext"),
    field<&PrivacySyncEnvelope::nonce>("nonce"),
};

constexpr std::array kPrivacySnapshotStartFields = {
    nested_object<&PrivacySnapshotStart::manifest, kManifestWire>("manifest"),
    field<&PrivacySnapshotStart::snapshot_token>("snapshot_token"),
    field<&PrivacySnapshotStart::object_count>("object_count"),
};

constexpr std::array kPrivacySnapshotPageFields = {
    nested_object<&PrivacySnapshotPage::manifest, kManifestWire>("manifest"),
    field<&PrivacySnapshotPage::objects>("objects"),
    field<&PrivacySnapshotPage::next_token, kOptional>("next_token"),
    field<&PrivacySnapshotPage::snapshot_token>("snapshot_token"),
    field<&PrivacySnapshotPage::complete>("complete"),
};

constexpr std::array kPrivacySnapshotValidationFields = {
    field<&PrivacySnapshotValidation::status>("status"),
    nested_object<&PrivacySnapshotValidation::manifest, kManifestWire>("manifest"),
};

constexpr std::array kPrivacyDeletionReceiptFields = {
    field<&PrivacyDeletionReceipt::status>("status"),
    field<&PrivacyDeletionReceipt::epoch>("epoch"),
    field<&PrivacyDeletionReceipt::privacy_revision>("privacy_revision"),
    field<&PrivacyDeletionReceipt::privacy_hold>("privacy_hold"),
    field<&PrivacyDeletionReceipt::minimum_protocol>("minimum_protocol"),
    nested_object<&PrivacyDeletionReceipt::event, kEventWire, kOptional>("event"),
};

constexpr std::array kPrivacyLegacyEligibilityFields = {
    field<&PrivacyLegacyEligibility::protocol>("protocol"),
    field<&PrivacyLegacyEligibility::account_id>("account_id"),
    field<&PrivacyLegacyEligibility::epoch, kOptional>("epoch"),
    field<&PrivacyLegacyEligibility::eligible>("eligible"),
};

constexpr std::array kPrivacyProvisionResponseFields = {
    nested_object<&PrivacyProvisionResponse::manifest, kManifestWire>("manifest"),
    nested_object<&PrivacyProvisionResponse::receipt, kProvisionReceiptWire>("receipt"),
};

}  // namespace

json::Read<CloudSyncEnvelope> CloudSyncEnvelope::read(const json::Value& value) {
  return wire::read_struct(value, "CloudSyncEnvelope", kCloudSyncEnvelopeFields);
}

nlohmann::json CloudSyncEnvelope::to_json() const { return wire::write_object(kCloudSyncEnvelopeFields, *this); }

json::Read<PrivacySyncEnvelope> PrivacySyncEnvelope::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacySyncEnvelope", kPrivacySyncEnvelopeFields, kDenyUnknown);
}

json::Read<PrivacySnapshotStart> PrivacySnapshotStart::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacySnapshotStart", kPrivacySnapshotStartFields, kDenyUnknown);
}

json::Read<PrivacySnapshotPage> PrivacySnapshotPage::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacySnapshotPage", kPrivacySnapshotPageFields, kDenyUnknown);
}

json::Read<PrivacySnapshotValidation> PrivacySnapshotValidation::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacySnapshotValidation", kPrivacySnapshotValidationFields, kDenyUnknown);
}

json::Read<PrivacyDeletionReceipt> PrivacyDeletionReceipt::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacyDeletionReceipt", kPrivacyDeletionReceiptFields, kDenyUnknown);
}

json::Read<PrivacyLegacyEligibility> PrivacyLegacyEligibility::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacyLegacyEligibility", kPrivacyLegacyEligibilityFields, kDenyUnknown);
}

json::Read<PrivacyManifest> PrivacyManifest::read(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, kManifestWire));
  return PrivacyManifest{value};
}

json::Read<PrivacyProvisionResponse> PrivacyProvisionResponse::read(const json::Value& value) {
  return wire::read_struct(value, "PrivacyProvisionResponse", kPrivacyProvisionResponseFields, kDenyUnknown);
}

}  // namespace zuv::app
