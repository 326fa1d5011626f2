#include "zuv/context_graph/automatic_context_population.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "candidate_fixtures.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::automatic_context_population {
namespace {

namespace fs = std::filesystem;
using automatic_context_learning::AutomaticContextLearningStore;
using automatic_context_learning::CandidateRecord;
using automatic_context_learning::testing::add;
using automatic_context_learning::testing::entity;
using automatic_context_learning::testing::kDay;
using automatic_context_learning::testing::kNow;
using automatic_context_learning::testing::record;
using context_graph::ContextGraphStore;
using context_graph::EntityType;
using context_graph::Evidence;
using context_graph::GraphUpdateLock;
using context_graph::Provenance;
using context_graph::SourceKind;
using testing::FakeLocalKeyStore;
using Populator = AutomaticContextGraphPopulator<FakeLocalKeyStore>;

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

Evidence evidence(std::string_view source, std::uint64_t seen = kNow, SourceKind kind = SourceKind::Inference) {
  return Evidence{700, seen, seen, std::nullopt, std::nullopt, {Provenance{kind, std::string(source), {}}}};
}
Evidence learned(std::uint64_t seen = kNow) { return evidence("automatic-context-learning", seen); }
Evidence from_user(std::uint64_t seen = kNow) { return evidence("user-entry", seen, SourceKind::User); }

class PopulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-population-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    graph_path_ = dir_ / "account" / "context-graph.state";
    state_path_ = context_graph::automatic_learning_path(graph_path_);
    fs::create_directories(graph_path_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_); }

  ContextGraph load_graph() const {
    auto loaded = ContextGraphStore<FakeLocalKeyStore>(graph_path_, keys_).load();
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded && *loaded ? **loaded : ContextGraph{};
  }
  AutomaticContextLearningState load_state() const {
    auto loaded = AutomaticContextLearningStore<FakeLocalKeyStore>(state_path_, keys_).load_or_default();
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? *loaded : AutomaticContextLearningState{};
  }
  void save(const ContextGraph& graph) const {
    ASSERT_TRUE(ContextGraphStore<FakeLocalKeyStore>(graph_path_, keys_).save(graph));
  }
  void save(const AutomaticContextLearningState& state) const {
    ASSERT_TRUE(AutomaticContextLearningStore<FakeLocalKeyStore>(state_path_, keys_).save(state));
  }
  // Both files' encrypted bytes: any save changes them (a fresh nonce), so equal blobs mean
  // nothing was written.
  std::pair<std::string, std::string> blobs() const { return {read_raw(graph_path_), read_raw(state_path_)}; }

  fs::path dir_;
  fs::path graph_path_;
  fs::path state_path_;
  FakeLocalKeyStore keys_;
};

// A candidate that synthesises no graph ids of the graphs below.
CandidateRecord pending(std::string name, std::uint64_t last_seen = kNow) {
  return record(entity(EntityType::Person, std::move(name)), 400, 1, last_seen);
}

// ---- The frame and listing -------------------------------------------------------------------

TEST_F(PopulationTest, ListingWithoutFilesCreatesNoneAndListingWritesOnlyAStateThatChanged) {
  auto view = Populator::list_and_persist(graph_path_, kNow, keys_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->graph, ContextGraph{});
  EXPECT_TRUE(view->candidate_views.empty());
  EXPECT_FALSE(fs::exists(graph_path_));
  EXPECT_FALSE(fs::exists(state_path_));

  ContextGraph graph;
  ASSERT_TRUE(graph.upsert_entity(EntityType::Person, "Ada Lovelace", learned()));
  save(graph);
  AutomaticContextLearningState state;
  state.reconcile_graph(graph);
  add(state, pending("Grace Hopper"));
  add(state, pending("Old Friend", kNow - 91 * kDay));  // stale at kNow: pruned by the listing
  save(state);

  const auto before = blobs();
  view = Populator::list_and_persist(graph_path_, kNow, keys_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->graph, graph);
  ASSERT_EQ(view->candidate_views.size(), 1u);
  EXPECT_EQ(view->candidate_views[0].label, "person:Grace Hopper");
  const auto after_prune = blobs();
  EXPECT_EQ(after_prune.first, before.first) << "listing never writes the graph";
  EXPECT_NE(after_prune.second, before.second) << "the pruned state is saved";
  EXPECT_EQ(load_state().candidates.size(), 1u);

  ASSERT_TRUE(Populator::list_and_persist(graph_path_, kNow, keys_));
  EXPECT_EQ(blobs(), after_prune) << "a listing that changes nothing writes nothing";
}

