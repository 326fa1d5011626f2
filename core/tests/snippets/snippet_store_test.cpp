#include "zuv/snippets/snippet_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/base/random.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv {
namespace {

using testing::FakeLocalKeyStore;
using Store = SnippetStore<FakeLocalKeyStore>;
using Manager = SnippetManager<FakeLocalKeyStore>;

template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error().message;
}

std::vector<char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A projection of the snippet domain holding one verified deletion filed under `selector`.
LocalFenceProjection projection_with_event(const std::string& selector, const std::string& event_id) {
  PrivacyIndexKey index_key{};
  index_key[0] = 7;
  DeletionFences fences;
  const SelectorSpec parsed = selector_spec(PrivacyDomain::Snippets, selector).value();
  const SelectorTag tag = selector_tag(index_key, PrivacyDomain::Snippets, parsed.kind, parsed.body).value();
  const PrivacyFenceEvent event{PrivacyDomain::Snippets, event_id, {tag}};
  EXPECT_TRUE(fences.install_privacy(PrivacyDomain::Snippets, index_key, std::span(&event, 1)).has_value());
  return *fences.privacy();
}

class SnippetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zuv-snippets-" + detail::new_snippet_id());
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "snippets.state";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Store store() const { return Store(path_, keys_); }

  // Writes `plaintext` as the encrypted file, as another build could have.
  void plant(std::string_view plaintext) {
    ASSERT_TRUE(EncryptedFileStore<FakeLocalKeyStore>(path_, keys_)
                    .save(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()))
                    .has_value());
  }

  std::string plaintext() const {
    auto bytes = read_decrypt(path_, keys_.load_or_create_key().value());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  Manager open() {
    auto manager = Manager::open(path_, keys_);
    EXPECT_TRUE(manager.has_value()) << manager.error().message;
    return std::move(*manager);
  }

  FakeLocalKeyStore keys_;
  std::filesystem::path dir_, path_;
};

TEST_F(SnippetStoreTest, NoFileIsTheDefaultStateWithoutAskingTheKeyStore) {
  keys_.backend().fail_lookups(-25308);
  auto state = store().load_or_default();
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(*state, SnippetState{});
  EXPECT_EQ(keys_.backend().lookups(), 0U);
}

TEST_F(SnippetStoreTest, TheFileIsASortedValueTreeWithItsProjectionAndReadsBackEqual) {
  const std::string id = "0f0e0d0c0b0a09080706050403020100";
  SnippetState state;
  state.version = 3;
  state.records.emplace(id, SnippetRecord{.id = id,
                                          .trigger = "My sig",
                                          .expansion = " Regards,\n",
                                          .revision = 2,
                                          .updated_at_ms = 50,
                                          .device_id = "dev-a",
                                          .privacy_context = {"e1"}});
  state.deletion_fences = DeletionFences(DeletionFences::Events{{"all", {"e1"}}});

  ASSERT_TRUE(store().save(state).has_value());
  EXPECT_EQ(plaintext(),
            R"({"_local_privacy":null,"deletion_fences":{"events":{"all":["e1"]}},"records":{")" + id +
                R"(":{"deleted":false,"device_id":"dev-a","expansion":" Regards,\n","id":")" + id +
                R"(","privacy_context":["e1"],"revision":2,"trigger":"My sig","updated_at_ms":50}},)"
                R"("schema_version":1,"version":3})");
  EXPECT_EQ(store().load_or_default().value(), state);

  // With a projection it is written under "_local_privacy" and installed again on loading.
  state.deletion_fences.restore_privacy(projection_with_event("11111111-2222-4333-8444-555555555555",
                                                          "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  ASSERT_TRUE(store().save(state).has_value());
  EXPECT_EQ(plaintext().rfind(R"({"_local_privacy":{"domain":"Snippets",)", 0), 0U) << plaintext();
  EXPECT_EQ(store().load_or_default().value(), state);
}

TEST_F(SnippetStoreTest, TheReaderAcceptsEveryWrittenFormAndRefusesBrokenDocuments) {
  const std::string id = "urn:uuid:0F0E0D0C-0B0A-4908-8706-050403020100";
  const struct {
    const char* name;
    std::string plaintext;
    std::string error;  // empty: loads
  } cases[] = {
      {"object form without optional members, extra members anywhere",
       R"({"extra":1,"schema_version":1,"version":2,"records":{"k":{"id":"k","trigger":"t","expansion":"e",)"
       R"("revision":1,"updated_at_ms":5,"device_id":"d","more":[1]}}})",
       ""},
      {"array forms", R"([1,2,{"k":["k","t","e",1,5,"d"]}])", ""},
      {"array form with every member", R"([1,2,{"k":["k","t","e",1,5,"d",false,[]]},{"events":{}}])", ""},
      {"null projection", R"({"schema_version":1,"version":2,"records":{"k":["k","t","e",1,5,"d"]},"_local_privacy":null})",
       ""},
      {"a later record under the same key replaces the earlier",
       R"({"schema_version":1,"version":2,"records":{"k":["k","old","e",1,5,"d"],"k":["k","t","e",1,5,"d"]}})", ""},
      {"missing device id",
       R"({"schema_version":1,"version":2,"records":{"k":{"id":"k","trigger":"t","expansion":"e","revision":1,)"
       R"("updated_at_ms":5}}})",
       "snippet state decode failed: missing field `device_id` at line 1 column 118"},
      {"duplicate member", R"({"schema_version":1,"schema_version":1,"version":2,"records":{}})",
       "snippet state decode failed: duplicate field `schema_version` at line 1 column 36"},
      {"negative version", R"({"schema_version":1,"version":-2,"records":{}})",
       "snippet state decode failed: invalid value: integer `-2`, expected u64 at line 1 column 32"},
      {"schema 2", R"({"schema_version":2,"version":2,"records":{}})", "snippet state schema or size is invalid"},
      {"malformed projection", R"({"schema_version":1,"version":2,"records":{},"_local_privacy":"x"})",
       "invalid snippet privacy metadata"},
      {"a non-UUID key under a projection",
       R"({"schema_version":1,"version":2,"records":{"k":["k","t","e",1,5,"d"]},"_local_privacy":{"domain":)"
       R"("Snippets","index_key":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"events":{}}})",
       "legacy snippet identity cannot migrate"},
      {"a UUID key in another written form under a projection",
       R"({"schema_version":1,"version":2,"records":{")" + id + R"(":[")" + id +
           R"(","t","e",1,5,"d"]},"_local_privacy":{"domain":)"
           R"("Snippets","index_key":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"events":{}}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant(c.plaintext);
    auto loaded = store().load_or_default();
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      ASSERT_EQ(loaded->records.size(), 1U);
      const SnippetRecord& r = loaded->records.begin()->second;
      EXPECT_EQ(r.trigger, "t");
      EXPECT_FALSE(r.deleted);
      EXPECT_TRUE(r.privacy_context.empty());
      EXPECT_EQ(loaded->version, 2U);
    } else {
      EXPECT_EQ(error_text(loaded), c.error);
      EXPECT_EQ(loaded.error().kind, ZuvError::Kind::State);
    }
  }
}

