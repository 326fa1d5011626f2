#include "zuv/personalization/personalization_sync.hpp"

#include <string>
#include <utility>

#include "zuv/base/secret.hpp"
#include "zuv/personal_learning/learning_codec.hpp"

namespace zuv::personalization {
namespace {

using json::Read;
using json::Value;

template <class T>
Read<void> assign(T& out, Read<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

std::uint64_t published_version(std::uint64_t version) { return version == 0 ? 1 : version; }

}  // namespace

PersonalizationSyncSnapshot PersonalizationSyncSnapshot::from_state(const PersonalizationState& state,
                                                                    std::uint64_t version) {
  return PersonalizationSyncSnapshot{
      .schema_version = kPersonalizationSyncSchemaVersion,
      .version = published_version(version),
      .lexicon = state.lexicon,
      .learning = state.learning,
      .vocabulary_sync = state.vocabulary_sync,
  };
}

PersonalizationState PersonalizationSyncSnapshot::to_state() const {
  PersonalizationState state;
  state.lexicon = lexicon;
  state.learning = learning;
  state.vocabulary_sync = vocabulary_sync;
  state.enforce_deletions();
  return state;
}

Result<void> validate_snapshot(std::uint64_t version, std::uint16_t schema_version) {
  if ((schema_version != 1 && schema_version != 2) || version == 0) {
    return fail(ZuvError::state(std::string(kPersonalizationSyncIncompatible)));
  }
  return {};
}

std::string write_snapshot_payload(const PersonalizationSyncSnapshot& snapshot) {
  std::string out;
  DirectWriter w(out);
  w.begin_object();
  w.key("schema_version").number(static_cast<std::uint64_t>(snapshot.schema_version));
  w.key("version").number(snapshot.version);
  w.key("lexicon");
  serialize(w, snapshot.lexicon);
  w.key("learning");
  personal_learning::serialize(w, snapshot.learning);
  w.key("vocabulary_sync");
  serialize(w, snapshot.vocabulary_sync);
  w.end_object();
  return out;
}

Read<PersonalizationSyncSnapshot> read_snapshot_payload(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {
      {"schema_version"}, {"version"}, {"lexicon"}, {"learning"}, {"vocabulary_sync", false}};
  static constexpr json::StructSpec kShape{"PersonalizationSyncSnapshot", kFields};
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  PersonalizationSyncSnapshot out;
  auto read = json::read_struct(*tree, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return json::read_into(out.schema_version, member);
      case 1: return json::read_into(out.version, member);
      case 2: return assign(out.lexicon, deserialize_lexicon(member));
      case 3: return assign(out.learning, personal_learning::deserialize_memory(member));
      default: return assign(out.vocabulary_sync, deserialize_vocabulary_sync(member));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Result<SyncEnvelope> encrypt_personalization_for_sync(const PersonalizationState& state, std::uint64_t version,
                                                      std::string_view device_id,
                                                      std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  std::string payload = write_snapshot_payload(PersonalizationSyncSnapshot::from_state(state, version));
  auto sealed = encrypt_sync_object(kPersonalizationSyncObjectId, kPersonalizationSyncObjectType,
                                    published_version(version), device_id,
                                    std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                                    sync_key);
  // The plaintext of an end-to-end encrypted object leaves no copy behind once it is sealed.
  wipe(payload);
  return sealed;
}

Result<PersonalizationSyncSnapshot> decrypt_personalization_from_sync(
    const SyncEnvelope& envelope, std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  if (envelope.object_id != kPersonalizationSyncObjectId || envelope.object_type != kPersonalizationSyncObjectType) {
    return fail(ZuvError::invalid_input(std::string(kNotPersonalizationObject)));
  }
  auto plaintext = decrypt_sync_object(envelope, sync_key);
  if (!plaintext) return fail(std::move(plaintext.error()));
  auto snapshot =
      read_snapshot_payload(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  if (!snapshot) {
    return fail(ZuvError::state(fill_message(kPersonalizationSyncDecodeFailed, snapshot.error().text())));
  }
  if (auto valid = validate_snapshot(snapshot->version, snapshot->schema_version); !valid) {
    return fail(std::move(valid.error()));
  }
  return std::move(*snapshot);
}

Result<bool> merge_personalization_snapshot(PersonalizationState& local, const PersonalizationSyncSnapshot& snapshot) {
  if (auto valid = validate_snapshot(snapshot.version, snapshot.schema_version); !valid) {
    return fail(std::move(valid.error()));
  }
  const PersonalizationState before = local;
  local.vocabulary_sync.merge(local.lexicon, snapshot.lexicon, snapshot.vocabulary_sync);
  local.learning.merge(snapshot.learning);
  local.reconcile_corrections();
  // Equality of the whole state covers the seven parts that can change here: vocabulary,
  // corrections, learned records, both domains' fences with their projections, entry contexts
  // and correction contexts.
  return local != before;
}

}  // namespace zuv::personalization
