// The context graph as a set of sync objects: one object when its JSON fits, otherwise up to
// 128 shards and a manifest, and the choice of the newest complete upload when reading.
//
//   single object  "context-graph-v1"                type "context_graph"           the graph's JSON
//   shard i        "context-graph-v1:0-shard:NNNNNN" type "context_graph_shard"     bytes i×1,048,560 …
//   manifest       "context-graph-v1:1-manifest"     type "context_graph_manifest"  the manifest
//
// Every object of one upload is sealed by one device under the account's sync key with the
// graph's revision as its version. The manifest names the shard count, the total length, the
// SHA-256 of the whole JSON and the revision, as compact JSON:
//   {"format_version":1,"graph_schema_version":1,"graph_revision":R,"shard_count":N,
//    "plaintext_bytes":B,"plaintext_sha256":[32 numbers]}
//
// Reading never gives a partial graph: an upload whose shards or manifest have not all arrived
// is reported as Incomplete, which is not an error (another device is still uploading).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/sync_crypto.hpp"

namespace zuv::context_graph {

inline constexpr std::string_view kGraphShardIdPrefix = "context-graph-v1:0-shard:";
inline constexpr std::string_view kGraphShardObjectType = "context_graph_shard";
inline constexpr std::string_view kGraphManifestObjectId = "context-graph-v1:1-manifest";
inline constexpr std::string_view kGraphManifestObjectType = "context_graph_manifest";

inline constexpr std::size_t kGraphShardBytes = kSyncPlaintextMax;  // 1,048,560
inline constexpr std::uint32_t kGraphMinShards = 2;
inline constexpr std::uint32_t kGraphMaxShards = 128;
inline constexpr std::uint64_t kGraphShardedCeiling = std::uint64_t{kGraphMaxShards} * kGraphShardBytes;  // 134,215,680
inline constexpr std::uint16_t kGraphManifestFormat = 1;

inline constexpr std::string_view kGraphSerializeFailed = "could not serialize context graph: ";                  // State, + reason
inline constexpr std::string_view kGraphExceedsCeiling = "context graph exceeds sharded sync ceiling of {} bytes";  // InvalidInput
inline constexpr std::string_view kGraphManifestUnreadable = "context graph manifest is invalid: ";                // State, + report
inline constexpr std::string_view kGraphManifestInvalid = "context graph sync manifest failed validation";         // State
inline constexpr std::string_view kGraphShardSizeInvalid = "context graph sync shard has an invalid size";         // State
inline constexpr std::string_view kGraphShardedLengthMismatch = "context graph sharded plaintext length mismatch";  // State
inline constexpr std::string_view kGraphShardedChecksumMismatch = "context graph sharded plaintext checksum mismatch";  // State
inline constexpr std::string_view kGraphShardedPlaintextInvalid = "sharded context graph plaintext is invalid: ";  // State, + report
inline constexpr std::string_view kGraphManifestRevisionMismatch = "context graph revision does not match its sync manifest";  // State

struct ContextGraphShardManifest {
  std::uint16_t format_version = kGraphManifestFormat;
  std::uint16_t graph_schema_version = kSchemaVersion;
  std::uint64_t graph_revision = 0;
  std::uint32_t shard_count = 0;
  std::uint64_t plaintext_bytes = 0;
  std::array<std::uint8_t, 32> plaintext_sha256{};

  friend bool operator==(const ContextGraphShardManifest&, const ContextGraphShardManifest&) = default;
};

// Compact JSON with the members in declared order.
std::string write_graph_shard_manifest(const ContextGraphShardManifest& manifest);
// All six members required, others skipped, any order; the digest exactly 32 byte values;
// nothing but white space after the object. The JSON reader's report on failure.
json::Read<ContextGraphShardManifest> read_graph_shard_manifest(std::string_view text);

// "context-graph-v1:0-shard:" and the index in six digits with leading zeros.
std::string graph_shard_id(std::uint32_t index);

// The outcome of reading the graph's envelopes of a cloud snapshot.
struct GraphSyncAssembled {
  ContextGraph graph;
  std::uint64_t version = 0;
  bool sharded = false;
};
struct GraphSyncIncomplete {
  std::vector<std::uint32_t> missing_shards;  // ascending; empty while awaiting the manifest
  std::uint64_t version = 0;
  bool awaiting_manifest = false;  // shards newer than every manifest and single object
  friend bool operator==(const GraphSyncIncomplete&, const GraphSyncIncomplete&) = default;
};
struct GraphSyncAbsent {
  friend bool operator==(const GraphSyncAbsent&, const GraphSyncAbsent&) = default;
};
using ContextGraphSyncAssembly = std::variant<GraphSyncAssembled, GraphSyncIncomplete, GraphSyncAbsent>;

// The upload of `graph` sent as `device_id`: one single object when its JSON is at most
// 1,048,560 bytes, else the shards in index order followed by the manifest. Errors: the
// schema check (InvalidInput "context graph schema or revision is invalid"), InvalidInput
// kGraphExceedsCeiling (with 134215680) for JSON over the ceiling, and sealing errors
// (routing fields) unchanged; nothing is returned of an upload that failed part-way.
Result<std::vector<SyncEnvelope>> encrypt_context_graph_sync_bundle(const ContextGraph& graph,
                                                                    std::string_view device_id,
                                                                    std::span<const std::uint8_t, kSyncKeySize> sync_key);

// True exactly for the single object, a shard (identifier of 31 bytes: the prefix and six
// ASCII digits) and the manifest, each with its own type.
bool is_context_graph_sync_envelope(const SyncEnvelope& envelope);

// Picks the newest upload among `envelopes` (normally the graph's envelopes of one snapshot,
// in the snapshot's order; others are ignored) and reads it. Of equal versions the later
// envelope wins, and a manifest wins over a single object. Shards newer than every manifest
// and single object give Incomplete awaiting the manifest; shards missing from the manifest's
// upload (or sealed by another device, or of another version) give Incomplete with their
// indexes. Opening errors come back unchanged; a manifest or assembled graph that does not
// hold together gives one of the State messages above.
Result<ContextGraphSyncAssembly> decrypt_context_graph_sync_bundle(std::span<const SyncEnvelope> envelopes,
                                                                   std::span<const std::uint8_t, kSyncKeySize> sync_key);

}  // namespace zuv::context_graph
