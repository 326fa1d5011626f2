#include "zuv/personalization/personalization_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/base/random.hpp"
#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::personalization {
namespace {

namespace fs = std::filesystem;
using testing::FakeLocalKeyStore;
using Store = PersonalizationStore<FakeLocalKeyStore>;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kEmptyDocument =
    R"({"_local_privacy":{"learning":null,"vocabulary":null},"correction_deletion_contexts":{},)"
    R"("corrections":{"observation":0,"replacements":{}},)"
    R"("learning":{"deletion_fences":{"events":{}},"records":[]},"lexicon":{"entries":[]},"schema_version":3,)"
    R"("vocabulary_sync":{"deletion_fences":{"events":{}},"entry_contexts":{}}})";

std::string fixture(std::string_view name) {
  std::ifstream in(fs::path(ZUV_PERSONALIZATION_FIXTURES_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error().message;
}

// A projection of `domain` holding one verified deletion filed under `selector`.
LocalFenceProjection projection_with_event(PrivacyDomain domain, const std::string& selector,
                                           const std::string& event_id) {
  PrivacyIndexKey index_key{};
  index_key[0] = 3;
  const SelectorSpec parsed = selector_spec(domain, selector).value();
  const SelectorTag tag = selector_tag(index_key, domain, parsed.kind, parsed.body).value();
  const PrivacyFenceEvent event{domain, event_id, {tag}};
  DeletionFences fences;
  EXPECT_TRUE(fences.install_privacy(domain, index_key, std::span(&event, 1)).has_value());
  return *fences.privacy();
}

// The parts every committed fixture shares.
PersonalLexicon fixture_lexicon() {
  PersonalLexicon lexicon;
  lexicon.add("Kubernetes");
  lexicon.add("Zuv");
  return lexicon;
}
CorrectionMemory fixture_corrections() { return CorrectionMemory({{"teh", CorrectionRecord{"the", 2, 0, 2}}}, 2); }
personal_learning::PersonalLearningMemory fixture_learning() {
  personal_learning::PersonalLearningMemory memory;
  EXPECT_TRUE(memory.observe_spelling("teh", "the", kNow).has_value());
  return memory;
}

class PersonalizationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuv-personalization-" + new_uuid_v4());
    fs::create_directories(dir_);
    path_ = dir_ / std::string(kPersonalizationFileName);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Store store() const { return Store(path_, keys_); }

  // Seals `plaintext` as the file, as another build could have written it.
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

  PersonalizationState load() const {
    auto state = store().load();
    EXPECT_TRUE(state.has_value()) << error_text(state);
    return state ? std::move(*state) : PersonalizationState{};
  }

  FakeLocalKeyStore keys_;
  fs::path dir_, path_;
};

TEST_F(PersonalizationStoreTest, MigratesEachCommittedVersionAndSavesVersionThree) {
  PersonalizationState v1;
  v1.lexicon = fixture_lexicon();
  v1.corrections = fixture_corrections();

  PersonalizationState v2 = v1;
  v2.learning = fixture_learning();

  // Version 3: "Obsolete" was deleted after it was added (its fence is not in any context), so
  // the load drops it; "Zuv" remembers a fence id of its own.
  PersonalizationState v3 = v2;
  v3.vocabulary_sync.deletion_fences = DeletionFences(DeletionFences::Events{
      {vocabulary_entry_selector("Obsolete"), {"11111111-2222-4333-8444-555555555555"}}});
  v3.vocabulary_sync.entry_contexts = {{"Zuv", {"e3b7c4d5-1f2a-4b6c-8d9e-0f1a2b3c4d5e"}}};
  v3.correction_deletion_contexts = {{"teh", {}}};

  const struct {
    const char* file;
    const PersonalizationState& expected;
  } cases[] = {{"personalization_v1.json", v1}, {"personalization_v2.json", v2}, {"personalization_v3.json", v3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    plant(fixture(c.file));
    const PersonalizationState loaded = load();
    EXPECT_EQ(loaded, c.expected);

    // The next save writes version 3 with all six members and "_local_privacy", and drops
    // members no version lists.
    ASSERT_TRUE(store().save(loaded).has_value());
    const std::string written = plaintext();
    EXPECT_TRUE(written.starts_with(R"({"_local_privacy":{"learning":null,"vocabulary":null},)")) << written;
    EXPECT_NE(written.find(R"("schema_version":3)"), std::string::npos) << written;
    EXPECT_EQ(written.find("written_by_a_later_build"), std::string::npos) << written;
    const json::Value tree = json::parse(written).value();
    std::vector<std::string> keys;
    for (const json::Member& member : tree.members()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"_local_privacy", "correction_deletion_contexts", "corrections",
                                               "learning", "lexicon", "schema_version", "vocabulary_sync"}));
    EXPECT_EQ(load(), c.expected);
  }
}

TEST_F(PersonalizationStoreTest, TheEmptyStateIsWrittenAsAValueTree) {
  ASSERT_TRUE(store().save(PersonalizationState{}).has_value());
  EXPECT_EQ(plaintext(), kEmptyDocument);
  EXPECT_EQ(load(), PersonalizationState{});

  // Maps and sets are written in ascending byte order, every object's members sorted.
  PersonalizationState state;
  state.lexicon.add("b");
  state.lexicon.add("B");
  state.vocabulary_sync.entry_contexts = {{"b", {"z", "a"}}};
  state.correction_deletion_contexts = {{"y", {"2", "1"}}, {"x", {}}};
  EXPECT_EQ(encode_personalization_file(state).view(),
            std::string(R"({"_local_privacy":{"learning":null,"vocabulary":null},)"
                        R"("correction_deletion_contexts":{"x":[],"y":["1","2"]},)"
                        R"("corrections":{"observation":0,"replacements":{}},)"
                        R"("learning":{"deletion_fences":{"events":{}},"records":[]},"lexicon":{"entries":["B","b"]},)"
                        R"("schema_version":3,"vocabulary_sync":{"deletion_fences":{"events":{}},)"
                        R"("entry_contexts":{"b":["a","z"]}}})"));
}

// Every way a plaintext can fail, with the exact text; the file is left as it was.
TEST_F(PersonalizationStoreTest, DecodeFailuresCarryTheirExactTexts) {
  const std::string v3_body = R"("lexicon":{"entries":[]},"corrections":{"replacements":{},"observation":0},)"
                              R"("learning":{"records":[],"deletion_fences":{"events":{}}},)"
                              R"("vocabulary_sync":{"deletion_fences":{"events":{}},"entry_contexts":{}})";
  const struct {
    const char* name;
    std::string plaintext;
    std::string message;
  } cases[] = {
      {"not JSON", "not json", "personalization decode failed: expected value at line 1 column 2"},
      {"trailing data", R"({"schema_version":1} x)", "personalization decode failed: trailing characters at line 1 column 22"},
      {"no schema_version", R"({"lexicon":{}})", "personalization decode failed: missing field `schema_version` at line 1 column 14"},
      {"schema_version 0", R"({"schema_version":0})", "unsupported personalization schema version: 0"},
      {"schema_version 4", R"({"schema_version":4,)" + v3_body + R"(,"correction_deletion_contexts":{}})",
       "unsupported personalization schema version: 4"},
      {"schema_version 70000", R"({"schema_version":70000})",
       "personalization decode failed: invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {"schema_version a string", R"({"schema_version":"3"})",
       "personalization decode failed: invalid type: string, expected u16 at line 1 column 21"},
      {"version 3 without correction_deletion_contexts", R"({"schema_version":3,)" + v3_body + "}",
       "personalization v3 decode failed: missing field `correction_deletion_contexts` at line 1 column 225"},
      {"version 1 without corrections", R"({"schema_version":1,"lexicon":{"entries":[]}})",
       "personalization v1 decode failed: missing field `corrections` at line 1 column 45"},
      {"version 2 with lexicon twice",
       R"({"schema_version":2,"lexicon":{"entries":[]},"lexicon":{"entries":[]}})",
       "personalization v2 decode failed: duplicate field `lexicon` at line 1 column 54"},
      {"version 2 with a learning memory of the wrong type",
       R"({"schema_version":2,"lexicon":{"entries":[]},"corrections":{"replacements":{},"observation":0},"learning":[]})",
       "personalization v2 decode failed: invalid length 0, expected struct PersonalLearningMemory with 2 elements "
       "at line 1 column 108"},
      {"version 3 with a vocabulary sync state of the wrong type",
       R"({"schema_version":3,"vocabulary_sync":7})",
       "personalization v3 decode failed: invalid type: integer `7`, expected struct VocabularySyncState at line 1 "
       "column 39"},
      {"a malformed learning projection",
       R"({"schema_version":3,)" + v3_body + R"(,"correction_deletion_contexts":{},"_local_privacy":{"learning":5}})",
       "invalid local privacy metadata"},
      {"a vocabulary projection of the learning domain",
       R"({"schema_version":3,)" + v3_body + R"(,"correction_deletion_contexts":{},"_local_privacy":{"vocabulary":)" +
           LocalFenceProjection(PrivacyDomain::Learning, PrivacyIndexKey{}).write().dump() + "}}",
       "invalid local privacy metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant(c.plaintext);
    const std::vector<char> before = file_bytes(path_);
    auto loaded = store().load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), ZuvError::state(c.message));
    EXPECT_EQ(file_bytes(path_), before);
    EXPECT_EQ(fs::directory_iterator(dir_)->path(), path_);  // no sibling appeared
  }
}

