#include "zuv/personalization/personalization_store.hpp"

#include <memory>
#include <optional>
#include <string>

#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::personalization {
namespace {

using json::Read;
using json::Value;

constexpr std::string_view kLocalPrivacyMember = "_local_privacy";

// The members of every version, in declared order; version N reads the first N + 2 of them
// (version 3 all six).
constexpr json::FieldSpec kFields[] = {{"schema_version"}, {"lexicon"},         {"corrections"},
                                       {"learning"},       {"vocabulary_sync"}, {"correction_deletion_contexts"}};
constexpr json::FieldSpec kHeaderFields[] = {{"schema_version"}};
constexpr json::StructSpec kHeader{"StoredSchemaHeader", kHeaderFields};

struct VersionShape {
  json::StructSpec shape;
  std::string_view failure;
};

const VersionShape& version_shape(std::uint16_t version) {
  static const VersionShape kShapes[] = {
      {{"StoredPersonalizationV1", std::span(kFields, 3)}, kPersonalizationV1DecodeFailed},
      {{"StoredPersonalizationV2", std::span(kFields, 4)}, kPersonalizationV2DecodeFailed},
      {{"StoredPersonalizationV3", std::span(kFields, 6)}, kPersonalizationV3DecodeFailed},
  };
  return kShapes[version - 1];
}

template <class T>
Read<void> assign(T& out, Read<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

ZuvError state_error(std::string_view pattern, std::string_view detail) {
  return ZuvError::state(fill_message(pattern, detail));
}

// The projection of `domain` under `key` of the "_local_privacy" object: none when the member
// is absent or null; an error when it does not read as a projection, or is one of another
// domain (its selectors could not answer for this domain's items, and asking it would end the
// program).
Result<std::optional<LocalFenceProjection>> read_projection(const Value& privacy, std::string_view key,
                                                            PrivacyDomain domain) {
  const Value* member = privacy.find(key);
  if (member == nullptr || member->is_null()) return std::optional<LocalFenceProjection>{};
  nlohmann::json dom = member->to_dom();
  auto projection = LocalFenceProjection::read(dom);
  json::wipe_dom(dom);
  if (!projection || (*projection)->domain() != domain) {
    return fail(ZuvError::state(std::string(kInvalidLocalPrivacyMetadata)));
  }
  return std::optional<LocalFenceProjection>(std::move(**projection));
}

}  // namespace

Result<PersonalizationState> decode_personalization_file(std::string_view plaintext) {
  // One parse serves the header, the version record and the generic look-up of
  // "_local_privacy": the tree keeps repeated members and positions, so each reading sees what
  // a reading of the text would. The tree lives in zeroing storage.
  auto tree = json::parse(plaintext);
  if (!tree) return fail(state_error(kPersonalizationDecodeFailed, tree.error().text()));

  std::uint16_t version = 0;
  auto header = json::read_struct(*tree, kHeader, [&](std::size_t, const Value& member) -> Read<void> {
    return json::read_into(version, member);
  });
  if (!header) return fail(state_error(kPersonalizationDecodeFailed, header.error().text()));
  if (version < 1 || version > kPersonalizationSchemaVersion) {
    return fail(state_error(kPersonalizationUnsupportedVersion, std::to_string(version)));
  }

  // Members an older version lacks stay empty.
  PersonalizationState state;
  const VersionShape& shape = version_shape(version);
  auto read = json::read_struct(*tree, shape.shape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: {
        std::uint16_t ignored = 0;
        return json::read_into(ignored, member);
      }
      case 1: return assign(state.lexicon, deserialize_lexicon(member));
      case 2: return assign(state.corrections, deserialize_correction_memory(member));
      case 3: return assign(state.learning, personal_learning::deserialize_memory(member));
      case 4: return assign(state.vocabulary_sync, deserialize_vocabulary_sync(member));
      default: return assign(state.correction_deletion_contexts, deserialize_fence_contexts(member));
    }
  });
  if (!read) return fail(state_error(shape.failure, read.error().text()));

  // The header read an object or an array; only an object can carry "_local_privacy", and one
  // that is not an object itself installs nothing.
  const Value* privacy = tree->is_object() ? tree->find(kLocalPrivacyMember) : nullptr;
  if (privacy != nullptr && privacy->is_object()) {
    auto learning = read_projection(*privacy, "learning", PrivacyDomain::Learning);
    if (!learning) return fail(std::move(learning.error()));
    auto vocabulary = read_projection(*privacy, "vocabulary", PrivacyDomain::Vocabulary);
    if (!vocabulary) return fail(std::move(vocabulary.error()));
    state.learning.deletion_fences().restore_privacy(std::move(*learning));
    state.vocabulary_sync.deletion_fences.restore_privacy(std::move(*vocabulary));
  }
  state.enforce_deletions();
  return state;
}

SecretString encode_personalization_file(const PersonalizationState& state) {
  nlohmann::json document = nlohmann::json::object();
  document["schema_version"] = kPersonalizationSchemaVersion;
  document["lexicon"] = serialize_tree(state.lexicon);
  document["corrections"] = serialize_tree(state.corrections);
  document["learning"] = personal_learning::serialize_tree(state.learning);
  document["vocabulary_sync"] = serialize_tree(state.vocabulary_sync);
  document["correction_deletion_contexts"] = serialize_tree(state.correction_deletion_contexts);
  const auto& learning = state.learning.deletion_fences().privacy();
  const auto& vocabulary = state.vocabulary_sync.deletion_fences.privacy();
  document[std::string(kLocalPrivacyMember)] = {
      {"learning", learning ? learning->write() : nlohmann::json(nullptr)},
      {"vocabulary", vocabulary ? vocabulary->write() : nlohmann::json(nullptr)},
  };
  SecretString out;
  json::Writer<SecretString>(out).dom(document);
  json::wipe_dom(document);
  return out;
}

}  // namespace zuv::personalization
