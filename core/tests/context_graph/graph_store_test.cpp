#include "zuv/context_graph/graph_store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/context_graph/graph_json.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::context_graph {
namespace {

using testing::FakeLocalKeyStore;

Evidence user(std::uint64_t time = 100) {
  return Evidence{800, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::User, "user-entry", std::nullopt}}};
}

// A small graph made through the mutations: two entities, an alias, a relation, a preference
// and a mention.
struct SmallGraph {
  ContextGraph graph;
  std::string acme;
  std::string ada;

  SmallGraph() {
    acme = graph.upsert_entity(EntityType::Company, "Acme Corp", user()).value();
    ada = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
    EXPECT_TRUE(graph.add_alias(acme, "ACME", std::nullopt, user()));
    EXPECT_TRUE(graph.upsert_relation(ada, "works at", acme, user()));
    EXPECT_TRUE(graph.set_writing_preference("Mail", "sign-off", nlohmann::json{{"b", 1}, {"a", 2}}, user()));
    graph.mentions.push_back(MentionEvent{ada, 200, std::nullopt, "automatic-context-dictation"});
  }
};

PrivacyIndexKey index_key() {
  PrivacyIndexKey key{};
  key.fill(3);
  return key;
}

// Installs a verified graph deletion of `record_key` (the projection only; nothing is pruned).
void install_verified_deletion(ContextGraph& graph, std::string_view record_key) {
  const auto parsed = selector_spec(PrivacyDomain::Graph, graph_record_selector(record_key)).value();
  const auto tag = selector_tag(index_key(), PrivacyDomain::Graph, parsed.kind, parsed.body).value();
  const PrivacyFenceEvent event{PrivacyDomain::Graph, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", {tag}};
  ASSERT_TRUE(graph.deletion_fences.install_privacy(PrivacyDomain::Graph, index_key(), std::span(&event, 1)));
}

class GraphStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.path() / "data" / kGraphFileName; }
  ContextGraphStore<FakeLocalKeyStore> store() const { return ContextGraphStore<FakeLocalKeyStore>(file(), keys_); }
  EncryptedFileStore<FakeLocalKeyStore> raw() const { return EncryptedFileStore<FakeLocalKeyStore>(file(), keys_); }

  void write_plaintext(std::string_view text) const {
    ASSERT_TRUE(raw().save(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
  std::string plaintext() const {
    auto bytes = raw().load();
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  std::string file_bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::TempHome home_;
  FakeLocalKeyStore keys_;
};

TEST_F(GraphStoreTest, NoFileIsNoGraph) {
  auto loaded = store().load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(GraphStoreTest, SavesTheSortedDocumentWithThePrivacyMemberAndLoadsItBackEqual) {
  SmallGraph g;
  ASSERT_TRUE(store().save(g.graph));
  const std::string text = plaintext();
  const std::string document(graph_to_json(g.graph, Rendering::Sorted).view());
  EXPECT_EQ(text, R"({"_local_privacy":null,)" + document.substr(1));
  EXPECT_TRUE(text.starts_with(R"({"_local_privacy":null,"contradictions":{},"deletion_fences":)")) << text;

  auto loaded = store().load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, g.graph);
  ASSERT_TRUE(store().save(**loaded));
  EXPECT_EQ(plaintext(), text) << "a loaded and saved again graph writes the same document";
}

TEST_F(GraphStoreTest, StoredDocumentsAreCheckedOnLoad) {
  const std::string body = R"("revision":4,"entities":{},"relations":{},"preferences":{},"contradictions":{})";
  struct Case {
    std::string name;
    std::string text;
    std::optional<ZuvError> error;  // none: loads
  };
  const auto state = [](std::string m) { return ZuvError::state(std::move(m)); };
  const ZuvError schema = ZuvError::invalid_input(std::string(kGraphSchemaInvalid));
  const ZuvError privacy = state(std::string(kGraphPrivacyInvalid));
  // A projection of another privacy domain: its form is right, but it cannot answer for graph
  // records.
  const std::string vocabulary_projection =
      LocalFenceProjection(PrivacyDomain::Vocabulary, index_key()).write().dump();
  const std::vector<Case> cases = {
      {"no fences and no record context", R"({"schema_version":1,)" + body + R"(,"mentions":[]})", std::nullopt},
      {"privacy null", R"({"_local_privacy":null,"schema_version":1,)" + body + R"(,"mentions":[]})", std::nullopt},
      {"no mentions", R"({"schema_version":1,)" + body + "}",
       state(std::string(kGraphPlaintextInvalid) + "missing field `mentions` at line 1 column 99")},
      {"schema 2", R"({"schema_version":2,)" + body + R"(,"mentions":[]})", schema},
      {"revision 0", R"({"schema_version":1,"revision":0,"entities":{},"relations":{},"preferences":{},)"
                     R"("contradictions":{},"mentions":[]})",
       schema},
      {"privacy a number", R"({"_local_privacy":5,"schema_version":1,)" + body + R"(,"mentions":[]})", privacy},
      {"privacy of another domain",
       R"({"_local_privacy":)" + vocabulary_projection + R"(,"schema_version":1,)" + body + R"(,"mentions":[]})",
       privacy},
      {"not JSON", "context", state(std::string(kGraphPlaintextInvalid) + "expected value at line 1 column 1")},
      {"text after the document", R"({"schema_version":1,)" + body + R"(,"mentions":[]} {})",
       state(std::string(kGraphPlaintextInvalid) + "trailing characters at line 1 column 115")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_plaintext(c.text);
    const std::string before = file_bytes();
    auto loaded = store().load();
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind, c.error->kind);
      EXPECT_EQ(loaded.error().message, c.error->message);
    } else {
      ASSERT_TRUE(loaded) << loaded.error().message;
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->revision, 4U);
      EXPECT_TRUE((*loaded)->deletion_fences.events().empty());
      EXPECT_FALSE((*loaded)->deletion_fences.privacy().has_value());
      EXPECT_TRUE((*loaded)->record_context.empty());
    }
    EXPECT_EQ(file_bytes(), before) << "loading never writes";
  }
}

TEST_F(GraphStoreTest, AnUnknownTopLevelMemberIsGoneAfterTheNextSave) {
  write_plaintext(R"({"zz_later":{"x":1},"schema_version":1,"revision":2,"entities":{},"relations":{},)"
                  R"("preferences":{},"contradictions":{},"mentions":[]})");
  auto loaded = store().load();
  ASSERT_TRUE(loaded && loaded->has_value());
  ASSERT_TRUE(store().save(**loaded));
  EXPECT_EQ(plaintext(), R"({"_local_privacy":null,"contradictions":{},"deletion_fences":{"events":{}},)"
                         R"("entities":{},"mentions":[],"preferences":{},"record_context":{},"relations":{},)"
                         R"("revision":2,"schema_version":1})");
}

TEST_F(GraphStoreTest, LoadKeepsTheProjectionAndPrunesWhatTheFencesDeleteWithoutWritingBack) {
  SmallGraph g;
  install_verified_deletion(g.graph, g.acme);  // a verified deletion, not yet applied
  g.graph.deletion_fences.remove(graph_record_selector(g.ada));  // a local one, not yet applied
  ASSERT_TRUE(store().save(g.graph));
  const std::string before = file_bytes();
  EXPECT_TRUE(plaintext().starts_with(R"({"_local_privacy":{"domain":"Graph","events":{)")) << plaintext();

  auto loaded = store().load();
  ASSERT_TRUE(loaded && loaded->has_value());
  const ContextGraph& graph = **loaded;
  EXPECT_TRUE(graph.entities.empty());
  EXPECT_TRUE(graph.relations.empty());
  EXPECT_EQ(graph.preferences.size(), 1U) << "preferences are never pruned";
  EXPECT_EQ(graph.deletion_fences.privacy(), g.graph.deletion_fences.privacy());
  EXPECT_EQ(graph.deletion_fences.events(), g.graph.deletion_fences.events());
  EXPECT_EQ(file_bytes(), before);
  EXPECT_TRUE(plaintext().find(g.acme) != std::string::npos) << "the pruned graph was written back";
}

TEST_F(GraphStoreTest, SavesNothingInvalidAndAsksTheKeyStoreEveryTime) {
  SmallGraph g;
  for (auto [schema, revision] : {std::pair<std::uint16_t, std::uint64_t>{2, 1}, {1, 0}}) {
    ContextGraph bad = g.graph;
    bad.schema_version = schema;
    bad.revision = revision;
    EXPECT_EQ(store().save(bad).error(), ZuvError::invalid_input(std::string(kGraphSchemaInvalid)));
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  ASSERT_TRUE(store().save(g.graph));
  const std::string before = file_bytes();
  keys_.backend().fail_lookups(-25308);
  auto loaded = store().load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ZuvError::Kind::Platform);
  EXPECT_EQ(store().save(g.graph).error().kind, ZuvError::Kind::Platform);
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(GraphStoreTest, ABackupSiblingAloneCountsAsAFileButIsNotRead) {
  SmallGraph g;
  ASSERT_TRUE(store().save(g.graph));
  std::filesystem::rename(file(), sibling_with_suffix(file(), ".bak"));
  auto loaded = store().load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ZuvError::Kind::Io);
}

// ---- copy and equality -----------------------------------------------------------------------

TEST(GraphValueTest, ProjectionsTakePartInEqualityAndCopiesAreIndependent) {
  SmallGraph g;
  ContextGraph with_projection = g.graph;
  install_verified_deletion(with_projection, "nothing");
  EXPECT_NE(with_projection, g.graph) << "graphs differing only in their projections";

  ContextGraph copy = with_projection;
  EXPECT_EQ(copy, with_projection);
  copy.deletion_fences.restore_privacy(std::nullopt);
  copy.entities.at(g.acme).aliases.clear();
  EXPECT_TRUE(with_projection.deletion_fences.privacy().has_value());
  EXPECT_FALSE(with_projection.entities.at(g.acme).aliases.empty());
}

// ---- the sync object -------------------------------------------------------------------------

constexpr std::array<std::uint8_t, kSyncKeySize> kSyncKey = [] {
  std::array<std::uint8_t, kSyncKeySize> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}();

TEST(GraphSyncTest, TheSyncObjectCarriesTheTableOrderDocumentWithoutTheProjection) {
  SmallGraph g;
  g.graph.revision = 7;
  install_verified_deletion(g.graph, "nothing");
  auto envelope = encrypt_context_graph_for_sync(g.graph, "device-1", kSyncKey);
  ASSERT_TRUE(envelope) << envelope.error().message;
  EXPECT_EQ(envelope->object_id, "context-graph-v1");
  EXPECT_EQ(envelope->object_type, "context_graph");
  EXPECT_EQ(envelope->version, 7U);
  EXPECT_EQ(envelope->device_id, "device-1");
  auto plaintext = decrypt_sync_object(*envelope, kSyncKey);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()), graph_to_json(g.graph, Rendering::Table).view());

  auto back = decrypt_context_graph_from_sync(*envelope, kSyncKey);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->deletion_fences.privacy().has_value());
  EXPECT_NE(*back, g.graph);
  back->deletion_fences.restore_privacy(g.graph.deletion_fences.privacy());
  EXPECT_EQ(*back, g.graph) << "equal apart from the projection";
}

