// Snippets: a spoken trigger that, when it is the whole utterance, is replaced by a stored
// expansion. This header holds the values and the pure rules on them: the records and the
// state of one account, trigger and expansion clean-up, validation, the deletion selectors,
// the read operations, the deletion-fence rules, the merge of a copy from another device, the
// snippet document (shared by the encrypted file and the sync payload) and the sync object.
// The encrypted file and editing are in snippet_store.hpp.
//
// Three tie rules live here on purpose, each where it belongs:
//   - resolve: among records with the same trigger the later key wins a full tie;
//   - merge: a record in place is replaced only by a strictly higher one (local wins a tie);
//   - trigger collisions after a merge: the earlier key stays active on a full tie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/store/deletion_fences.hpp"
#include "zuv/store/sync_crypto.hpp"

namespace zuv {

inline constexpr std::uint16_t kSnippetSchemaVersion = 1;
inline constexpr std::size_t kSnippetTriggerMaxBytes = 160;
inline constexpr std::size_t kSnippetExpansionMaxBytes = 4096;
inline constexpr std::size_t kSnippetIdentifierMaxBytes = 128;
inline constexpr std::size_t kSnippetRecordsMax = 200;
inline constexpr std::size_t kSnippetActiveMax = 100;

// The selector under which a deletion of every snippet of the account is fenced.
inline constexpr std::string_view kSnippetAllSelector = "all";

inline constexpr std::string_view kSnippetSyncObjectId = "snippets-v1";
inline constexpr std::string_view kSnippetSyncObjectType = "snippets";

// Error texts; "{}" is filled in where the text has one.
inline constexpr std::string_view kSnippetTriggerInvalid = "snippet trigger must be 1 to {} bytes";
inline constexpr std::string_view kSnippetExpansionInvalid = "snippet expansion must be 1 to {} bytes";
inline constexpr std::string_view kSnippetIdentifierInvalid = "{} is invalid";
inline constexpr std::string_view kSnippetIdLabel = "snippet id";
inline constexpr std::string_view kSnippetDeviceIdLabel = "snippet device id";
inline constexpr std::string_view kSnippetStateSchemaOrSize = "snippet state schema or size is invalid";
inline constexpr std::string_view kSnippetMismatchedIdentifiers = "snippet state contains mismatched identifiers";
inline constexpr std::string_view kSnippetInvalidRevision = "snippet state contains an invalid revision";
inline constexpr std::string_view kSnippetLegacyIdentity = "legacy snippet identity cannot migrate";
inline constexpr std::string_view kSnippetDecodeFailed = "snippet state decode failed: {}";
inline constexpr std::string_view kSnippetPrivacyMetadataInvalid = "invalid snippet privacy metadata";
inline constexpr std::string_view kSnippetNotSnapshot = "sync object is not a snippet snapshot";
inline constexpr std::string_view kSnippetSyncDecodeFailed = "snippet sync decode failed: {}";
inline constexpr std::string_view kSnippetInvalidIdentity = "invalid snippet identity";
inline constexpr std::string_view kSnippetUpdateNeedsTime = "snippet update requires a non-zero timestamp";
inline constexpr std::string_view kSnippetDeletionNeedsTime = "snippet deletion requires a non-zero timestamp";
inline constexpr std::string_view kSnippetTriggerTaken = "another snippet already uses this trigger";
inline constexpr std::string_view kSnippetLimitReached = "snippet limit of {} reached";

// The message with its "{}" replaced by `value`.
std::string snippet_message(std::string_view message, std::string_view value);

struct SnippetRecord {
  std::string id;
  std::string trigger;    // cleaned: white-space runs collapsed, case kept
  std::string expansion;  // exactly as entered
  std::uint64_t revision = 0;
  std::uint64_t updated_at_ms = 0;
  std::string device_id;
  bool deleted = false;
  // The fences known for the snippet's selectors (its id and "all") when it was last written.
  DeletionFences::FenceIds privacy_context;

  friend bool operator==(const SnippetRecord&, const SnippetRecord&) = default;
};

struct SnippetState {
  using Records = std::map<std::string, SnippetRecord, std::less<>>;

