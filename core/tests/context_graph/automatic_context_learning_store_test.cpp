#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zuv/context_graph/automatic_context_learning.hpp"
#include "zuv/context_graph/graph_update_lock.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::automatic_context_learning {
namespace {

namespace fs = std::filesystem;
using testing::FakeLocalKeyStore;
using Store = AutomaticContextLearningStore<FakeLocalKeyStore>;
using File = EncryptedFileStore<FakeLocalKeyStore>;

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kHarborId = "auto-b818bc89e3185d1c18f171cb";  // company "Blue Harbor Inc."

// A candidate record in its stored form, with the given target object.
std::string stored_record(std::string_view id, std::string_view target, std::string_view observations = "2") {
  return std::string("{\"id\":\"") + std::string(id) + "\",\"target\":" + std::string(target) +
         ",\"observations\":" + std::string(observations) +
         ",\"strongest_signal\":620,\"confirmed\":false,\"first_seen_ms\":5,\"last_seen_ms\":7,\"applications\":[]}";
}

constexpr std::string_view kEntityTarget =
    R"({"kind":"entity","entity_type":"company","canonical_name":"Blue Harbor Inc."})";

class AutomaticLearningStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-auto-learning-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = context_graph::automatic_learning_path(dir_ / "context-graph.state");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Store store() const { return Store(path_, keys_); }

