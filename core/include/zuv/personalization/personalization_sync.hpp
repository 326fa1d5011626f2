// The runtime personalisation between an account's devices: one end-to-end encrypted sync
// object, "runtime-personalization-v1" of type "runtime_personalization", sealed under the
// account's sync key with the snapshot's version as the envelope's version.
//
// Its payload carries the vocabulary, the learning memory and the vocabulary's sync state,
// written compact with every object's members in declared order, byte for byte the same on
// every device (the learning member is hashed and compared elsewhere):
//
//   {"schema_version":2,"version":N,"lexicon":{"entries":[…]},"learning":{"records":[…],
//    "deletion_fences":{"events":{…}}},"vocabulary_sync":{"deletion_fences":{…},"entry_contexts":{…}}}
//
// Legacy corrections and their contexts stay on the device that made them, and installed privacy
// projections are never sent: each device gets those from the verified cloud deletion history.
//
// Reading: schema_version, version, lexicon and learning are required, vocabulary_sync is
// optional (absent: empty), members in any order, others skipped, a repeated one refused, and
// the array form of four or five members accepted. Schema versions 1 and 2 are accepted, and
// version 0 never.
//
// A received snapshot is merged record by record and entry by entry, never by comparing snapshot
// versions; the merge reports whether the local state changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/personalization/personalization_state.hpp"
#include "zuv/store/sync_crypto.hpp"

namespace zuv::personalization {

inline constexpr std::string_view kPersonalizationSyncObjectId = "runtime-personalization-v1";
inline constexpr std::string_view kPersonalizationSyncObjectType = "runtime_personalization";
inline constexpr std::uint16_t kPersonalizationSyncSchemaVersion = 2;

inline constexpr std::string_view kNotPersonalizationObject = "sync object is not runtime personalization";  // InvalidInput
inline constexpr std::string_view kPersonalizationSyncDecodeFailed = "personalization sync decode failed: {}";  // State
inline constexpr std::string_view kPersonalizationSyncIncompatible = "personalization sync snapshot is incompatible";  // State

struct PersonalizationSyncSnapshot {
  std::uint16_t schema_version = kPersonalizationSyncSchemaVersion;
  std::uint64_t version = 1;
  PersonalLexicon lexicon;
  personal_learning::PersonalLearningMemory learning;
  VocabularySyncState vocabulary_sync;

  // Copies of the state's vocabulary, learning memory and vocabulary sync state, schema version
  // 2, and `version` (0 taken as 1).
  static PersonalizationSyncSnapshot from_state(const PersonalizationState& state, std::uint64_t version);
  // A new state holding copies of the snapshot's three parts, no corrections, deletions
  // enforced.
  PersonalizationState to_state() const;

  friend bool operator==(const PersonalizationSyncSnapshot&, const PersonalizationSyncSnapshot&) = default;
};

// State kPersonalizationSyncIncompatible unless the schema version is 1 or 2 and the version is
// not 0.
Result<void> validate_snapshot(std::uint64_t version, std::uint16_t schema_version);

// The payload text of a snapshot (any installed projection left out).
std::string write_snapshot_payload(const PersonalizationSyncSnapshot& snapshot);
// The payload from its text (nothing but white space may follow it); not validated.
json::Read<PersonalizationSyncSnapshot> read_snapshot_payload(std::string_view text);

// Seals the state's payload as `version` (0 taken as 1) sent by `device_id`. Errors are
// encrypt_sync_object's (a payload over the object size limit included).
Result<SyncEnvelope> encrypt_personalization_for_sync(const PersonalizationState& state, std::uint64_t version,
                                                      std::string_view device_id,
                                                      std::span<const std::uint8_t, kSyncKeySize> sync_key);

// Refuses an envelope of another object id or type before anything is decrypted (InvalidInput
// kNotPersonalizationObject); then decrypt_sync_object's errors, State
// kPersonalizationSyncDecodeFailed with the reader's text, validate_snapshot.
Result<PersonalizationSyncSnapshot> decrypt_personalization_from_sync(
    const SyncEnvelope& envelope, std::span<const std::uint8_t, kSyncKeySize> sync_key);

// Merges a received snapshot into the local state: vocabulary (fences united, entries kept
// while their remembered contexts cover the fences), learning memory (fences united, records by
// the winner rule), then the legacy corrections reconciled. True when the vocabulary, the
// corrections, the learned records, either domain's fences (projection included), the entry
// contexts or the correction contexts changed. An incompatible snapshot leaves the state as it
// was. Adds no correction and never installs or changes a projection.
Result<bool> merge_personalization_snapshot(PersonalizationState& local, const PersonalizationSyncSnapshot& snapshot);

}  // namespace zuv::personalization