TEST_F(PopulationTest, TheFrameReconcilesBeforeAndAfterTheWorkAndSavesNothingOnFailure) {
  ContextGraph graph;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada Lovelace", learned()).value();
  save(graph);
  AutomaticContextLearningState state;  // never reconciled: its fences differ once the graph has one
  graph.deletion_fences.remove("graph-record:unrelated");
  save(graph);
  add(state, pending("Grace Hopper"));
  save(state);

  // Before the work: the state's fences differ from the graph's, so the work sees no candidates.
  auto seen = Populator::transaction(
      graph_path_,
      [](ContextGraph&, AutomaticContextLearningState& s) -> Result<std::size_t> { return s.candidates.size(); },
      keys_);
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_EQ(*seen, 0u);
  EXPECT_TRUE(load_state().candidates.empty());

  // After the work: a fence the work issued drops the candidates gathered before it.
  AutomaticContextLearningState reconciled = load_state();
  add(reconciled, pending("Grace Hopper"));
  save(reconciled);
  ASSERT_TRUE(Populator::forget_and_persist(graph_path_, GraphLearningTarget{GraphLearningTarget::Entity{ada}}, kNow,
                                            keys_)
                  .value());
  EXPECT_FALSE(load_graph().entities.contains(ada));
  EXPECT_TRUE(load_state().candidates.empty()) << "the forget's fence drops every pending candidate";

  // A failing work saves neither file and lets go of the lock.
  const auto before = blobs();
  const auto failed = Populator::transaction(
      graph_path_,
      [](ContextGraph& g, AutomaticContextLearningState& s) -> Result<void> {
        g.bump_revision();
        add(s, pending("Someone New"));
        return fail(ZuvError::invalid_input("refused"));
      },
      keys_);
  EXPECT_EQ(error_of(failed), ZuvError::invalid_input("refused"));
  EXPECT_EQ(blobs(), before);
  EXPECT_TRUE(GraphUpdateLock::acquire(graph_path_).has_value());
}

TEST_F(PopulationTest, AHeldLockTimesOutBeforeAnythingIsRead) {
  // An unreadable graph would be reported if the transaction read anything.
  std::ofstream(graph_path_) << "not an encrypted file";
  auto held = GraphUpdateLock::acquire(graph_path_);
  ASSERT_TRUE(held.has_value());
  const auto listed = Populator::list_and_persist(graph_path_, kNow, keys_);
  EXPECT_EQ(error_of(listed), ZuvError::state("timed out waiting for Context Graph update lock"));
  const auto observed = Populator::observe_and_persist(graph_path_, "Hello", ContextSnapshot{}, kNow, keys_);
  EXPECT_EQ(error_of(observed), ZuvError::state("timed out waiting for Context Graph update lock"));
  EXPECT_EQ(read_raw(graph_path_), "not an encrypted file");
  EXPECT_FALSE(fs::exists(state_path_));
}

// ---- Concurrency -----------------------------------------------------------------------------

// Adds one user entity per call in its own transaction.
Result<std::string> add_person(const fs::path& path, const FakeLocalKeyStore& keys, const std::string& name) {
  return Populator::transaction(
      path,
      [&](ContextGraph& graph, AutomaticContextLearningState&) {
        return graph.upsert_entity(EntityType::Person, name, from_user());
      },
      keys);
}

