#include "zuv/personalization/personalization_sync.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "zuv/personal_learning/learning_codec.hpp"

namespace zuv::personalization {
namespace {

using personal_learning::LearnedValue;
using personal_learning::LearningKey;
using personal_learning::LearningScope;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::string_view kEmptyPayload =
    R"({"schema_version":2,"version":1,"lexicon":{"entries":[]},"learning":{"records":[],)"
    R"("deletion_fences":{"events":{}}},"vocabulary_sync":{"deletion_fences":{"events":{}},"entry_contexts":{}}})";

// A sync key for tests only: bytes 0x40, 0x41, … 0x5f.
constexpr std::array<std::uint8_t, kSyncKeySize> kTestSyncKey = [] {
  std::array<std::uint8_t, kSyncKeySize> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}();

std::string opened_payload(const SyncEnvelope& envelope) {
  auto bytes = decrypt_sync_object(envelope, kTestSyncKey);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

SyncEnvelope seal(std::string_view payload, std::uint64_t version = 1,
                  std::string_view object_id = kPersonalizationSyncObjectId,
                  std::string_view object_type = kPersonalizationSyncObjectType) {
  return encrypt_sync_object(object_id, object_type, version, "device-b",
                             std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                             kTestSyncKey)
      .value();
}

LearningKey spelling(std::string subject) {
  return LearningKey{LearningKind::Spelling, LearningScope::global(), std::move(subject), std::nullopt};
}

TEST(PersonalizationSync, TheEmptyStateIsSealedToItsExactPayload) {
  auto envelope = encrypt_personalization_for_sync(PersonalizationState{}, 1, "device-a", kTestSyncKey);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  EXPECT_EQ(envelope->object_id, "runtime-personalization-v1");
  EXPECT_EQ(envelope->object_type, "runtime_personalization");
  EXPECT_EQ(envelope->device_id, "device-a");
  EXPECT_EQ(envelope->version, 1u);
  EXPECT_EQ(opened_payload(*envelope), kEmptyPayload);

  auto snapshot = decrypt_personalization_from_sync(*envelope, kTestSyncKey);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  EXPECT_EQ(*snapshot, PersonalizationSyncSnapshot{});
  EXPECT_EQ(snapshot->to_state(), PersonalizationState{});
}

TEST(PersonalizationSync, VersionZeroIsPublishedAsOne) {
  for (const auto& [asked, published] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {7, 7}}) {
    SCOPED_TRACE(asked);
    auto envelope = encrypt_personalization_for_sync(PersonalizationState{}, asked, "device-a", kTestSyncKey);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
    EXPECT_EQ(envelope->version, published);
    EXPECT_EQ(decrypt_personalization_from_sync(*envelope, kTestSyncKey)->version, published);
    EXPECT_EQ(PersonalizationSyncSnapshot::from_state(PersonalizationState{}, asked).version, published);
  }
}

TEST(PersonalizationSync, ARoundTripCarriesEverythingButCorrectionsAndProjections) {
  PersonalizationState state;
  state.lexicon.add("Zuv");
  state.vocabulary_sync.remove("Old");
  state.vocabulary_sync.record_add("Zuv");
  ASSERT_TRUE(state.learning.observe_spelling("teh", "the", kNow).has_value());
  state.learning.remove_key(spelling("gone"));
  state.corrections.record("adress", "address");
  state.acknowledge_correction("adress");
  state.learning.deletion_fences().restore_privacy(LocalFenceProjection(PrivacyDomain::Learning, PrivacyIndexKey{}));

  auto envelope = encrypt_personalization_for_sync(state, 9, "device-a", kTestSyncKey);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  const std::string payload = opened_payload(*envelope);
  EXPECT_EQ(payload.find("adress"), std::string::npos) << payload;
  EXPECT_EQ(payload.find("index_key"), std::string::npos) << payload;
  // The learning member is the memory's direct text, byte for byte.
  EXPECT_NE(payload.find(R"("learning":)" + personal_learning::direct_text(state.learning) + ","), std::string::npos);

  auto snapshot = decrypt_personalization_from_sync(*envelope, kTestSyncKey);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  PersonalizationState expected = state;
  expected.corrections = CorrectionMemory{};
  expected.correction_deletion_contexts.clear();
  expected.learning.deletion_fences().restore_privacy(std::nullopt);
  EXPECT_EQ(snapshot->to_state(), expected);
  EXPECT_EQ(snapshot->version, 9u);
  EXPECT_EQ(snapshot->schema_version, 2u);
}

TEST(PersonalizationSync, OpeningRefusesForeignObjectsBadPayloadsAndIncompatibleSnapshots) {
  // Another object is refused before anything is decrypted, whatever the key.
  SyncEnvelope snippets = seal(kEmptyPayload, 1, "snippets-v1");
  snippets.ciphertext.assign(3, 0);
  EXPECT_EQ(decrypt_personalization_from_sync(snippets, kTestSyncKey).error(),
            ZuvError::invalid_input("sync object is not runtime personalization"));
  EXPECT_EQ(decrypt_personalization_from_sync(seal(kEmptyPayload, 1, kPersonalizationSyncObjectId, "snippets"),
                                              kTestSyncKey)
                .error(),
            ZuvError::invalid_input("sync object is not runtime personalization"));
  // Opening errors pass through.
  std::array<std::uint8_t, kSyncKeySize> other_key{};
  EXPECT_EQ(decrypt_personalization_from_sync(seal(kEmptyPayload), other_key).error(),
            ZuvError::state(std::string(kSyncAuthenticationFailed)));

  const std::string incompatible = "personalization sync snapshot is incompatible";
  const struct {
    const char* name;
    std::string payload;
    std::string error;  // empty: opens
  } cases[] = {
      {"schema 1 without vocabulary_sync",
       R"({"schema_version":1,"version":3,"lexicon":{"entries":["Zuv"]},"learning":{"records":[]}})", ""},
      {"members in another order, others skipped",
       R"({"learning":{"records":[]},"other":[1],"lexicon":{"entries":[]},"version":3,"schema_version":2})", ""},
      {"array of four", R"([2,3,{"entries":[]},{"records":[]}])", ""},
      {"schema 3", R"({"schema_version":3,"version":3,"lexicon":{"entries":[]},"learning":{"records":[]}})",
       incompatible},
      {"schema 0", R"({"schema_version":0,"version":3,"lexicon":{"entries":[]},"learning":{"records":[]}})",
       incompatible},
      {"version 0", R"({"schema_version":2,"version":0,"lexicon":{"entries":[]},"learning":{"records":[]}})",
       incompatible},
      {"no learning", R"({"schema_version":2,"version":3,"lexicon":{"entries":[]}})",
       "personalization sync decode failed: missing field `learning` at line 1 column 57"},
      {"version twice", R"({"schema_version":2,"version":3,"version":3})",
       "personalization sync decode failed: duplicate field `version` at line 1 column 41"},
      {"wrong type", R"("snapshot")",
       "personalization sync decode failed: invalid type: string, expected struct PersonalizationSyncSnapshot at "
       "line 1 column 10"},
      {"trailing data", std::string(kEmptyPayload) + " {}",
       "personalization sync decode failed: trailing characters at line 1 column " +
           std::to_string(kEmptyPayload.size() + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snapshot = decrypt_personalization_from_sync(seal(c.payload, 5), kTestSyncKey);
    if (c.error.empty()) {
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
      EXPECT_EQ(snapshot->vocabulary_sync, VocabularySyncState{});
    } else {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error(), ZuvError::state(c.error));
    }
  }
}

TEST(PersonalizationSync, AnIncompatibleSnapshotIsNotMerged) {
  PersonalizationState local;
  local.lexicon.add("Zuv");
  local.vocabulary_sync.remove("Zuv");  // would drop "Zuv" in any merge
  const PersonalizationState before = local;
  for (const auto& [schema, version] : {std::pair<std::uint16_t, std::uint64_t>{3, 1}, {2, 0}, {0, 1}}) {
    PersonalizationSyncSnapshot snapshot;
    snapshot.schema_version = schema;
    snapshot.version = version;
    EXPECT_EQ(merge_personalization_snapshot(local, snapshot).error(),
              ZuvError::state("personalization sync snapshot is incompatible"));
    EXPECT_EQ(local, before);
  }
}

// The changed flag, one component at a time.
TEST(PersonalizationSync, MergeReportsEachComponentThatChanged) {
  using Part = std::function<bool(const PersonalizationState&, const PersonalizationState&)>;  // true: differs
  const Part lexicon = [](auto& a, auto& b) { return a.lexicon != b.lexicon; };
  const Part corrections = [](auto& a, auto& b) { return a.corrections != b.corrections; };
  const Part records = [](auto& a, auto& b) { return a.learning.records() != b.learning.records(); };
  const Part learning_fences = [](auto& a, auto& b) {
    return a.learning.deletion_fences() != b.learning.deletion_fences();
  };
  const Part vocabulary_fences = [](auto& a, auto& b) {
    return a.vocabulary_sync.deletion_fences != b.vocabulary_sync.deletion_fences;
  };
  const Part entry_contexts = [](auto& a, auto& b) {
    return a.vocabulary_sync.entry_contexts != b.vocabulary_sync.entry_contexts;
  };
  const Part correction_contexts = [](auto& a, auto& b) {
    return a.correction_deletion_contexts != b.correction_deletion_contexts;
  };

  struct Case {
    const char* name;
    std::function<void(PersonalizationState& local, PersonalizationSyncSnapshot& remote)> setup;
    bool changed;
    std::vector<Part> parts;  // the components that must have changed
  };
  const std::vector<Case> cases = {
      {"the same state", [](auto&, auto&) {}, false, {}},
      {"the same state with projections installed",
       [](auto& local, auto&) {
         local.learning.deletion_fences().restore_privacy(
             LocalFenceProjection(PrivacyDomain::Learning, PrivacyIndexKey{}));
         local.vocabulary_sync.deletion_fences.restore_privacy(
             LocalFenceProjection(PrivacyDomain::Vocabulary, PrivacyIndexKey{}));
       },
       false,
       {}},
      {"a new entry", [](auto&, auto& remote) { remote.lexicon.add("Kubernetes"); }, true, {lexicon}},
      {"a newer learned record",
       [](auto&, auto& remote) { ASSERT_TRUE(remote.learning.observe_spelling("teh", "the", kNow + 5).has_value()); },
       true,
       {records}},
      {"a learning fence covering nothing here",
       [](auto&, auto& remote) { remote.learning.remove_key(spelling("unknown")); },
       true,
       {learning_fences}},
      {"a learning fence covering the legacy correction",
       [](auto&, auto& remote) { remote.learning.forget_legacy_replacement("adress", "address"); },
       true,
       {learning_fences, corrections, correction_contexts}},
      {"a vocabulary fence covering nothing here",
       [](auto&, auto& remote) { remote.vocabulary_sync.remove("Elsewhere"); },
       true,
       {vocabulary_fences}},
      {"a vocabulary fence covering an entry",
       [](auto&, auto& remote) { remote.vocabulary_sync.remove("Zuv"); },
       true,
       {vocabulary_fences, lexicon}},
      {"another recorded context of a shared entry",
       [](auto&, auto& remote) { remote.vocabulary_sync.entry_contexts["Zuv"] = {"r"}; },
       true,
       {entry_contexts}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonalizationState local;
    local.lexicon.add("Zuv");
    ASSERT_TRUE(local.learning.observe_spelling("teh", "the", kNow).has_value());
    local.corrections.record("adress", "address");
    local.acknowledge_correction("adress");
    PersonalizationSyncSnapshot remote = PersonalizationSyncSnapshot::from_state(local, 4);
    c.setup(local, remote);
    const PersonalizationState before = local;

    auto changed = merge_personalization_snapshot(local, remote);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_EQ(*changed, c.changed);
    EXPECT_EQ(local != before, c.changed);
    for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_TRUE(c.parts[i](local, before)) << "component " << i;
    // Projections are never installed, changed or taken away by a merge.
    EXPECT_EQ(local.learning.deletion_fences().privacy(), before.learning.deletion_fences().privacy());
    EXPECT_EQ(local.vocabulary_sync.deletion_fences.privacy(), before.vocabulary_sync.deletion_fences.privacy());
  }
}

TEST(PersonalizationSync, ADeletedRecordStaysDeletedUnlessLearnedAgainAfterTheFence) {
  PersonalizationState other_device;
  ASSERT_TRUE(other_device.learning.observe_spelling("teh", "the", kNow).has_value());

  PersonalizationState here = other_device;
  here.learning.remove_key(spelling("teh"));
  ASSERT_TRUE(here.learning.records().empty());

  // The other device still holds the record, observed before the fence: it does not come back.
  auto changed = merge_personalization_snapshot(here, PersonalizationSyncSnapshot::from_state(other_device, 2));
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(*changed);
  EXPECT_TRUE(here.learning.records().empty());

  // Once the fence reached it and the user taught it again there, the record arrives.
  ASSERT_TRUE(merge_personalization_snapshot(other_device, PersonalizationSyncSnapshot::from_state(here, 3)).value());
  EXPECT_TRUE(other_device.learning.records().empty());
  ASSERT_TRUE(other_device.learning.observe_spelling("teh", "the", kNow + 10).has_value());
  changed = merge_personalization_snapshot(here, PersonalizationSyncSnapshot::from_state(other_device, 4));
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(here.learning.records(), other_device.learning.records());
}

TEST(PersonalizationSync, ToStateEnforcesTheSnapshotsOwnFences) {
  PersonalizationSyncSnapshot snapshot;
  ASSERT_TRUE(snapshot.learning.observe_spelling("teh", "the", kNow).has_value());
  ASSERT_TRUE(snapshot.learning.observe_spelling("recieve", "receive", kNow).has_value());
  const LearningKey teh = spelling("teh");
  snapshot.learning.deletion_fences().remove(
      personal_learning::record_selectors(teh, LearnedValue::text("the"))[1]);  // its "key" selector
  snapshot.lexicon.add("Zuv");
  snapshot.vocabulary_sync.deletion_fences.remove("all");

  const PersonalizationState state = snapshot.to_state();
  ASSERT_EQ(state.learning.records().size(), 1u);
  EXPECT_EQ(state.learning.records().begin()->first.subject, "recieve");
  EXPECT_TRUE(state.lexicon.entries().empty());
  EXPECT_EQ(state.corrections, CorrectionMemory{});
  EXPECT_TRUE(state.correction_deletion_contexts.empty());
  EXPECT_EQ(state.learning.deletion_fences(), snapshot.learning.deletion_fences());
}

}  // namespace
}  // namespace zuv::personalization
