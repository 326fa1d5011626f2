// The account's runtime personalisation on disk: the encrypted state file
// "personalization.state" in the account's runtime directory.
//
// Its plaintext is one versioned JSON document. Versions 1 to 3 are read (what an older version
// lacks starts empty: version 1 has no learning memory, versions 1 and 2 no vocabulary sync
// state and no correction deletion contexts); version 3 is always written:
//
//   {"_local_privacy":{"learning":projection|null,"vocabulary":projection|null},
//    "correction_deletion_contexts":{…},"corrections":{…},"learning":{…},"lexicon":{…},
//    "schema_version":3,"vocabulary_sync":{…}}
//
// compact, every object's members in ascending byte order (a value tree), so "_local_privacy"
// comes first. It carries the privacy projections of the Learning and Vocabulary domains, which
// live nowhere else in the file; members no version lists are dropped by the next save.
//
// Every version record is read strictly: each listed member is required ("missing field `x`"),
// a repeated one fails ("duplicate field `x`"), others are skipped, the array form of the
// members is accepted, and errors carry the line and column of the fault. Every load ends by
// enforcing the deletion fences with the projections installed, so a state read from disk never
// holds an item that a known deletion covers (the pruned state is not written back).
//
// The store keeps nothing between calls and takes no lock: callers build one per use and run
// each load-change-save cycle of one account's file under the application state lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/personalization/personalization_state.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/storage.hpp"

namespace zuv::personalization {

inline constexpr std::string_view kPersonalizationFileName = "personalization.state";
inline constexpr std::uint16_t kPersonalizationSchemaVersion = 3;

// State errors, "{}" filled with the JSON reader's text or the version number.
inline constexpr std::string_view kPersonalizationDecodeFailed = "personalization decode failed: {}";
inline constexpr std::string_view kPersonalizationUnsupportedVersion = "unsupported personalization schema version: {}";
inline constexpr std::string_view kPersonalizationV1DecodeFailed = "personalization v1 decode failed: {}";
inline constexpr std::string_view kPersonalizationV2DecodeFailed = "personalization v2 decode failed: {}";
inline constexpr std::string_view kPersonalizationV3DecodeFailed = "personalization v3 decode failed: {}";
inline constexpr std::string_view kInvalidLocalPrivacyMetadata = "invalid local privacy metadata";

// The state in a decrypted plaintext: the version record, migrated, then the projections under
// "_local_privacy" installed (a member that is not an object, or a domain that is absent or
// null, installs none; a projection that does not read, or is of another privacy domain, is
// State kInvalidLocalPrivacyMetadata), then deletions enforced. A failure returns no state.
Result<PersonalizationState> decode_personalization_file(std::string_view plaintext);

// The version 3 plaintext of the state, with its projections. Never fails for a state built by
// this library (every member has a JSON form).
SecretString encode_personalization_file(const PersonalizationState& state);

template <LocalKeyStore K = SystemLocalKeyStore>
class PersonalizationStore {
 public:
  // `path`: the account's runtime directory joined with kPersonalizationFileName. Touches
  // nothing on disk.
  explicit PersonalizationStore(std::filesystem::path path, K key_store = K{})
      : path_(std::move(path)), key_store_(std::move(key_store)) {}

  const std::filesystem::path& path() const { return path_; }

  // Reads the file itself (never its ".bak" sibling). Key-store and file errors come back
  // unchanged (a missing file is Io); then the decoding errors above. Changes nothing on disk.
  Result<PersonalizationState> load() const {
    auto key = key_store_.load_or_create_key();
    if (!key) return fail(std::move(key.error()));
    auto plaintext = read_decrypt(path_, *key);
    if (!plaintext) return fail(std::move(plaintext.error()));
    return decode_personalization_file(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  }

  // `load` when the file or its ".bak" sibling exists (so a lone ".bak" gives the file's Io
  // error rather than an empty state that a later save would put over it); otherwise the empty
  // state, without asking the key store and without writing anything.
  Result<PersonalizationState> load_or_default() const {
    auto exists = files().exists();
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) return load();
    return PersonalizationState{};
  }

  // Writes the state as version 3, encrypted and atomically; the state is not changed. A
  // failed save leaves the previous file in place.
  Result<void> save(const PersonalizationState& state) const {
    const SecretString text = encode_personalization_file(state);
    return files().save(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  EncryptedFileStore<K> files() const { return EncryptedFileStore<K>(path_, key_store_); }

  std::filesystem::path path_;
  K key_store_;
};

}  // namespace zuv::personalization