TEST_F(PopulationTest, ConcurrentTransactionsOfThreadsAndProcessesLoseNoChange) {
  constexpr int kPerWriter = 6;
  // The key exists before the processes fork, so every process encrypts under the same key.
  ASSERT_TRUE(keys_.load_or_create_key());

  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int status = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        if (!add_person(graph_path_, keys_, "Process" + std::to_string(p) + " Person" + std::to_string(i))) status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(3, 0);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string name = "Thread" + std::to_string(t) + " Person" + std::to_string(i);
        if (!add_person(graph_path_, keys_, name)) ++failures[t];
        // A listing between the writes: readers under the lock see whole saves only.
        if (!Populator::list_and_persist(graph_path_, kNow, keys_)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child's transaction failed";
  }
  EXPECT_EQ(failures, std::vector<int>(3, 0));

  const ContextGraph graph = load_graph();
  EXPECT_EQ(graph.entities.size(), static_cast<std::size_t>(5 * kPerWriter)) << "every writer's entities survive";
  EXPECT_EQ(graph.revision, 1u + 5 * kPerWriter) << "each transaction built on the one before";
}

// ---- Clearing, forgetting and privacy --------------------------------------------------------

TEST_F(PopulationTest, ClearingWritesBothFilesAndKeepsOnlyWhatOtherSourcesAnchor) {
  ASSERT_TRUE(Populator::clear_and_persist(graph_path_, keys_));
  EXPECT_TRUE(fs::exists(graph_path_)) << "an empty graph still gains the clear's fence";
  EXPECT_TRUE(fs::exists(state_path_));

  ContextGraph graph = load_graph();
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada Lovelace", learned()).value();
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme", learned()).value();
  ASSERT_TRUE(graph.add_alias(acme, "Acme Corporation", std::nullopt, from_user()));  // anchors Acme
  save(graph);
  AutomaticContextLearningState state = load_state();
  add(state, pending("Grace Hopper"));
  save(state);

  ASSERT_TRUE(Populator::clear_and_persist(graph_path_, keys_));
  const ContextGraph cleared = load_graph();
  EXPECT_FALSE(cleared.entities.contains(ada));
  EXPECT_TRUE(cleared.entities.contains(acme)) << "user content anchors the entity";
  EXPECT_TRUE(load_state().candidates.empty());
}

