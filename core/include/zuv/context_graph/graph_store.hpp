// Where the context graph is kept and how it travels.
//
// On this device the graph is the encrypted file "context-graph.state" in the account
// directory: the graph document written with sorted members (graph_json.hpp), plus the member
// "_local_privacy" holding the installed privacy projection or null. Between devices it is the
// end-to-end encrypted sync object "context-graph-v1" of type "context_graph", whose version is
// the graph's revision and whose plaintext is the document in table order, without the
// projection.
//
// Writing a graph cannot fail, and the document and "_local_privacy" are read from one parse
// of the plaintext, so loading and saving have no failures of their own beyond those below.
//
// Only schema version 1 with a revision other than 0 is a valid graph; every load, save,
// encryption and decryption checks it. A stored graph is never migrated.
//
// The store keeps no graph and no key: every load and save asks the key store again, and
// callers make a store per use. It holds no lock either: writers hold the graph update lock
// from their load through their save; readers that only load take none and see the old or the
// new file, since saves replace it atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/storage.hpp"
#include "zuv/store/sync_crypto.hpp"

namespace zuv::context_graph {

inline constexpr std::string_view kGraphFileName = "context-graph.state";
inline constexpr std::string_view kGraphSyncObjectId = "context-graph-v1";
inline constexpr std::string_view kGraphSyncObjectType = "context_graph";
inline constexpr std::string_view kLocalPrivacyMember = "_local_privacy";

inline constexpr std::string_view kGraphSchemaInvalid = "context graph schema or revision is invalid";  // InvalidInput
inline constexpr std::string_view kGraphPlaintextInvalid = "context graph plaintext is invalid: ";      // State, + report
inline constexpr std::string_view kGraphPrivacyInvalid = "invalid graph privacy metadata";              // State
inline constexpr std::string_view kNotAGraphObject = "sync object is not a context graph";               // InvalidInput
inline constexpr std::string_view kSyncedGraphInvalid = "synced context graph is invalid: ";            // State, + report

// InvalidInput kGraphSchemaInvalid unless the schema version is 1 and the revision is not 0.
Result<void> validate_graph_schema(const ContextGraph& graph);

// The plaintext of the local file: "_local_privacy" first, then the document, every object's
// members sorted. Fails only on an invalid schema or revision.
Result<SecretString> write_stored_graph(const ContextGraph& graph);

// Reads the local file's plaintext: the document (State "context graph plaintext is invalid:
// …"), then the projection under "_local_privacy" when it is present and not null (State
// kGraphPrivacyInvalid unless it is a projection of the graph's privacy domain), installed
// into the fences; then prunes what the fences delete and checks the schema.
Result<ContextGraph> read_stored_graph(std::span<const std::uint8_t> plaintext);

// The sync object of the whole graph, sent as `device_id` under the account's sync key.
// Errors: the schema check, then those of encrypt_sync_object (ids, plaintext size).
Result<SyncEnvelope> encrypt_context_graph_for_sync(const ContextGraph& graph, std::string_view device_id,
                                                    std::span<const std::uint8_t, kSyncKeySize> sync_key);

// Refuses an envelope of another object id or type before anything is decrypted
// (InvalidInput kNotAGraphObject); then decrypt_sync_object's errors, State
// "synced context graph is invalid: …", the schema check. The graph carries no projection and
// is not pruned: merging it into the local graph does that.
Result<ContextGraph> decrypt_context_graph_from_sync(const SyncEnvelope& envelope,
                                                     std::span<const std::uint8_t, kSyncKeySize> sync_key);

template <LocalKeyStore K = SystemLocalKeyStore>
class ContextGraphStore {
 public:
  // `path`: the account directory joined with kGraphFileName. Touches nothing on disk.
  explicit ContextGraphStore(std::filesystem::path path, K key_store = K{})
      : path_(std::move(path)), key_store_(std::move(key_store)) {}

  const std::filesystem::path& path() const { return path_; }

  // No graph when no file exists (not an error; callers start from an empty ContextGraph).
  // Key-store, file and decryption errors come back unchanged. The file itself is read, never
  // a ".bak" sibling, although one makes the file count as existing. The pruned graph is not
  // written back. A failed load changes nothing.
  Result<std::optional<ContextGraph>> load() const {
    auto exists = files().exists();
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return std::optional<ContextGraph>{};
    auto key = key_store_.load_or_create_key();
    if (!key) return fail(std::move(key.error()));
    auto plaintext = read_decrypt(path_, *key);
    if (!plaintext) return fail(std::move(plaintext.error()));
    auto graph = read_stored_graph(std::span<const std::uint8_t>(*plaintext));
    if (!graph) return fail(std::move(graph.error()));
    return std::optional<ContextGraph>(std::move(*graph));
  }

  // Writes the graph as it is (no revision bump, no prune), encrypted and atomically. An
  // invalid schema or revision writes nothing; a failed save leaves the previous file.
  Result<void> save(const ContextGraph& graph) const {
    auto text = write_stored_graph(graph);
    if (!text) return fail(std::move(text.error()));
    return files().save(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  }

 private:
  EncryptedFileStore<K> files() const { return EncryptedFileStore<K>(path_, key_store_); }

  std::filesystem::path path_;
  K key_store_;
};

}  // namespace zuv::context_graph
