#include "zuv/context_graph/graph_write.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::context_graph {
namespace {

namespace fs = std::filesystem;
using automatic_context_learning::AutomaticContextLearningState;
using automatic_context_learning::CandidateEntity;
using automatic_context_learning::CandidateRecord;
using testing::FakeLocalKeyStore;

constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

Evidence user_evidence() {
  return Evidence{800, kNow, kNow, std::nullopt, std::nullopt, {Provenance{SourceKind::User, "user-entry", {}}}};
}

CandidateRecord candidate(std::string name) {
  CandidateRecord out;
  out.target = {CandidateEntity{EntityType::Person, std::move(name)}};
  out.id = automatic_context_learning::candidate_id(out.target).value();
  out.observations = 1;
  out.strongest_signal = 620;
  out.first_seen_ms = out.last_seen_ms = kNow;
  return out;
}

PrivacyFenceEvent graph_event(const PrivacyIndexKey& key, std::string id, std::string_view selector) {
  const auto parsed = selector_spec(PrivacyDomain::Graph, selector).value();
  return PrivacyFenceEvent{PrivacyDomain::Graph, std::move(id),
                           {selector_tag(key, PrivacyDomain::Graph, parsed.kind, parsed.body).value()}};
}

class GraphWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-graph-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    graph_path_ = dir_ / "account" / "context-graph.state";
    state_path_ = automatic_learning_path(graph_path_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  template <class Change>
  auto write(Change&& change) {
    return write_graph_and_learning_state(graph_path_, keys_, std::forward<Change>(change));
  }

  fs::path dir_;
  fs::path graph_path_;
  fs::path state_path_;
  FakeLocalKeyStore keys_;
};

TEST_F(GraphWriteTest, SavesEachFileOnlyWhenItChanged) {
  const auto added = write([](ContextGraph& graph, AutomaticContextLearningState&) {
    return graph.upsert_entity(EntityType::Company, "Blue Harbor", user_evidence());
  });
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_TRUE(fs::exists(graph_path_));
  EXPECT_FALSE(fs::exists(state_path_)) << "the state did not change";
  const std::string graph_blob = read_raw(graph_path_);

  ASSERT_TRUE(write([&](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_TRUE(graph.entities.contains(*added)) << "the saved graph is what the next write loads";
    const CandidateRecord ada = candidate("Ada Lovelace");
    state.candidates.emplace(ada.id, ada);
    return {};
  }));
  EXPECT_EQ(read_raw(graph_path_), graph_blob) << "the graph did not change, so it is not rewritten";
  ASSERT_TRUE(fs::exists(state_path_));
  const std::string state_blob = read_raw(state_path_);

  ASSERT_TRUE(write([](ContextGraph&, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_EQ(state.candidates.size(), 1u);
    return {};
  }));
  EXPECT_EQ(read_raw(graph_path_), graph_blob);
  EXPECT_EQ(read_raw(state_path_), state_blob);
}

TEST_F(GraphWriteTest, FailuresSaveNothingAndReleaseTheLock) {
  const auto failed = write([](ContextGraph& graph, AutomaticContextLearningState&) -> Result<void> {
    graph.bump_revision();
    return fail(ZuvError::invalid_input("no"));
  });
  EXPECT_EQ(error_of(failed), ZuvError::invalid_input("no"));
  EXPECT_FALSE(fs::exists(graph_path_));
  EXPECT_TRUE(GraphUpdateLock::acquire(graph_path_).has_value()) << "the lock was released";

  // A state that cannot be read ends the write before the change runs; the graph stays as it was.
  const std::string corrupt = "{\"schema_version\":2,\"candidates\":{}}";
  ASSERT_TRUE(EncryptedFileStore<FakeLocalKeyStore>(state_path_, keys_)
                  .save(std::span(reinterpret_cast<const std::uint8_t*>(corrupt.data()), corrupt.size())));
  bool ran = false;
  const auto refused = write([&](ContextGraph& graph, AutomaticContextLearningState&) -> Result<void> {
    ran = true;
    graph.bump_revision();
    return {};
  });
  EXPECT_EQ(error_of(refused), ZuvError::state("automatic context learning schema is incompatible"));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(graph_path_));

  // While another writer holds the lock, the write times out before reading anything (the
  // unreadable state would otherwise be reported).
  auto held = GraphUpdateLock::acquire(graph_path_);
  ASSERT_TRUE(held.has_value());
  const auto timed_out = write([&](ContextGraph&, AutomaticContextLearningState&) -> Result<void> {
    ran = true;
    return {};
  });
  EXPECT_EQ(error_of(timed_out), ZuvError::state("timed out waiting for Context Graph update lock"));
  EXPECT_FALSE(ran);
}

TEST_F(GraphWriteTest, CandidatesOutliveAReloadUnderAPrivacyProjectionUntilANewPrivacyFence) {
  PrivacyIndexKey key{};
  key.fill(3);
  const auto install = [&](std::string event_id, std::string_view record) {
    return write([&](ContextGraph& graph, AutomaticContextLearningState&) -> Result<void> {
      const PrivacyFenceEvent event = graph_event(key, event_id, graph_record_selector(record));
      return graph.deletion_fences.install_privacy(PrivacyDomain::Graph, key, std::span(&event, 1));
    });
  };
  ASSERT_TRUE(install("6f9619ff-8b86-4d11-b42d-00c04fc964ff", "ent-old"));

  // Observing: reconcile with the graph as loaded, then gather a candidate.
  const auto observe = [&](std::string name) {
    return write([&](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<bool> {
      const bool reset = state.reconcile_graph(graph);
      const CandidateRecord record = candidate(name);
      state.candidates.insert_or_assign(record.id, record);
      return reset;
    });
  };
  EXPECT_EQ(observe("Ada Lovelace"), Result<bool>(true)) << "the first reconciliation records the fences";
  EXPECT_EQ(observe("Grace Hopper"), Result<bool>(false)) << "reloaded from the files, the state still matches";
  ASSERT_TRUE(write([](ContextGraph&, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_EQ(state.candidates.size(), 2u) << "candidates accumulate across writes";
    return {};
  }));
  const std::string state_blob = read_raw(state_path_);
  ASSERT_TRUE(write([](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_FALSE(state.reconcile_graph(graph));
    return {};
  }));
  EXPECT_EQ(read_raw(state_path_), state_blob) << "a reconciliation that changes nothing writes nothing";

  ASSERT_TRUE(install("0f8fad5b-d9cb-469f-a165-70867728950e", "ent-new"));
  ASSERT_TRUE(write([](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_TRUE(state.reconcile_graph(graph)) << "a new privacy fence drops the candidates";
    return {};
  }));
  ASSERT_TRUE(write([](ContextGraph&, AutomaticContextLearningState& state) -> Result<void> {
    EXPECT_TRUE(state.candidates.empty());
    return {};
  }));
}

}  // namespace
}  // namespace zuv::context_graph