TEST_F(PopulationTest, ForgettingByTarget) {
  ContextGraph graph;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada Lovelace", learned()).value();
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme", learned()).value();
  ASSERT_TRUE(graph.add_alias(ada, "Countess", std::nullopt, learned()));
  const std::string works = graph.upsert_relation(ada, "works_at", acme, learned()).value();
  save(graph);
  const CandidateRecord grace = pending("Grace Hopper");
  // Two pending candidates under the stored graph's fences.
  const auto gather = [&] {
    AutomaticContextLearningState state;
    state.reconcile_graph(load_graph());
    add(state, grace);
    add(state, pending("Linus Pauling"));
    save(state);
  };
  gather();

  // Something that does not exist: no fence, the candidates stay, the graph file untouched.
  const auto before = blobs();
  const auto missing = Populator::forget_and_persist(
      graph_path_, GraphLearningTarget{GraphLearningTarget::Candidate{"auto-000000000000000000000000"}}, kNow, keys_);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(*missing);
  EXPECT_EQ(blobs(), before);

  using T = GraphLearningTarget;
  const std::string countess = context_graph::alias_key("Countess", std::nullopt);
  struct Case {
    const char* name;
    GraphLearningTarget target;
  };
  const std::vector<Case> cases = {
      {"alias", T{T::Alias{ada, countess}}},
      {"relation", T{T::Relation{works}}},
      {"candidate", T{T::Candidate{grace.id}}},
      {"entity", T{T::Entity{acme}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gather();
    auto forgotten = Populator::forget_and_persist(graph_path_, c.target, kNow, keys_);
    ASSERT_TRUE(forgotten.has_value()) << forgotten.error();
    EXPECT_TRUE(*forgotten);
    EXPECT_FALSE(Populator::forget_and_persist(graph_path_, c.target, kNow, keys_).value()) << "already gone";
    EXPECT_TRUE(load_state().candidates.empty()) << "the fence drops the other candidates too";
  }
  const ContextGraph after = load_graph();
  EXPECT_TRUE(after.entities.at(ada).aliases.empty());
  EXPECT_TRUE(after.relations.empty());
  EXPECT_FALSE(after.entities.contains(acme));
}

TEST_F(PopulationTest, PrivacyFencesInstallOnlyForTheGraphDataset) {
  ContextGraph graph;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada Lovelace", from_user()).value();
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme", from_user()).value();
  save(graph);
  PrivacyIndexKey key{};
  key.fill(7);
  LocalFenceProjection projection(PrivacyDomain::Graph, key);
  const auto selector = selector_spec(PrivacyDomain::Graph, context_graph::graph_record_selector(ada)).value();
  ASSERT_TRUE(projection.import(PrivacyFenceEvent{PrivacyDomain::Graph, "6f9619ff-8b86-4d11-b42d-00c04fc964ff",
                                                  {selector_tag(key, PrivacyDomain::Graph, selector.kind, selector.body).value()}}));

  PrivacyIndexKey other = key;
  other[0] = 8;
  const auto before = blobs();
  EXPECT_EQ(error_of(Populator::apply_privacy_and_persist(graph_path_, other, projection, keys_)),
            ZuvError::invalid_input("invalid privacy deletion protocol data"));
  EXPECT_EQ(error_of(Populator::apply_privacy_and_persist(graph_path_, key, LocalFenceProjection(PrivacyDomain::Learning, key),
                                                          keys_)),
            ZuvError::invalid_input("invalid privacy deletion protocol data"));
  EXPECT_EQ(blobs(), before);

  auto applied = Populator::apply_privacy_and_persist(graph_path_, key, projection, keys_);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_FALSE(applied->entities.contains(ada));
  EXPECT_TRUE(applied->entities.contains(acme));
  const ContextGraph stored = load_graph();
  EXPECT_EQ(stored, *applied);
  ASSERT_TRUE(stored.deletion_fences.privacy().has_value());
  EXPECT_EQ(*stored.deletion_fences.privacy(), projection);
}

// ---- Correction ------------------------------------------------------------------------------

class CorrectionTest : public PopulationTest {
 protected:
  // Jon Smith (learned) with an alias spelling his name, one with another name, a fact, and a
  // relation at each end.
  void SetUp() override {
    PopulationTest::SetUp();
    ContextGraph graph;
    jon_ = graph.upsert_entity(EntityType::Person, name_, learned(kNow - kDay)).value();
    acme_ = graph.upsert_entity(EntityType::Company, "Acme", from_user()).value();
    mira_ = graph.upsert_entity(EntityType::Person, "Mira Chen", from_user()).value();
    EXPECT_TRUE(graph.add_alias(jon_, "jon  smith", std::nullopt, learned()));
    EXPECT_TRUE(graph.add_alias(jon_, "Johnny", std::string("com.example.chat"), learned()));
    graph.entities.at(jon_).facts.emplace(
        "fact-role", context_graph::Fact{"fact-role", "role", "engineer", from_user(), context_graph::FactStatus::Active});
    EXPECT_TRUE(graph.upsert_relation(jon_, "works_at", acme_, learned()));
    EXPECT_TRUE(graph.upsert_relation(mira_, "manages", jon_, from_user()));
    save(graph);
  }

  std::string name_ = "Jon Smith";
  std::string jon_, acme_, mira_;
};

TEST_F(CorrectionTest, ARenameMovesAliasesFactsAndRelationsToTheNewId) {
  AutomaticContextLearningState state = load_state();
  state.reconcile_graph(load_graph());
  add(state, pending("Grace Hopper"));
  save(state);

  auto corrected = Populator::correct_entity_and_persist(graph_path_, jon_, "John Smith", kNow, keys_);
  ASSERT_TRUE(corrected.has_value()) << corrected.error();
  EXPECT_NE(*corrected, jon_);
  EXPECT_TRUE(corrected->starts_with("ent-"));
  EXPECT_EQ(*corrected, context_graph::graph_entity_id(EntityType::Person, "John Smith"));

  const ContextGraph graph = load_graph();
  EXPECT_FALSE(graph.entities.contains(jon_));
  const auto& john = graph.entities.at(*corrected);
  EXPECT_EQ(john.canonical_name, "John Smith");
  EXPECT_EQ(john.evidence.confidence, 1000);
  ASSERT_EQ(john.evidence.provenance.size(), 1u);
  EXPECT_EQ(john.evidence.provenance[0], (Provenance{SourceKind::User, "automatic-context-correction", {}}));
  EXPECT_TRUE(john.evidence.is_automatic_learning()) << "still listed and cleared as automatic";
  ASSERT_EQ(john.aliases.size(), 1u) << "the alias spelling the old name is dropped";
  EXPECT_EQ(john.aliases.begin()->second.value, "Johnny");
  EXPECT_EQ(john.aliases.begin()->second.application_id, "com.example.chat");
  EXPECT_TRUE(john.facts.contains("fact-role"));

  std::set<std::pair<std::string, std::string>> relations;
  for (const auto& [id, relation] : graph.relations) {
    EXPECT_EQ(id, context_graph::graph_relation_id(relation.from_entity_id, relation.predicate, relation.to_entity_id));
    relations.emplace(relation.from_entity_id, relation.to_entity_id);
  }
  EXPECT_EQ(relations, (std::set<std::pair<std::string, std::string>>{{*corrected, acme_}, {mira_, *corrected}}));
  EXPECT_TRUE(load_state().candidates.empty()) << "the correction's fence drops pending candidates";
}

TEST_F(CorrectionTest, ACaseOrSpacingChangeKeepsTheIdAndEveryAlias) {
  ContextGraph graph;
  const std::string john = graph.upsert_entity(EntityType::Person, "john smith", learned()).value();
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme", from_user()).value();
  ASSERT_TRUE(graph.add_alias(john, "John Smith", std::nullopt, learned()));
  const std::string works = graph.upsert_relation(john, "works_at", acme, learned()).value();
  save(graph);

  auto corrected = Populator::correct_entity_and_persist(graph_path_, john, "John  Smith", kNow, keys_);
  ASSERT_TRUE(corrected.has_value()) << corrected.error();
  EXPECT_EQ(*corrected, john);
  const ContextGraph after = load_graph();
  ASSERT_TRUE(after.entities.contains(john)) << "the stamp lets the re-created entity survive its own fence";
  EXPECT_EQ(after.entities.at(john).canonical_name, "John Smith");
  ASSERT_EQ(after.entities.at(john).aliases.size(), 1u) << "an alias of the unchanged name is carried over";
  EXPECT_EQ(after.entities.at(john).aliases.begin()->second.value, "John Smith");
  EXPECT_TRUE(after.relations.contains(works)) << "re-created under the same id";
}

TEST_F(CorrectionTest, ANameOfAnotherEntityMergesIntoIt) {
  auto corrected = Populator::correct_entity_and_persist(graph_path_, jon_, "mira  chen", kNow, keys_);
  ASSERT_TRUE(corrected.has_value()) << corrected.error();
  EXPECT_EQ(*corrected, mira_);
  const ContextGraph graph = load_graph();
  EXPECT_EQ(graph.entities.at(mira_).canonical_name, "mira chen") << "the correction is newer than Mira's evidence";
  EXPECT_TRUE(graph.entities.at(mira_).facts.contains("fact-role"));
}

TEST_F(CorrectionTest, FailuresLeaveBothFilesAsTheyWere) {
  ContextGraph graph = load_graph();
  // Another device's records, which no correction may carry: evidence out of range, and an
  // alias with an overlong application id.
  ContextGraph bad_relation = graph;
  bad_relation.relations.begin()->second.evidence.confidence = 1001;
  graph.entities.at(jon_).aliases.emplace(
      "long", context_graph::Alias{"Jonny", std::string(257, 'a'), learned()});

  struct Case {
    const char* name;
    ContextGraph stored;
    std::string id;
    ZuvError error;
  };
  const std::vector<Case> cases = {
      {"unknown id", graph, "ent-000000000000000000000000", ZuvError::invalid_input("unknown graph entity")},
      {"long application id", graph, jon_, ZuvError::invalid_input("context application id is empty or too large")},
      {"relation evidence out of range", bad_relation, jon_,
       ZuvError::invalid_input("context confidence must be between 0 and 1000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.stored);
    const auto before = blobs();
    EXPECT_EQ(error_of(Populator::correct_entity_and_persist(graph_path_, c.id, "John Smith", kNow, keys_)), c.error);
    EXPECT_EQ(blobs(), before);
  }
}

// ---- Observation -----------------------------------------------------------------------------

TEST(TextTokensTest, SplitsAtEverythingButLettersAndDigits) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"Acme-Corp's 2nd office", {"acme", "corp", "s", "2nd", "office"}},
      {"  Hello,   WORLD  ", {"hello", "world"}},
      {"naïve café", {"naïve", "café"}},
      {"Meeting with Ana-Lucía tomorrow", {"meeting", "with", "ana", "lucía", "tomorrow"}},
      {"ΣΊΣΥΦΟΣ", {"σίσυφος"}},
      {"— 42 —", {"42"}},
      {"!?, …", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_tokens(c.text), c.tokens) << c.text;
}

TEST(MentionedEntitiesTest, WholeWordRunsOfNamesAndUsableAliases) {
  ContextGraph graph;
  const auto person = [&](std::string name, Evidence ev = learned()) {
    return graph.upsert_entity(EntityType::Person, std::move(name), std::move(ev)).value();
  };
  const std::string lucia = person("Ana Lucía");
  const std::string maria = person("Ana Maria");
  const std::string ana = person("Ana");
  Evidence expiring = learned();
  expiring.expires_at_ms = kNow;
  const std::string expired = person("Bo Expired", expiring);
  const std::string kim = person("Kim Park");
  ASSERT_TRUE(graph.add_alias(kim, "KP", std::string("com.example.mail"), learned()));
  const std::string lee = person("Lee Roy");
  Evidence stale_alias = learned();
  stale_alias.expires_at_ms = kNow - 1;
  ASSERT_TRUE(graph.add_alias(lee, "Boss", std::nullopt, stale_alias));

  struct Case {
    std::string_view text;
    std::optional<std::string> application;
    std::vector<std::string> mentioned;
  };
  const std::vector<Case> cases = {
      {"Meeting with Ana-Lucía tomorrow", std::nullopt, {lucia, ana}},
      {"Anastasia called", std::nullopt, {}},
      {"Lucía, Ana and Maria", std::nullopt, {ana}},
      {"Ana said hi", std::nullopt, {ana}},
      {"Bo Expired is here", std::nullopt, {}},
      {"ask KP", std::string("com.example.mail"), {kim}},
      {"ask KP", std::string("com.example.chat"), {}},
      {"ask KP", std::nullopt, {}},
      {"ask the Boss", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.mentioned;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mentioned_entities(graph, c.text, c.application, kNow), expected) << c.text;
  }
}

TEST_F(PopulationTest, AnObservationWithoutMentionsOrPromotionsWritesOnlyTheState) {
  ContextGraph graph;
  ASSERT_TRUE(graph.upsert_entity(EntityType::Person, "Ada Lovelace", from_user()));
  save(graph);
  const std::string graph_blob = read_raw(graph_path_);

  auto outcome = Populator::observe_and_persist(graph_path_, "nothing to see here", ContextSnapshot{}, kNow, keys_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, AutomaticLearningOutcome{});
  EXPECT_EQ(read_raw(graph_path_), graph_blob);
  ASSERT_TRUE(fs::exists(state_path_)) << "the state is saved on every observation";

  const std::string state_blob = read_raw(state_path_);
  ASSERT_TRUE(Populator::observe_and_persist(graph_path_, "still nothing", ContextSnapshot{}, kNow, keys_));
  EXPECT_NE(read_raw(state_path_), state_blob);
  EXPECT_EQ(read_raw(graph_path_), graph_blob);

  EXPECT_EQ(error_of(Populator::observe_and_persist(graph_path_, "Ada Lovelace", ContextSnapshot{}, 0, keys_)),
            ZuvError::invalid_input("automatic context learning requires a non-zero observation time"));
  EXPECT_EQ(read_raw(graph_path_), graph_blob);
}

TEST_F(PopulationTest, AMentionRecordsTheEventRaisesLastSeenAndKeepsTheNewest512) {
  ContextGraph graph;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada Lovelace", from_user(kNow - kDay)).value();
  for (std::uint64_t i = 0; i < context_graph::kMaxMentions; ++i) {
    graph.mentions.push_back(context_graph::MentionEvent{ada, kNow - kDay + i, std::nullopt, "live-dictation"});
  }
  save(graph);
  const std::uint64_t revision = graph.revision;

  ContextSnapshot context;
  context.application_id = "  com.example.mail  ";
  auto outcome = Populator::observe_and_persist(graph_path_, "Send it to ada lovelace today", context, kNow, keys_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();

  const ContextGraph stored = load_graph();
  ASSERT_EQ(stored.mentions.size(), context_graph::kMaxMentions);
  EXPECT_EQ(stored.mentions.front().observed_at_ms, kNow - kDay + 1) << "the oldest event is gone";
  EXPECT_EQ(stored.mentions.back(),
            (context_graph::MentionEvent{ada, kNow, std::string("com.example.mail"), "live-dictation"}));
  EXPECT_EQ(stored.entities.at(ada).evidence.last_seen_ms, kNow);
  EXPECT_EQ(stored.entities.at(ada).evidence.first_seen_ms, kNow - kDay);
  EXPECT_EQ(stored.revision, revision + 1);

  // An application id that cannot be cleaned fails the observation of a mention; nothing saved.
  const auto before = blobs();
  context.application_id = std::string(257, 'x');
  EXPECT_EQ(error_of(Populator::observe_and_persist(graph_path_, "Ada Lovelace", context, kNow + 1, keys_)),
            ZuvError::invalid_input("context application id is empty or too large"));
  EXPECT_EQ(blobs(), before);
}

TEST_F(PopulationTest, RepeatedDictationsPromoteACandidateAndCountIt) {
  ContextSnapshot context;
  context.application_id = "com.example.mail";
  AutomaticLearningOutcome last;
  std::uint64_t observed = 0;
  for (int i = 0; i < 3; ++i) {
    auto outcome =
        Populator::observe_and_persist(graph_path_, "Email Priya Raman about the launch", context, kNow + i, keys_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    observed += outcome->observations_recorded;
    last = *outcome;
  }
  EXPECT_GT(observed, 0u);
  EXPECT_EQ(last.entities_promoted, 1u) << "the third sighting of the addressee promotes it";
  EXPECT_EQ(last.candidates_pending, load_state().candidates.size());
  const ContextGraph graph = load_graph();
  const std::string priya = context_graph::graph_entity_id(EntityType::Person, "Priya Raman");
  ASSERT_TRUE(graph.entities.contains(priya));
  ASSERT_FALSE(graph.mentions.empty()) << "the promoted entity is mentioned by the same dictation";
  EXPECT_EQ(graph.mentions.back().entity_id, priya);
}

}  // namespace
}  // namespace zuv::automatic_context_population
