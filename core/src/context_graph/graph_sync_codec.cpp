#include "zuv/context_graph/graph_sync_codec.hpp"

#include <algorithm>
#include <optional>

#include "zuv/base/hash.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/context_graph/graph_json.hpp"
#include "zuv/context_graph/graph_store.hpp"

namespace zuv::context_graph {
namespace {

constexpr std::size_t kShardIdDigits = 6;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_single_object(const SyncEnvelope& e) {
  return e.object_id == kGraphSyncObjectId && e.object_type == kGraphSyncObjectType;
}

bool is_manifest(const SyncEnvelope& e) {
  return e.object_id == kGraphManifestObjectId && e.object_type == kGraphManifestObjectType;
}

bool is_shard(const SyncEnvelope& e) {
  if (e.object_type != kGraphShardObjectType) return false;
  const std::string_view id = e.object_id;
  if (id.size() != kGraphShardIdPrefix.size() + kShardIdDigits || !id.starts_with(kGraphShardIdPrefix)) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(kGraphShardIdPrefix.size()), id.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Shards needed for `bytes` of JSON: whole shards, plus one for a remainder.
std::uint64_t shards_for(std::uint64_t bytes) { return bytes / kGraphShardBytes + (bytes % kGraphShardBytes != 0 ? 1 : 0); }

// The envelope of the highest version among those `matches` accepts; of equal versions the
// later one in the list.
template <class Pred>
const SyncEnvelope* newest(std::span<const SyncEnvelope> envelopes, Pred matches) {
  const SyncEnvelope* best = nullptr;
  for (const SyncEnvelope& e : envelopes) {
    if (matches(e) && (best == nullptr || e.version >= best->version)) best = &e;
  }
  return best;
}

ZuvError state(std::string_view message) { return ZuvError::state(std::string(message)); }

bool manifest_holds_together(const ContextGraphShardManifest& m, std::uint64_t envelope_version) {
  if (m.format_version != kGraphManifestFormat || m.graph_schema_version != kSchemaVersion) return false;
  if (m.graph_revision == 0 || m.graph_revision != envelope_version) return false;
  if (m.plaintext_bytes <= kGraphShardBytes || m.plaintext_bytes > kGraphShardedCeiling) return false;
  return m.shard_count >= kGraphMinShards && m.shard_count <= kGraphMaxShards &&
         m.shard_count == shards_for(m.plaintext_bytes);
}

Result<ContextGraphSyncAssembly> assemble_sharded_graph(std::span<const SyncEnvelope> envelopes,
                                                        const SyncEnvelope& manifest_envelope,
                                                        std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  auto manifest_text = decrypt_sync_object(manifest_envelope, sync_key);
  if (!manifest_text) return fail(std::move(manifest_text.error()));
  auto manifest = read_graph_shard_manifest(text_of(*manifest_text));
  if (!manifest) return fail(ZuvError::state(std::string(kGraphManifestUnreadable) + manifest.error().text()));
  if (!manifest_holds_together(*manifest, manifest_envelope.version)) return fail(state(kGraphManifestInvalid));

  // Only shards of this upload count: same version, sealed by the manifest's device.
  std::vector<const SyncEnvelope*> shards(manifest->shard_count, nullptr);
  std::vector<std::uint32_t> missing;
  for (std::uint32_t i = 0; i < manifest->shard_count; ++i) {
    const std::string id = graph_shard_id(i);
    for (const SyncEnvelope& e : envelopes) {
      if (e.object_id == id && e.object_type == kGraphShardObjectType && e.version == manifest->graph_revision &&
          e.device_id == manifest_envelope.device_id) {
        shards[i] = &e;
        break;
      }
    }
    if (shards[i] == nullptr) missing.push_back(i);
  }
  if (!missing.empty()) {
    return ContextGraphSyncAssembly{GraphSyncIncomplete{std::move(missing), manifest->graph_revision, false}};
  }

  // Bounded by the ceiling, which the manifest check above enforced.
  SecretString plaintext;
  plaintext.reserve(manifest->plaintext_bytes);
  for (std::uint32_t i = 0; i < manifest->shard_count; ++i) {
    auto shard = decrypt_sync_object(*shards[i], sync_key);
    if (!shard) return fail(std::move(shard.error()));
    const bool last = i + 1 == manifest->shard_count;
    if (last ? (shard->empty() || shard->size() > kGraphShardBytes) : shard->size() != kGraphShardBytes) {
      return fail(state(kGraphShardSizeInvalid));
    }
    plaintext.append(text_of(*shard));
  }
  if (plaintext.size() != manifest->plaintext_bytes) return fail(state(kGraphShardedLengthMismatch));
  const Sha256Digest digest = sha256(plaintext.view());
  if (digest != manifest->plaintext_sha256) return fail(state(kGraphShardedChecksumMismatch));

  auto graph = graph_from_json(plaintext.view());
  if (!graph) return fail(ZuvError::state(std::string(kGraphShardedPlaintextInvalid) + graph.error().text()));
  if (auto valid = validate_graph_schema(*graph); !valid) return fail(std::move(valid.error()));
  if (graph->revision != manifest->graph_revision) return fail(state(kGraphManifestRevisionMismatch));
  return ContextGraphSyncAssembly{GraphSyncAssembled{std::move(*graph), manifest->graph_revision, true}};
}

}  // namespace

// ---- Manifest --------------------------------------------------------------------------------

std::string write_graph_shard_manifest(const ContextGraphShardManifest& m) {
  std::string out;
  json::Writer<std::string> w(out);
  w.begin_object();
  w.key("format_version").number(std::uint64_t{m.format_version});
  w.key("graph_schema_version").number(std::uint64_t{m.graph_schema_version});
  w.key("graph_revision").number(m.graph_revision);
  w.key("shard_count").number(std::uint64_t{m.shard_count});
  w.key("plaintext_bytes").number(m.plaintext_bytes);
  w.key("plaintext_sha256").begin_array();
  for (std::uint8_t byte : m.plaintext_sha256) w.number(std::uint64_t{byte});
  w.end_array();
  w.end_object();
  return out;
}

json::Read<ContextGraphShardManifest> read_graph_shard_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  static constexpr std::array<json::FieldSpec, 6> kFields{{{"format_version"},
                                                           {"graph_schema_version"},
                                                           {"graph_revision"},
                                                           {"shard_count"},
                                                           {"plaintext_bytes"},
                                                           {"plaintext_sha256"}}};
  static constexpr json::StructSpec kShape{"ContextGraphShardManifest", kFields};
  ContextGraphShardManifest out;
  auto read = json::read_struct(*value, kShape, [&out](std::size_t i, const json::Value& v) -> json::Read<void> {
    switch (i) {
      case 0: return json::read_into(out.format_version, v);
      case 1: return json::read_into(out.graph_schema_version, v);
      case 2: return json::read_into(out.graph_revision, v);
      case 3: return json::read_into(out.shard_count, v);
      case 4: return json::read_into(out.plaintext_bytes, v);
      default: {
        auto digest = json::read_byte_array<32>(v);
        if (!digest) return std::unexpected(std::move(digest.error()));
        out.plaintext_sha256 = *digest;
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::string graph_shard_id(std::uint32_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < kShardIdDigits) digits.insert(0, kShardIdDigits - digits.size(), '0');
  return std::string(kGraphShardIdPrefix) + digits;
}

// ---- Upload ----------------------------------------------------------------------------------

Result<std::vector<SyncEnvelope>> encrypt_context_graph_sync_bundle(const ContextGraph& graph,
                                                                    std::string_view device_id,
                                                                    std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  if (auto valid = validate_graph_schema(graph); !valid) return fail(std::move(valid.error()));
  // The writer cannot fail (graph_json.hpp), so the serialisation message never arises here.
  const SecretString document = graph_to_json(graph, Rendering::Table);
  const std::span<const std::uint8_t> bytes = bytes_of(document.view());

  std::vector<SyncEnvelope> upload;
  if (bytes.size() <= kGraphShardBytes) {
    // The single-object form of the graph store, sealed from the text already written.
    auto single = encrypt_sync_object(kGraphSyncObjectId, kGraphSyncObjectType, graph.revision, device_id, bytes,
                                      sync_key);
    if (!single) return fail(std::move(single.error()));
    upload.push_back(std::move(*single));
    return upload;
  }
  if (bytes.size() > kGraphShardedCeiling) {
    return fail(ZuvError::invalid_input(fill_message(kGraphExceedsCeiling, std::to_string(kGraphShardedCeiling))));
  }

  const auto shard_count = static_cast<std::uint32_t>(shards_for(bytes.size()));
  upload.reserve(shard_count + 1);
  for (std::uint32_t i = 0; i < shard_count; ++i) {
    const std::size_t offset = std::size_t{i} * kGraphShardBytes;
    const std::size_t length = std::min(kGraphShardBytes, bytes.size() - offset);
    auto shard = encrypt_sync_object(graph_shard_id(i), kGraphShardObjectType, graph.revision, device_id,
                                     bytes.subspan(offset, length), sync_key);
    if (!shard) return fail(std::move(shard.error()));
    upload.push_back(std::move(*shard));
  }

  ContextGraphShardManifest manifest;
  manifest.graph_revision = graph.revision;
  manifest.shard_count = shard_count;
  manifest.plaintext_bytes = bytes.size();
  manifest.plaintext_sha256 = sha256(bytes);
  const std::string manifest_text = write_graph_shard_manifest(manifest);
  auto sealed = encrypt_sync_object(kGraphManifestObjectId, kGraphManifestObjectType, graph.revision, device_id,
                                    bytes_of(manifest_text), sync_key);
  if (!sealed) return fail(std::move(sealed.error()));
  upload.push_back(std::move(*sealed));
  return upload;
}

bool is_context_graph_sync_envelope(const SyncEnvelope& envelope) {
  return is_single_object(envelope) || is_shard(envelope) || is_manifest(envelope);
}

// ---- Download --------------------------------------------------------------------------------

Result<ContextGraphSyncAssembly> decrypt_context_graph_sync_bundle(std::span<const SyncEnvelope> envelopes,
                                                                   std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  std::optional<std::uint64_t> shard_version;
  for (const SyncEnvelope& e : envelopes) {
    if (is_shard(e)) shard_version = std::max(shard_version.value_or(0), e.version);
  }
  const SyncEnvelope* manifest = newest(envelopes, is_manifest);
  const SyncEnvelope* single = newest(envelopes, is_single_object);

  if (shard_version && (manifest == nullptr || *shard_version > manifest->version) &&
      (single == nullptr || *shard_version > single->version)) {
    return ContextGraphSyncAssembly{GraphSyncIncomplete{{}, *shard_version, true}};
  }
  if (manifest != nullptr && (single == nullptr || manifest->version >= single->version)) {
    return assemble_sharded_graph(envelopes, *manifest, sync_key);
  }
  if (single != nullptr) {
    auto graph = decrypt_context_graph_from_sync(*single, sync_key);
    if (!graph) return fail(std::move(graph.error()));
    return ContextGraphSyncAssembly{GraphSyncAssembled{std::move(*graph), single->version, false}};
  }
  return ContextGraphSyncAssembly{GraphSyncAbsent{}};
}

}  // namespace zuv::context_graph
