// The records of the encrypted personalisation on the wire: the sync object of the route
// v1/sync (read and written) and the answers of the privacy routes, read by the rules of
// wire_record.hpp with two differences: an optional member that is null reads as none (a
// required one that is null fails), and the privacy records refuse members they do not list
// ("unknown field `x`, expected …"), where CloudSyncEnvelope skips them.
//
// The records keep the wire text: binary members stay Base64 (standard with padding in
// CloudSyncEnvelope, URL-safe without padding in the privacy records) and the decimal numbers
// of the privacy protocol stay strings. Decoding and the checks of what is acceptable belong to
// the personalisation sync and the key provisioning.
//
// The privacy protocol's own records inside these answers (the manifest, the deletion event,
// the provisioning receipt) are kept as the parsed JSON object, untouched, for the privacy
// protocol's readers.
//
// Routes and answers (under the base URL):
//   POST v1/sync                                   body: CloudSyncEnvelope
//   GET  v1/sync?since_version=0                   list of CloudSyncEnvelope
//   POST v1/privacy/snapshot/start                 PrivacySnapshotStart
//   GET  v1/privacy/snapshot/page?token=…          PrivacySnapshotPage
//   POST v1/privacy/snapshot/validate              PrivacySnapshotValidation
//   POST v1/privacy/dataset/start                  PrivacyManifest
//   GET  v1/privacy/manifest                       PrivacyManifest
//   POST v1/privacy/deletions                      PrivacyDeletionReceipt
//   GET/POST v1/privacy/dataset/provision          PrivacyProvisionResponse
//   GET  v1/privacy/dataset/provision-legacy-empty PrivacyLegacyEligibility
//   POST v1/privacy/dataset/provision-legacy-empty PrivacyProvisionResponse
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/cloud/wire_record.hpp"
#include "zuv/base/json.hpp"

namespace zuv::app {

// One encrypted sync object on the route v1/sync.
struct CloudSyncEnvelope {
  std::string object_id{};
  std::string object_type{};
  std::uint64_t version = 0;
  // The version the writer last knew for the object (0 for none); the client always sets it
  // when publishing. Absent or null when read gives none.
  std::optional<std::uint64_t> expected_version{};
  std::string device_id{};
  std::string ciphertext{};  // standard Base64 with "=" padding
  std::string nonce{};       // the same Base64, 32 characters for 24 bytes

  static json::Read<CloudSyncEnvelope> read(const json::Value& value);
  // The publish body: an object whose members a JSON writer of nlohmann::json keeps sorted by
  // name, so that json::dump gives "ciphertext", "device_id", "expected_version", "nonce",
  // "object_id", "object_type", "version" in that order; an absent expected_version is left
  // out, never written as null. Never fails.
  nlohmann::json to_json() const;
  friend bool operator==(const CloudSyncEnvelope&, const CloudSyncEnvelope&) = default;
};

// One encrypted object inside a snapshot page.
struct PrivacySyncEnvelope {
  std::string object_id{};
  std::string object_type{};
  std::string version{};  // canonical decimal
  std::string device_id{};
  std::string ciphertext{};  // URL-safe Base64 without padding
  std::string nonce{};       // the same form

  static json::Read<PrivacySyncEnvelope> read(const json::Value& value);
  friend bool operator==(const PrivacySyncEnvelope&, const PrivacySyncEnvelope&) = default;
};

// The start of a snapshot.
struct PrivacySnapshotStart {
  json::Value manifest{};  // the privacy manifest, an object
  std::string snapshot_token{};
  std::string object_count{};  // canonical decimal

  static json::Read<PrivacySnapshotStart> read(const json::Value& value);
};

// One page of a snapshot.
struct PrivacySnapshotPage {
  json::Value manifest{};  // an object
  std::vector<PrivacySyncEnvelope> objects{};
  std::optional<std::string> next_token{};  // none on the last page
  std::string snapshot_token{};
  bool complete = false;

  static json::Read<PrivacySnapshotPage> read(const json::Value& value);
};

// The validation that closes a snapshot.
struct PrivacySnapshotValidation {
  std::string status{};
  json::Value manifest{};  // an object

  static json::Read<PrivacySnapshotValidation> read(const json::Value& value);
};

// The receipt of a deletion request.
struct PrivacyDeletionReceipt {
  std::string status{};  // "accepted" or "privacy_hold", as sent
  std::string epoch{};
  std::string privacy_revision{};
  bool privacy_hold = false;
  std::string minimum_protocol{};
  std::optional<json::Value> event{};  // the recorded deletion event, an object; null reads as none

  static json::Read<PrivacyDeletionReceipt> read(const json::Value& value);
};

// Whether an empty legacy dataset may be confirmed.
struct PrivacyLegacyEligibility {
  std::string protocol{};
  std::string account_id{};
  std::optional<std::string> epoch{};
  bool eligible = false;

  static json::Read<PrivacyLegacyEligibility> read(const json::Value& value);
  friend bool operator==(const PrivacyLegacyEligibility&, const PrivacyLegacyEligibility&) = default;
};

// The account's privacy manifest as a whole answer (dataset start, GET v1/privacy/manifest): the
// parsed object, kept whole for the privacy protocol's reader like the manifests inside the
// other answers. Anything but an object fails ("… expected struct ManifestWire").
struct PrivacyManifest {
  json::Value manifest{};

  static json::Read<PrivacyManifest> read(const json::Value& value);
};

// The answer of dataset provisioning.
struct PrivacyProvisionResponse {
  json::Value manifest{};  // an object
  json::Value receipt{};   // the provisioning receipt, an object

  static json::Read<PrivacyProvisionResponse> read(const json::Value& value);
};

}  // namespace zuv::app