TEST(GraphSyncTest, RefusesWhatIsNotAValidGraphObject) {
  SmallGraph g;
  const auto seal = [](std::string_view id, std::string_view type, std::string_view text) {
    return encrypt_sync_object(id, type, 3, "device-1",
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), kSyncKey)
        .value();
  };
  const ZuvError not_graph = ZuvError::invalid_input(std::string(kNotAGraphObject));
  const ZuvError schema = ZuvError::invalid_input(std::string(kGraphSchemaInvalid));

  // Another id or type is refused before decryption: these envelopes would not even open.
  SyncEnvelope wrong_type = seal("context-graph-v1", "snippets", "{}");
  wrong_type.ciphertext.clear();
  EXPECT_EQ(decrypt_context_graph_from_sync(wrong_type, kSyncKey).error(), not_graph);
  SyncEnvelope wrong_id = seal("context-graph-v2", "context_graph", "{}");
  wrong_id.nonce.clear();
  EXPECT_EQ(decrypt_context_graph_from_sync(wrong_id, kSyncKey).error(), not_graph);

  // The right object: decryption errors pass through, then the document and the schema.
  SyncEnvelope tampered = seal("context-graph-v1", "context_graph", "{}");
  tampered.version = 4;
  EXPECT_EQ(decrypt_context_graph_from_sync(tampered, kSyncKey).error().message, kSyncAuthenticationFailed);
  EXPECT_EQ(decrypt_context_graph_from_sync(seal("context-graph-v1", "context_graph", "{}"), kSyncKey).error(),
            ZuvError::state(std::string(kSyncedGraphInvalid) + "missing field `schema_version` at line 1 column 2"));
  ContextGraph future = g.graph;
  future.schema_version = 2;
  const std::string future_text(graph_to_json(future).view());
  EXPECT_EQ(decrypt_context_graph_from_sync(seal("context-graph-v1", "context_graph", future_text), kSyncKey).error(),
            schema);

  ContextGraph zero = g.graph;
  zero.revision = 0;
  EXPECT_EQ(encrypt_context_graph_for_sync(zero, "device-1", kSyncKey).error(), schema);
  EXPECT_EQ(encrypt_context_graph_for_sync(g.graph, " ", kSyncKey).error().message, kSyncRoutingInvalid);
}

}  // namespace
}  // namespace zuv::context_graph