  std::uint16_t schema_version = kSnippetSchemaVersion;
  std::uint64_t version = 0;
  Records records;  // tombstones included; each key equals its record's id
  DeletionFences deletion_fences;

  // The active record stored under `id`; none for an absent id or a tombstone.
  const SnippetRecord* get(std::string_view id) const;

  // The active records in display order: the trigger with ASCII letters lower-cased, then the
  // id, both byte by byte.
  std::vector<const SnippetRecord*> active() const;

  // The expansion (pointing into this state) when the whole utterance is an active trigger,
  // compared in normalize_trigger form; one trailing sentence mark at a time is dropped when
  // nothing matches. Among equal triggers: highest revision, then time, then device id, then
  // the later key.
  const std::string* resolve(std::string_view utterance) const;

  // Removes every record (tombstones included) that a fence now known for its id or "all" —
  // from the fence map or the installed projection — covers without its privacy_context
  // knowing it. The version is unchanged.
  void enforce_privacy();

  // Every record key must be a UUID in one of its standard text forms; otherwise State
  // kSnippetLegacyIdentity.
  Result<void> validate_privacy_ids() const;

  // Issues a fence under the id of every tombstone that has none yet; true when it issued at
  // least one. A tombstone whose id is not a UUID stops it with State kSnippetLegacyIdentity
  // (fences issued before stay).
  Result<bool> migrate_privacy_tombstones();

  // Merges a copy from another device into this one; true when this state changed. A remote
  // state that fails validate_state, or (with a projection installed here) whose keys are not
  // all UUIDs, is refused and this state is left as it was.
  Result<bool> merge(const SnippetState& remote);

  friend bool operator==(const SnippetState&, const SnippetState&) = default;
};

// White-space runs (Unicode White_Space) collapsed to one space, ends trimmed, ASCII A-Z
// lower-cased. Never fails; may be empty.
std::string normalize_trigger(std::string_view text);

// White space collapsed and trimmed, case kept; InvalidInput kSnippetTriggerInvalid unless
// 1 to 160 bytes.
Result<std::string> clean_trigger(std::string_view trigger);

// The expansion unchanged; InvalidInput kSnippetExpansionInvalid unless 1 to 4096 bytes.
Result<std::string> clean_expansion(std::string_view expansion);

// 1 to 128 bytes once white space at both ends is left out (the value itself is not changed);
// otherwise InvalidInput "{label} is invalid".
Result<void> validate_identifier(std::string_view identifier, std::string_view label);

// The state rules: schema 1, at most 200 records, each stored under its own id with valid
// identifiers, non-zero revision and time, a valid trigger and expansion.
Result<void> validate_state(const SnippetState& state);

// One snippet's deletion selector: its id, unchanged.
std::string snippet_selector(std::string_view id);
// The selectors covering one snippet: its id, then "all".
std::vector<std::string> snippet_selectors(std::string_view id);

// ---- the snippet document ------------------------------------------------------------------

// Reads the document (object or array form, records likewise) without validating it. Unknown
// members (among them "_local_privacy") are skipped; the state has no projection.
json::Read<SnippetState> read_snippet_document(const json::Value& value);

// The document as a generic value (members of every object in ascending byte order once
// written), without "_local_privacy".
nlohmann::json snippet_document_value(const SnippetState& state);

// The document written directly, members in declaration order (the sync payload).
void write_snippet_document(json::Writer<SecretString>& writer, const SnippetState& state);

// ---- the sync object -----------------------------------------------------------------------

// The state validated and sealed as "snippets-v1" (type "snippets"), with the state's version
// or 1 when that is 0.
Result<SyncEnvelope> encrypt_snippets_for_sync(const SnippetState& state, std::string_view device_id,
                                               std::span<const std::uint8_t, kSyncKeySize> sync_key);

// The state in a "snippets-v1" object, validated; it carries no projection. Another object:
// InvalidInput kSnippetNotSnapshot; a payload the reader refuses: State kSnippetSyncDecodeFailed.
Result<SnippetState> decrypt_snippets_from_sync(const SyncEnvelope& envelope,
                                                std::span<const std::uint8_t, kSyncKeySize> sync_key);

}  // namespace zuv