TEST_F(PersonalizationStoreTest, LocalPrivacyMemberInstallsWhatItHolds) {
  const std::string body =
      R"({"schema_version":3,"lexicon":{"entries":["Zuv"]},"corrections":{"replacements":{},"observation":0},)"
      R"("learning":{"records":[],"deletion_fences":{"events":{}}},)"
      R"("vocabulary_sync":{"deletion_fences":{"events":{}},"entry_contexts":{}},"correction_deletion_contexts":{})";
  const LocalFenceProjection learning(PrivacyDomain::Learning, PrivacyIndexKey{});
  const LocalFenceProjection vocabulary = projection_with_event(PrivacyDomain::Vocabulary, "entry:" + std::string(64, 'a'),
                                                                "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  const std::string learning_json = learning.write().dump();
  const std::string vocabulary_json = vocabulary.write().dump();
  const struct {
    const char* name;
    std::string privacy;  // appended as the member "_local_privacy" unless empty
    bool learning, vocabulary;
  } cases[] = {
      {"absent", "", false, false},
      {"null", "null", false, false},
      {"not an object", "[1,2]", false, false},
      {"both null", R"({"learning":null,"vocabulary":null})", false, false},
      {"learning null, vocabulary installed", R"({"learning":null,"vocabulary":)" + vocabulary_json + "}", false, true},
      {"learning only", R"({"learning":)" + learning_json + "}", true, false},
      {"both", R"({"vocabulary":)" + vocabulary_json + R"(,"learning":)" + learning_json + "}", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant(body + (c.privacy.empty() ? "" : R"(,"_local_privacy":)" + c.privacy) + "}");
    const PersonalizationState state = load();
    EXPECT_EQ(state.learning.deletion_fences().privacy(),
              c.learning ? std::optional(learning) : std::optional<LocalFenceProjection>());
    EXPECT_EQ(state.vocabulary_sync.deletion_fences.privacy(),
              c.vocabulary ? std::optional(vocabulary) : std::optional<LocalFenceProjection>());
    EXPECT_EQ(state.lexicon.entries(), PersonalLexicon::Entries({"Zuv"}));

    // Saved and loaded again, the state is equal, projections included; both keys are always
    // written.
    ASSERT_TRUE(store().save(state).has_value());
    EXPECT_TRUE(plaintext().starts_with(std::string(R"({"_local_privacy":{"learning":)") +
                                        (c.learning ? learning_json : "null") + R"(,"vocabulary":)" +
                                        (c.vocabulary ? vocabulary_json : "null") + "},"))
        << plaintext();
    EXPECT_EQ(load(), state);
  }
}

TEST_F(PersonalizationStoreTest, LoadEnforcesDeletionsWithTheProjectionsInstalledFirst) {
  PersonalizationState state;
  state.lexicon.add("Zuv");
  state.lexicon.add("Kubernetes");
  ASSERT_TRUE(state.learning.observe_spelling("teh", "the", kNow).has_value());
  ASSERT_TRUE(state.learning.observe_spelling("recieve", "receive", kNow).has_value());
  state.corrections.record("teh", "the");
  state.acknowledge_correction("teh");
  // Verified deletions known only through the projections: the entry "Zuv" and the learned
  // spelling of "teh" (which takes the legacy correction of the same pair with it).
  state.vocabulary_sync.deletion_fences.restore_privacy(projection_with_event(
      PrivacyDomain::Vocabulary, vocabulary_entry_selector("Zuv"), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  const personal_learning::LearningKey teh{LearningKind::Spelling, personal_learning::LearningScope::global(), "teh",
                                           std::nullopt};
  const std::vector<std::string> selectors =
      personal_learning::record_selectors(teh, personal_learning::LearnedValue::text("the"));
  state.learning.deletion_fences().restore_privacy(
      projection_with_event(PrivacyDomain::Learning, selectors[1], "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  ASSERT_TRUE(store().save(state).has_value());

  const PersonalizationState loaded = load();
  EXPECT_EQ(loaded.lexicon.entries(), PersonalLexicon::Entries({"Kubernetes"}));
  ASSERT_EQ(loaded.learning.records().size(), 1u);
  EXPECT_EQ(loaded.learning.records().begin()->first.subject, "recieve");
  EXPECT_EQ(loaded.learning.deletion_fences().privacy(), state.learning.deletion_fences().privacy());
  EXPECT_EQ(loaded.vocabulary_sync.deletion_fences.privacy(), state.vocabulary_sync.deletion_fences.privacy());
  // The pruned state is not written back by the load.
  EXPECT_NE(plaintext().find("Zuv"), std::string::npos);
}

TEST_F(PersonalizationStoreTest, LoadOrDefaultCountsTheBackupButLoadNeverReadsIt) {
  // Neither file: the empty state, without asking the key store or writing anything.
  auto empty = store().load_or_default();
  ASSERT_TRUE(empty.has_value()) << error_text(empty);
  EXPECT_EQ(*empty, PersonalizationState{});
  EXPECT_EQ(keys_.backend().lookups(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));

  // Only a ".bak": it exists for load_or_default, whose load reads the file itself and fails.
  plant(fixture("personalization_v1.json"));
  fs::rename(path_, sibling_with_suffix(path_, ".bak"));
  for (const auto& result : {store().load_or_default(), store().load()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ZuvError::Kind::Io) << result.error().message;
  }

  // With the file, load_or_default is load.
  fs::rename(sibling_with_suffix(path_, ".bak"), path_);
  auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded);
  EXPECT_EQ(loaded->lexicon, fixture_lexicon());
}

TEST_F(PersonalizationStoreTest, KeyStoreAndFileErrorsPassThroughUnchanged) {
  ASSERT_TRUE(store().save(PersonalizationState{}).has_value());
  keys_.backend().fail_lookups(-25308);
  auto failed = store().load();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), keys_.load_or_create_key().error());
  EXPECT_EQ(store().save(PersonalizationState{}).error(), keys_.load_or_create_key().error());
  keys_.backend().fail_lookups(std::nullopt);

  // Another key: the file does not open.
  Store other(path_, FakeLocalKeyStore{});
  EXPECT_EQ(other.load().error(), ZuvError::state(std::string(kAuthenticationFailed)));
  // A failed save leaves the previous file: a directory in the place of the ".bak" sibling
  // cannot be removed before the rename.
  PersonalizationState changed;
  changed.lexicon.add("Zuv");
  fs::create_directory(sibling_with_suffix(path_, ".bak"));
  const auto saved = store().save(changed);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ZuvError::Kind::Io);
  fs::remove(sibling_with_suffix(path_, ".bak"));
  EXPECT_EQ(load(), PersonalizationState{});
}

}  // namespace
}  // namespace zuv::personalization
