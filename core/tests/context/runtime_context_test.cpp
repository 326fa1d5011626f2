#include "zuv/context/runtime_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zuv/base/random.hpp"
#include "zuv/context_graph/graph_store.hpp"
#include "zuv/personalization/personalization_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::FakeLocalKeyStore;

constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string error_text(const auto& result) { return result ? std::string("<succeeded>") : result.error().message; }

StoredRecentContextRecord stored(std::string text, std::uint64_t at, std::optional<std::string> app = {}) {
  return StoredRecentContextRecord{std::move(text), std::move(app), std::nullopt, std::nullopt, at};
}

class RuntimeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuv-runtime-context-" + new_uuid_v4());
    fs::create_directories(dir_);
    paths_ = RuntimeContextPaths::in(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void plant_recent(std::string_view plaintext, FakeLocalKeyStore keys) {
    ASSERT_TRUE(EncryptedFileStore<FakeLocalKeyStore>(paths_.recent_context, std::move(keys))
                    .save(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()))
                    .has_value());
  }
  void plant_recent(const StoredRecentContext& stored) {
    const SecretString text = encode_recent_context(stored);
    plant_recent(std::string_view(text.data(), text.size()), keys_);
  }
  LiveRuntimeContext load(std::uint64_t now = kNow) {
    auto context = LiveRuntimeContext::load(paths_, now, keys_);
    EXPECT_TRUE(context.has_value()) << error_text(context);
    return context ? std::move(*context) : LiveRuntimeContext{};
  }
  std::string recent_plaintext() const {
    auto bytes = read_decrypt(paths_.recent_context, keys_.load_or_create_key().value());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  FakeLocalKeyStore keys_;
  fs::path dir_;
  RuntimeContextPaths paths_;
};

TEST_F(RuntimeContextTest, LoadsThePersonalStoresAndProjectsTheLearning) {
  personalization::PersonalizationState state;
  state.lexicon.add("Kubernetes");
  state.lexicon.add("Zuv");
  ASSERT_TRUE(state.learning.observe_terminology("kube", "Kubernetes", kNow - 1000).has_value());
  ASSERT_TRUE(personalization::PersonalizationStore<FakeLocalKeyStore>(paths_.personalization, keys_).save(state));
  context_graph::ContextGraph graph;
  auto evidence = context_graph::Evidence::create(
      900, kNow - 5000, context_graph::Provenance::create(context_graph::SourceKind::User, "user").value());
  ASSERT_TRUE(graph.upsert_entity(context_graph::EntityType::Person, "Priya Raman", *evidence).has_value());
  ASSERT_TRUE(context_graph::ContextGraphStore<FakeLocalKeyStore>(paths_.context_graph, keys_).save(graph));

  const LiveRuntimeContext context = load();
  EXPECT_TRUE(context.record_finals);
  EXPECT_EQ(context.lexicon, state.runtime_lexicon(kNow).entries());
  EXPECT_TRUE(context.lexicon.contains("Zuv"));
  // The learned terminology is projected into the dictation's copy of the graph.
  EXPECT_NE(context.graph, graph);
  EXPECT_EQ(context.graph, state.apply_learning_to_context_graph(graph, kNow).value());
  EXPECT_TRUE(context.graph.entities.contains(context_graph::graph_entity_id(context_graph::EntityType::Person, "Priya Raman")));
  EXPECT_EQ(context.personalization, state);
  EXPECT_EQ(context.graph_path, paths_.context_graph);
  EXPECT_EQ(context.recent_context_path, paths_.recent_context);
  EXPECT_TRUE(context.recent.records().empty());
}

TEST_F(RuntimeContextTest, NoFilesGiveAnEmptyLoadedContext) {
  const LiveRuntimeContext context = load();
  EXPECT_TRUE(context.record_finals);
  EXPECT_EQ(context.graph, context_graph::ContextGraph{});
  EXPECT_TRUE(context.lexicon.empty());
  EXPECT_EQ(context.stored_recent, StoredRecentContext{});
}

TEST_F(RuntimeContextTest, APersonalizationOrGraphFailureFailsTheLoad) {
  {
    const std::string garbage = "not json";
    ASSERT_TRUE(EncryptedFileStore<FakeLocalKeyStore>(paths_.personalization, keys_)
                    .save(std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size())));
    auto context = LiveRuntimeContext::load(paths_, kNow, keys_);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().kind, ZuvError::Kind::State);
    fs::remove(paths_.personalization);
  }
  {
    // A graph sealed under another key does not decrypt.
    context_graph::ContextGraph graph;
    ASSERT_TRUE(context_graph::ContextGraphStore<FakeLocalKeyStore>(paths_.context_graph, FakeLocalKeyStore{})
                    .save(graph));
    EXPECT_FALSE(LiveRuntimeContext::load(paths_, kNow, keys_).has_value());
  }
}