  // The file's plaintext, as the encrypted file store opens it.
  std::string plaintext() const {
    auto bytes = File(path_, keys_).load();
    if (!bytes) return "<" + bytes.error().display() + ">";
    return std::string(bytes->begin(), bytes->end());
  }
  void write_plaintext(std::string_view text) const {
    ASSERT_TRUE(File(path_, keys_).save(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }

  fs::path dir_;
  fs::path path_;
  FakeLocalKeyStore keys_;
};

// "Blue Harbor Inc.", a company seen twice.
CandidateRecord harbor_record() {
  CandidateRecord harbor;
  harbor.id = std::string(kHarborId);
  harbor.target = {CandidateEntity{EntityType::Company, "Blue Harbor Inc."}};
  harbor.observations = 2;
  harbor.strongest_signal = 620;
  harbor.first_seen_ms = 5;
  harbor.last_seen_ms = 7;
  return harbor;
}

AutomaticContextLearningState sample_state() {
  AutomaticContextLearningState state;
  const CandidateRecord harbor = harbor_record();
  state.candidates.emplace(harbor.id, harbor);

  CandidateRecord works;
  works.target = {CandidateRelation{EntityType::Person, "Ada", "works_at", EntityType::Company, "Blue Harbor Inc."}};
  works.id = candidate_id(works.target).value();
  works.observations = 4'294'967'295u;
  works.strongest_signal = 640;
  works.confirmed = true;
  works.first_seen_ms = 1;
  works.last_seen_ms = 18'446'744'073'709'551'615u;
  works.applications = {"com.zed", "com.apple.mail"};
  state.candidates.emplace(works.id, works);

  CandidateRecord aka;
  aka.target = {CandidateAlias{EntityType::Person, "Ada Lovelace", "Ada"}};
  aka.id = candidate_id(aka.target).value();
  aka.observations = 1;
  aka.strongest_signal = 650;
  aka.first_seen_ms = aka.last_seen_ms = 9;
  state.candidates.emplace(aka.id, aka);

  state.graph_fences = DeletionFences(DeletionFences::Events{{"graph-record:b", {"f2", "f1"}}, {"graph-record:a", {"f3"}}});
  return state;
}

TEST_F(AutomaticLearningStoreTest, NoFileReadsAsANewStateAndCreatesNothing) {
  const auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, AutomaticContextLearningState{});
  EXPECT_EQ(loaded->schema_version, 1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(AutomaticLearningStoreTest, SavesTheCompactFormAndReadsItBack) {
  AutomaticContextLearningState state;
  const CandidateRecord harbor = harbor_record();
  state.candidates.emplace(harbor.id, harbor);
  state.graph_fences = DeletionFences(DeletionFences::Events{{"graph-record:x", {"f2", "f1"}}});
  ASSERT_TRUE(store().save(state));
  EXPECT_EQ(plaintext(), "{\"schema_version\":1,\"candidates\":{\"" + std::string(kHarborId) + "\":" +
                             stored_record(kHarborId, kEntityTarget) +
                             "},\"graph_fences\":{\"events\":{\"graph-record:x\":[\"f1\",\"f2\"]}},"
                             "\"graph_privacy_digest\":null}");

  // Every kind of target, the widest counts, confirmed, applications: all read back equal.
  const AutomaticContextLearningState full = sample_state();
  ASSERT_TRUE(store().save(full));
  const std::string first = plaintext();
  const std::string first_blob = read_raw(path_);
  EXPECT_NE(first.find(R"("target":{"kind":"relation","from_type":"person","from_name":"Ada","predicate":"works_at",)"
                       R"("to_type":"company","to_name":"Blue Harbor Inc."},"observations":4294967295,)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find(R"("last_seen_ms":18446744073709551615,"applications":["com.apple.mail","com.zed"]})"),
            std::string::npos);
  EXPECT_NE(first.find(R"({"kind":"alias","entity_type":"person","canonical_name":"Ada Lovelace","alias":"Ada"})"),
            std::string::npos);
  const auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, full);

  // The same state again: the same plaintext under a fresh nonce.
  ASSERT_TRUE(store().save(*loaded));
  EXPECT_EQ(plaintext(), first);
  EXPECT_NE(read_raw(path_), first_blob);
}

TEST_F(AutomaticLearningStoreTest, OnlyTheBackupIsRead) {
  ASSERT_TRUE(store().save(sample_state()));
  fs::rename(path_, sibling_with_suffix(path_, ".bak"));
  const auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, sample_state());
}

TEST_F(AutomaticLearningStoreTest, RefusesDocumentsNotOfTheFormAndLeavesTheFileAlone) {
  const std::string harbor_entry = "\"" + std::string(kHarborId) + "\":";
  const auto with_target = [&](std::string_view target, std::string_view observations = "2") {
    return "{\"schema_version\":1,\"candidates\":{" + harbor_entry + stored_record(kHarborId, target, observations) +
           "}}";
  };
  const std::string decode = "automatic context learning decode failed: ";
  struct Case {
    std::string text;
    std::string error;  // the whole message, or its start up to the reader's position
  };
  const Case cases[] = {
      {R"({"schema_version":1})", decode + "missing field `candidates`"},
      {R"({"schema_version":0,"candidates":{}})", "automatic context learning schema is incompatible"},
      {R"({"schema_version":2,"candidates":{}})", "automatic context learning schema is incompatible"},
      {R"({"schema_version":65536,"candidates":{}})", decode + "invalid value: integer `65536`, expected u16"},
      {R"({"schema_version":1,"candidates":{},"candidates":{}})", decode + "duplicate field `candidates`"},
      {R"({"schema_version":1,"candidates":{}} x)", decode + "trailing characters"},
      {R"({"schema_version":1,"candidates":[]})", decode + "invalid type: sequence, expected a map"},
      {with_target(R"({"kind":"fact","entity_type":"company","canonical_name":"X"})"),
       decode + "unknown variant `fact`, expected one of `entity`, `alias`, `relation`"},
      {with_target(R"({"entity_type":"company","canonical_name":"X"})"), decode + "missing field `kind`"},
      {with_target(R"({"kind":"entity","kind":"entity","entity_type":"company","canonical_name":"X"})"),
       decode + "duplicate field `kind`"},
      {with_target(R"({"kind":"relation","from_type":"person","from_name":"A","predicate":"leads","to_type":"project"})"),
       decode + "missing field `to_name`"},
      {with_target(R"({"kind":"entity","entity_type":"team","canonical_name":"X"})"),
       decode + "unknown variant `team`"},
      {with_target(R"("entity")"), decode + "invalid type: string, expected internally tagged enum CandidateTarget"},
      {with_target(kEntityTarget, "4294967296"), decode + "invalid value: integer `4294967296`, expected u32"},
      {with_target(kEntityTarget, "-1"), decode + "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    write_plaintext(c.text);
    const std::string blob = read_raw(path_);
    const auto loaded = store().load_or_default();
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error().kind, ZuvError::Kind::State) << c.text;
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << c.text << "\n  gave: " << loaded.error().message;
    EXPECT_EQ(read_raw(path_), blob) << "a file that fails to load is never replaced";
  }
}

TEST_F(AutomaticLearningStoreTest, LenientReadingIsNormalisedByTheNextSave) {
  // Unknown members everywhere, "kind" after the members, no "graph_fences", a repeated id (the
  // later wins), a key that is not its record's id, duplicate applications.
  const std::string relation_target =
      R"({"from_type":"person","from_name":"Ada","predicate":"leads","to_type":"project","to_name":"Atlas","x":1,"kind":"relation"})";
  const std::string text =
      "{\"extra\":[1,{\"a\":null}],\"candidates\":{\"" + std::string(kHarborId) + "\":" +
      stored_record("first", kEntityTarget) + ",\"" + std::string(kHarborId) + "\":" +
      R"({"id":"second","target":{"kind":"entity","entity_type":"company","canonical_name":"Blue Harbor Inc.","note":"x"},)"
      R"("observations":4294967295,"strongest_signal":620,"confirmed":false,"first_seen_ms":5,"last_seen_ms":7,)"
      R"("applications":["b","a","b"],"unknown":true},"key-not-id":)" +
      stored_record("auto-1", relation_target) + "},\"schema_version\":1}";
  write_plaintext(text);
  const auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->graph_fences.events().empty());
  ASSERT_EQ(loaded->candidates.size(), 2u);
  EXPECT_EQ(loaded->candidates.at(std::string(kHarborId)).id, "second");
  EXPECT_EQ(loaded->candidates.at(std::string(kHarborId)).observations, 4'294'967'295u);
  EXPECT_EQ(loaded->candidates.at("key-not-id").id, "auto-1");

  ASSERT_TRUE(store().save(*loaded));
  EXPECT_EQ(plaintext(),
            "{\"schema_version\":1,\"candidates\":{\"" + std::string(kHarborId) + "\":" +
                R"({"id":"second","target":{"kind":"entity","entity_type":"company","canonical_name":"Blue Harbor Inc."},)"
                R"("observations":4294967295,"strongest_signal":620,"confirmed":false,"first_seen_ms":5,"last_seen_ms":7,)"
                R"("applications":["a","b"]},"key-not-id":)" +
                stored_record("auto-1", R"({"kind":"relation","from_type":"person","from_name":"Ada","predicate":"leads",)"
                                        R"("to_type":"project","to_name":"Atlas"})") +
                R"(},"graph_fences":{"events":{}},"graph_privacy_digest":null})");
}

TEST_F(AutomaticLearningStoreTest, APrivacyProjectionIsNeverStoredOnlyItsDigest) {
  AutomaticContextLearningState state = sample_state();
  PrivacyIndexKey key{};
  key.fill(0x5a);
  ASSERT_TRUE(state.graph_fences.install_privacy(PrivacyDomain::Graph, key, {}));
  state.graph_privacy_digest = privacy_projection_digest(state.graph_fences);
  ASSERT_TRUE(state.graph_privacy_digest.has_value());
  EXPECT_EQ(state.graph_privacy_digest->size(), 64u);

  ASSERT_TRUE(store().save(state));
  const std::string text = plaintext();
  EXPECT_EQ(text.find("index_key"), std::string::npos);
  EXPECT_EQ(text.find("90,90,90"), std::string::npos) << "no trace of the key bytes";
  EXPECT_NE(text.find("\"graph_privacy_digest\":\"" + *state.graph_privacy_digest + "\""), std::string::npos);

  const auto loaded = store().load_or_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->graph_fences.privacy().has_value());
  EXPECT_NE(*loaded, state) << "the projection held in memory is part of equality";
  AutomaticContextLearningState without = state;
  without.graph_fences = DeletionFences(state.graph_fences.events());
  EXPECT_EQ(*loaded, without) << "every stored member came back";
}

TEST_F(AutomaticLearningStoreTest, RefusesToWriteTextItCouldNotReadBack) {
  AutomaticContextLearningState state = sample_state();
  state.candidates.begin()->second.applications.insert("bad \xFF byte");
  EXPECT_EQ(error_of(store().save(state)),
            ZuvError::state("automatic context learning encode failed: a candidate text is not valid UTF-8"));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AutomaticLearningStoreTest, KeyStoreFailuresComeBackUnchanged) {
  ASSERT_TRUE(store().save(sample_state()));
  keys_.backend().fail_lookups(-25308);
  const auto expected = File(path_, keys_).load();
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(error_of(store().load_or_default()), expected.error());
  EXPECT_EQ(error_of(store().save(sample_state())), expected.error());
}

}  // namespace
}  // namespace zuv::automatic_context_learning