TEST_F(SnippetStoreTest, LoadingDropsRecordsANewerFenceCoversButNeverWrites) {
  const std::string kept = "00000000000000000000000000000001";
  const std::string dropped_by_id = "00000000000000000000000000000002";
  const std::string dropped_tombstone = "00000000000000000000000000000003";
  const std::string dropped_by_projection = "00000000-0000-4000-8000-000000000004";
  SnippetState state;
  const auto add = [&](const std::string& id, bool deleted, DeletionFences::FenceIds context) {
    state.records.emplace(id, SnippetRecord{.id = id,
                                            .trigger = "t" + id,
                                            .expansion = "e",
                                            .revision = 1,
                                            .updated_at_ms = 1,
                                            .device_id = "d",
                                            .deleted = deleted,
                                            .privacy_context = std::move(context)});
  };
  add(kept, false, {"all-1", "own-1"});
  add(dropped_by_id, false, {"all-1"});
  add(dropped_tombstone, true, {});
  add(dropped_by_projection, false, {"all-1"});
  state.deletion_fences = DeletionFences(DeletionFences::Events{{"all", {"all-1"}},
                                          {kept, {"own-1"}},
                                          {dropped_by_id, {"own-2"}},
                                          {dropped_tombstone, {"own-3"}}});
  state.deletion_fences.restore_privacy(projection_with_event(dropped_by_projection, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  ASSERT_TRUE(store().save(state).has_value());
  const auto written = file_bytes(path_);
  const auto modified = std::filesystem::last_write_time(path_);

  auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  std::vector<std::string> ids;
  for (const auto& [key, r] : loaded->records) ids.push_back(key);
  EXPECT_EQ(ids, std::vector<std::string>{kept});
  EXPECT_EQ(loaded->deletion_fences, state.deletion_fences) << "fences stay";
  EXPECT_EQ(file_bytes(path_), written);
  EXPECT_EQ(std::filesystem::last_write_time(path_), modified);
  EXPECT_FALSE(std::filesystem::exists(sibling_with_suffix(path_, ".new")));
}

TEST_F(SnippetStoreTest, MigrationFencesEachUnfencedTombstoneOnce) {
  const std::string fenced = "00000000000000000000000000000001";
  const std::string unfenced = "00000000000000000000000000000002";
  const std::string active = "00000000000000000000000000000003";
  SnippetState state;
  for (const auto& [id, deleted] : {std::pair{fenced, true}, std::pair{unfenced, true}, std::pair{active, false}}) {
    state.records.emplace(id, SnippetRecord{.id = id, .trigger = "t" + id, .expansion = "e", .revision = 1,
                                            .updated_at_ms = 1, .device_id = "d", .deleted = deleted, .privacy_context = {}});
  }
  // The fenced tombstone's fence comes from the projection; it knows it, so it is kept.
  state.deletion_fences.restore_privacy(projection_with_event(fenced, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  state.records.at(fenced).privacy_context = {"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"};

  ASSERT_TRUE(state.migrate_privacy_tombstones().value());
  EXPECT_EQ(state.deletion_fences.events().size(), 1U);
  EXPECT_EQ(state.deletion_fences.events().at(unfenced).size(), 1U);
  EXPECT_EQ(state.records.size(), 3U) << "tombstones stay until the next enforcement";
  const SnippetState migrated = state;
  EXPECT_FALSE(state.migrate_privacy_tombstones().value());
  EXPECT_EQ(state, migrated);

  state.enforce_privacy();
  EXPECT_FALSE(state.records.contains(unfenced));
  EXPECT_TRUE(state.records.contains(fenced));
  EXPECT_TRUE(state.records.contains(active));

  SnippetState legacy;
  legacy.records.emplace("legacy", SnippetRecord{.id = "legacy", .trigger = "t", .expansion = "e", .revision = 1,
                                                 .updated_at_ms = 1, .device_id = "d", .deleted = true, .privacy_context = {}});
  EXPECT_EQ(error_text(legacy.migrate_privacy_tombstones()), "legacy snippet identity cannot migrate");
  SnippetState none;
  EXPECT_FALSE(none.migrate_privacy_tombstones().value());
}

// ---- editing ----

TEST_F(SnippetStoreTest, CreateUpdateAndDeleteRaiseRevisionsAndVersionsAndPersist) {
  Manager manager = open();
  auto id = manager.create("My   Sig", "Regards\n", "dev-a", 1000);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(id->size(), 32U);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  const SnippetRecord* created = manager.state().get(*id);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->trigger, "My Sig");
  EXPECT_EQ(created->revision, 1U);
  EXPECT_EQ(manager.state().version, 1U);
  EXPECT_EQ(open().state(), manager.state());

  EXPECT_TRUE(manager.upsert(*id, "my sig", "Cheers", "dev-b", 2000).value());
  EXPECT_TRUE(manager.upsert(*id, "my sig", "Cheers!", "dev-b", 3000).value());
  EXPECT_EQ(manager.state().get(*id)->revision, 3U);
  EXPECT_EQ(manager.state().get(*id)->device_id, "dev-b");
  EXPECT_EQ(manager.state().version, 3U);

  EXPECT_TRUE(manager.remove(*id, "dev-c", 4000).value());
  const SnippetRecord& tombstone = manager.state().records.at(*id);
  EXPECT_TRUE(tombstone.deleted);
  EXPECT_EQ(tombstone.revision, 4U);
  EXPECT_EQ(tombstone.device_id, "dev-c");
  EXPECT_EQ(tombstone.updated_at_ms, 4000U);
  EXPECT_EQ(manager.state().deletion_fences.events().at(*id).size(), 1U);
  EXPECT_EQ(manager.state().version, 4U);

  // Nothing left to delete: no write.
  const auto written = file_bytes(path_);
  EXPECT_FALSE(manager.remove(*id, "dev-c", 5000).value());
  EXPECT_FALSE(manager.remove("absent", "dev-c", 5000).value());
  EXPECT_EQ(file_bytes(path_), written);

  // Reopened, the tombstone is gone and its fence keeps the snippet deleted.
  Manager reopened = open();
  EXPECT_TRUE(reopened.state().records.empty());
  EXPECT_EQ(reopened.state().deletion_fences, manager.state().deletion_fences);

  // Created again under the same id, it knows the fence and survives the next load.
  EXPECT_TRUE(reopened.upsert(*id, "sig", "Back", "dev-a", 6000).value());
  EXPECT_EQ(open().state().get(*id)->expansion, "Back");
}

TEST_F(SnippetStoreTest, EditsAreCheckedInOrderBeforeAnythingChanges) {
  Manager manager = open();
  const std::string taken = manager.create("My  Address", "1 Main St", "dev-a", 10).value();
  const std::string other = manager.create("phone", "555", "dev-a", 10).value();
  const std::string buried = manager.create("old one", "x", "dev-a", 10).value();
  ASSERT_TRUE(manager.remove(buried, "dev-a", 11).value());
  const SnippetState before = manager.state();

  const struct {
    const char* name;
    std::string id, trigger, expansion, device;
    std::uint64_t at;
    std::string error;
  } refused[] = {
      {"blank id", " ", "t", "e", "d", 0, "snippet id is invalid"},
      {"blank device", "x", "t", "e", "\t", 1, "snippet device id is invalid"},
      {"blank trigger before the zero time", "x", "   ", "e", "d", 0, "snippet trigger must be 1 to 160 bytes"},
      {"long expansion", "x", "t", std::string(4097, 'e'), "d", 1, "snippet expansion must be 1 to 4096 bytes"},
      {"zero time", "x", "t", "e", "d", 0, "snippet update requires a non-zero timestamp"},
      {"trigger taken across case and spacing", "x", " my address ", "e", "d", 1,
       "another snippet already uses this trigger"},
      {"another snippet's trigger", other, "MY ADDRESS", "e", "d", 1, "another snippet already uses this trigger"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = manager.upsert(c.id, c.trigger, c.expansion, c.device, c.at);
    EXPECT_EQ(error_text(result), c.error);
    EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput);
    EXPECT_EQ(manager.state(), before);
  }
  EXPECT_EQ(error_text(manager.remove(taken, "d", 0)), "snippet deletion requires a non-zero timestamp");
  EXPECT_EQ(error_text(manager.remove(" ", "d", 1)), "snippet id is invalid");

  // Its own trigger in another case, and a tombstone's trigger, are free.
  EXPECT_TRUE(manager.upsert(taken, "MY ADDRESS", "1 Main St", "dev-a", 12).value());
  EXPECT_TRUE(manager.create("Old One", "y", "dev-a", 13).has_value());
}

TEST_F(SnippetStoreTest, AHundredActiveSnippetsAreTheLimitForNewOnesOnly) {
  Manager manager = open();
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(manager.create("t" + std::to_string(i), "e", "d", 1).value());
  EXPECT_EQ(error_text(manager.create("one more", "e", "d", 1)), "snippet limit of 100 reached");
  EXPECT_TRUE(manager.upsert(ids[5], "t5 changed", "e", "d", 2).value());
  ASSERT_TRUE(manager.remove(ids[0], "d", 3).value());
  EXPECT_TRUE(manager.create("one more", "e", "d", 4).has_value()) << "tombstones do not count";
}

TEST_F(SnippetStoreTest, WithAProjectionOnlyUuidIdentifiersCanBeEdited) {
  Manager plain = open();
  EXPECT_TRUE(plain.upsert("legacy-id", "t", "e", "d", 1).value());

  SnippetState with_projection;
  with_projection.deletion_fences.restore_privacy(LocalFenceProjection(PrivacyDomain::Snippets, PrivacyIndexKey{}));
  std::filesystem::remove(path_);
  ASSERT_TRUE(store().save(with_projection).has_value());
  Manager guarded = open();
  EXPECT_EQ(error_text(guarded.upsert("legacy-id", "t", "e", "d", 1)), "invalid snippet identity");
  EXPECT_EQ(error_text(guarded.remove("legacy-id", "d", 1)), "invalid snippet identity");
  EXPECT_TRUE(guarded.upsert("{00000000-0000-4000-8000-00000000000A}", "t", "e", "d", 1).value());
}

TEST_F(SnippetStoreTest, AFailedSaveRestoresTheStateBeforeTheEdit) {
  Manager manager = open();
  const std::string id = manager.create("sig", "Regards", "dev-a", 1).value();
  const SnippetState before = manager.state();
  const auto written = file_bytes(path_);

  keys_.backend().fail_lookups(-25308);
  EXPECT_FALSE(manager.upsert(id, "sig", "Changed", "dev-a", 2).has_value());
  EXPECT_EQ(manager.state(), before);
  auto removed = manager.remove(id, "dev-a", 3);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, ZuvError::Kind::Platform);
  EXPECT_EQ(manager.state(), before) << "the fence goes with the rest";
  EXPECT_EQ(file_bytes(path_), written);
  keys_.backend().fail_lookups(std::nullopt);

  // A state that would exceed 200 records cannot be saved and is put back too.
  for (int i = 0; manager.state().records.size() < 200; ++i) {
    const std::string made = manager.create("n" + std::to_string(i), "e", "d", 5).value();
    if (manager.state().get(made) != nullptr && manager.state().active().size() >= 99) {
      ASSERT_TRUE(manager.remove(made, "d", 6).value());
    }
  }
  const SnippetState full = manager.state();
  EXPECT_EQ(error_text(manager.create("the 201st", "e", "d", 7)), "snippet state schema or size is invalid");
  EXPECT_EQ(manager.state(), full);
}

}  // namespace
}  // namespace zuv