TEST_F(RuntimeContextTest, KeepsStoredRecordsOfTheLastFifteenMinutes) {
  StoredRecentContext file;
  file.entries = {stored("too old", kNow - 900'001), stored("just in time", kNow - 900'000),
                  stored("   ", kNow - 10, "com.blank"), stored("from the future", kNow + 60'000)};
  plant_recent(file);

  const LiveRuntimeContext context = load();
  ASSERT_EQ(context.stored_recent.entries.size(), 3u);
  EXPECT_EQ(context.stored_recent.entries[0].text, "just in time");
  // A blank stored text stays in the stored list but gives no buffer record.
  EXPECT_EQ(context.stored_recent.entries[1].text, "   ");
  ASSERT_EQ(context.recent.records().size(), 2u);
  EXPECT_EQ(context.recent.records()[0].text, "just in time");
  EXPECT_EQ(context.recent.records()[1].text, "from the future");
}

TEST_F(RuntimeContextTest, ThirtyStoredRecordsLoadAsTheNewestTwentyFour) {
  StoredRecentContext file;
  for (int i = 0; i < 30; ++i) file.entries.push_back(stored("note " + std::to_string(i), kNow - 30 + i));
  plant_recent(file);
  const LiveRuntimeContext context = load();
  ASSERT_EQ(context.stored_recent.entries.size(), 24u);
  ASSERT_EQ(context.recent.records().size(), 24u);
  EXPECT_EQ(context.stored_recent.entries.front().text, "note 6");
  EXPECT_EQ(context.recent.records().back().text, "note 29");
}

TEST_F(RuntimeContextTest, UndecodableFileIsDeletedUndecryptableFileIsKept) {
  const std::string undecodable[] = {
      "not json",
      R"({"schema_version":2,"entries":[]})",
      R"({"schema_version":1,"entries":[{"text":"a","application_id":null}]})",  // no observed_at_ms
      R"({"schema_version":1,"schema_version":1,"entries":[]})",
      R"({"schema_version":1,"entries":[]} x)",
  };
  for (const auto& plaintext : undecodable) {
    plant_recent(plaintext, keys_);
    const LiveRuntimeContext context = load();
    EXPECT_TRUE(context.stored_recent.entries.empty()) << plaintext;
    EXPECT_FALSE(fs::exists(paths_.recent_context)) << plaintext;
  }

  // Sealed under another key: kept, and the dictation starts without recent context.
  StoredRecentContext file;
  file.entries = {stored("kept", kNow)};
  const SecretString text = encode_recent_context(file);
  plant_recent(std::string_view(text.data(), text.size()), FakeLocalKeyStore{});
  const auto before = fs::file_size(paths_.recent_context);
  const LiveRuntimeContext context = load();
  EXPECT_TRUE(context.stored_recent.entries.empty());
  EXPECT_TRUE(context.record_finals);
  ASSERT_TRUE(fs::exists(paths_.recent_context));
  EXPECT_EQ(fs::file_size(paths_.recent_context), before);
}

TEST(RecentContextCodec, ReadsBothFormsAndWritesTheCompactDocument) {
  StoredRecentContext file;
  file.entries = {StoredRecentContextRecord{"hello \"you\"", "com.apple.mail", std::nullopt, "general", 42}};
  const SecretString text = encode_recent_context(file);
  EXPECT_EQ(std::string_view(text.data(), text.size()),
            R"({"schema_version":1,"entries":[{"text":"hello \"you\"","application_id":"com.apple.mail",)"
            R"("language":null,"domain":"general","observed_at_ms":42}]})");
  EXPECT_EQ(decode_recent_context(std::string_view(text.data(), text.size())).value(), file);

  // Arrays in place of objects, unknown keys skipped, optional keys missing, trailing white space.
  auto arrays = decode_recent_context(R"([1,[["hi","com.x",null,null,7],{"observed_at_ms":8,"text":"yo","extra":1}]])"
                                      " \n");
  ASSERT_TRUE(arrays.has_value()) << error_text(arrays);
  ASSERT_EQ(arrays->entries.size(), 2u);
  EXPECT_EQ(arrays->entries[0], (StoredRecentContextRecord{"hi", "com.x", std::nullopt, std::nullopt, 7}));
  EXPECT_EQ(arrays->entries[1], (StoredRecentContextRecord{"yo", std::nullopt, std::nullopt, std::nullopt, 8}));

  const struct {
    std::string_view text;
    std::string_view message_start;
  } refused[] = {
      {R"({"schema_version":2,"entries":[]})", "unsupported recent context schema version: 2"},
      {R"({"schema_version":1})", "recent context decode failed: missing field `entries`"},
      {R"({"schema_version":1,"entries":[{"text":"a","text":"b","observed_at_ms":1}]})",
       "recent context decode failed: duplicate field `text`"},
      {"{", "recent context decode failed: "},
  };
  for (const auto& c : refused) {
    auto decoded = decode_recent_context(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind, ZuvError::Kind::State);
    EXPECT_TRUE(decoded.error().message.starts_with(c.message_start)) << decoded.error().message;
  }
}

TEST_F(RuntimeContextTest, RecordsAndPersistsFinals) {
  LiveRuntimeContext context = load();
  const FocusedApplication mail{"  com.apple.mail ", "Mail", std::nullopt};
  std::string long_text(1500, 'x');
  long_text.replace(0, 2, "\xC3\xA9");  // one two-byte character first: lengths are characters
  context.record_final("  " + long_text + "  ", mail, " en ", "   ", kNow - 5);
  context.record_final(" \t\n ", mail, "en", "general", kNow - 4);  // white space only: nothing
  context.record_final("second", FocusedApplication{}, std::nullopt, "general", kNow - 3);

  ASSERT_EQ(context.recent.records().size(), 2u);
  const auto& first = context.recent.records()[0];
  EXPECT_EQ(first.text, long_text.substr(0, 1001));  // 999 one-byte characters after the two-byte one
  EXPECT_EQ(first.application_id, "com.apple.mail");
  EXPECT_EQ(first.language, "en");
  EXPECT_EQ(first.domain, std::nullopt);
  ASSERT_EQ(context.stored_recent.entries.size(), 2u);
  EXPECT_EQ(context.stored_recent.entries[0].text, first.text);

  ASSERT_TRUE(context.persist_recent_context(keys_).has_value());
  const std::string written = recent_plaintext();
  EXPECT_NE(written.find(R"("language":"en","domain":null)"), std::string::npos);
  EXPECT_NE(written.find(R"({"text":"second","application_id":null,"language":null,"domain":"general",)"),
            std::string::npos);

  // The next dictation reads them back.
  const LiveRuntimeContext next = load();
  EXPECT_EQ(next.stored_recent, context.stored_recent);
  EXPECT_EQ(next.recent, context.recent);
}

TEST_F(RuntimeContextTest, RecordingKeepsTheNewestTwentyFour) {
  LiveRuntimeContext context = load();
  for (int i = 0; i < 30; ++i) context.record_final("final " + std::to_string(i), {}, "en", {}, kNow + i);
  ASSERT_EQ(context.recent.records().size(), 24u);
  ASSERT_EQ(context.stored_recent.entries.size(), 24u);
  EXPECT_EQ(context.recent.records().front().text, "final 6");
  EXPECT_EQ(context.stored_recent.entries.back().text, "final 29");
}

TEST_F(RuntimeContextTest, WithoutPersonalizationTouchesNoFile) {
  // The key store would fail every use: nothing may ask it.
  keys_.backend().fail_lookups(-25308);
  LiveRuntimeContext context = LiveRuntimeContext::without_personalization(paths_);
  EXPECT_FALSE(context.record_finals);
  EXPECT_EQ(context.graph, context_graph::ContextGraph{});
  EXPECT_EQ(context.stored_recent, StoredRecentContext{});
  EXPECT_EQ(context.recent_context_path, paths_.recent_context);
  context.record_final("secret words", FocusedApplication{"com.x", {}, {}}, "en", {}, kNow);
  EXPECT_TRUE(context.recent.records().empty());
  EXPECT_TRUE(context.stored_recent.entries.empty());
  EXPECT_TRUE(context.persist_recent_context(keys_).has_value());
  EXPECT_FALSE(fs::exists(paths_.recent_context));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RuntimeContextTest, AFailedSaveKeepsThePreviousFile) {
  LiveRuntimeContext context = load();
  context.record_final("first", {}, "en", {}, kNow);
  ASSERT_TRUE(context.persist_recent_context(keys_).has_value());
  const std::string before = recent_plaintext();
  context.record_final("second", {}, "en", {}, kNow + 1);
  keys_.backend().fail_lookups(-25308);
  auto saved = context.persist_recent_context(keys_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ZuvError::Kind::Platform);
  keys_.backend().fail_lookups(std::nullopt);
  EXPECT_EQ(recent_plaintext(), before);
}

}  // namespace
}  // namespace zuv
