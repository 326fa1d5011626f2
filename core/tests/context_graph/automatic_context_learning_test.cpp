#include "zuv/context_graph/automatic_context_learning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"

namespace zuv::automatic_context_learning {
namespace {

using context_graph::Evidence;
using context_graph::Provenance;
using context_graph::SourceKind;
using testing::add;
using testing::entity;
using testing::kDay;
using testing::kNow;
using testing::record;


template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

Evidence evidence(std::string source, std::uint64_t time = kNow - kDay,
                  std::optional<std::uint64_t> expires = std::nullopt) {
  return Evidence{700, time, time, expires, std::nullopt, {Provenance{SourceKind::Dictation, std::move(source), {}}}};
}
Evidence automatic() { return evidence("automatic-context-learning"); }
Evidence user() { return evidence("user-entry"); }

CandidateTarget alias(EntityType type, std::string name, std::string other) {
  return {CandidateAlias{type, std::move(name), std::move(other)}};
}
CandidateTarget relation(std::string from, std::string predicate, std::string to) {
  return {CandidateRelation{EntityType::Person, std::move(from), std::move(predicate), EntityType::Company,
                            std::move(to)}};
}

// ---- identity -------------------------------------------------------------------------------

TEST(AutomaticLearningIdentityTest, NormalizedNamesTrimPunctuationAroundWordsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Blue Harbor Inc.", "blue harbor inc"},
      {"  «Blue\u00A0Harbor,»  INC ", "blue harbor inc"},
      {"AT&T", "at&t"},
      {"&Co", "&co"},
      {"O'Neil-Smith", "o'neil-smith"},  // inner punctuation stays
      {"ÉCOLE 42", "école 42"},
      {"... -- !!", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_name(text), expected) << text;
}

TEST(AutomaticLearningIdentityTest, SpellingsOfOneNameShareAnIdAndTypesDoNot) {
  // Vectors from Python's hashlib over the identity texts
  // "entity|company|blue harbor inc" and
  // "relation|person|ada lovelace|works_at|company|blue harbor inc".
  const std::string company = "auto-b818bc89e3185d1c18f171cb";
  for (const char* spelling : {"Blue Harbor Inc.", "blue harbor inc", " BLUE  harbor,  inc!"}) {
    EXPECT_EQ(candidate_id(entity(EntityType::Company, spelling)).value(), company) << spelling;
  }
  EXPECT_NE(candidate_id(entity(EntityType::Product, "Blue Harbor Inc.")).value(), company);
  EXPECT_EQ(candidate_id(relation("Ada Lovelace", "works_at", "Blue Harbor Inc.")).value(),
            "auto-3ff91f589eb1c2408b50adf7");

  const ZuvError empty = ZuvError::invalid_input("automatic learning candidate identity is empty");
  for (const CandidateTarget& target : {entity(EntityType::Person, "?!"), alias(EntityType::Person, "Ada", "..."),
                                        relation("Ada", "", "Blue Harbor")}) {
    EXPECT_EQ(error_of(candidate_id(target)), empty) << target.display_label();
  }
}

TEST(AutomaticLearningIdentityTest, LabelsAndSurfaceScores) {
  struct Case {
    CandidateTarget target;
    std::string label;
    std::size_t upper;
  };
  const Case cases[] = {
      {entity(EntityType::Company, "Blue Harbor"), "company:Blue Harbor", 2},
      {entity(EntityType::Term, "kubectl"), "term:kubectl", 0},
      {alias(EntityType::Person, "Élodie Durand", "ÉD"), "Élodie Durand aka ÉD", 4},
      {relation("Ada", "works_at", "ACME"), "Ada works_at ACME", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.target.display_label(), c.label);
    EXPECT_EQ(c.target.surface_score(), c.upper) << c.label;
  }
}

// ---- scores, pruning and rows ---------------------------------------------------------------

TEST(AutomaticLearningScoreTest, GrowsWithObservationsAndHalvesEveryThirtyDays) {
  struct Case {
    const char* what;
    CandidateRecord record;
    std::uint64_t now;
    std::uint16_t score;
  };
  const std::uint64_t seen = kNow;
  const Case cases[] = {
      {"person once", record(entity(EntityType::Person, "Ada"), 620, 1, seen), kNow, 620},
      {"person twice", record(entity(EntityType::Person, "Ada"), 620, 2, seen), kNow, 790},
      {"person three times", record(entity(EntityType::Person, "Ada"), 620, 3, seen), kNow, 950},
      {"capped at 950", record(entity(EntityType::Person, "Ada"), 620, 9, seen), kNow, 950},
      {"term four times", record(entity(EntityType::Term, "kubectl"), 250, 4, seen), kNow, 730},
      {"alias twice", record(alias(EntityType::Person, "Ada", "AL"), 650, 2, seen), kNow, 830},
      {"relation twice", record(relation("Ada", "works_at", "ACME"), 640, 2, seen), kNow, 820},
      {"no observations count as one", record(entity(EntityType::Person, "Ada"), 620, 0, seen), kNow, 620},
      {"saturating counts", record(entity(EntityType::Person, "Ada"), 1000, 4'294'967'295u, seen), kNow, 950},
      {"seen in the future", record(entity(EntityType::Person, "Ada"), 620, 1, kNow + kDay), kNow, 620},
      {"15 days: a quarter gone", record(entity(EntityType::Person, "Ada"), 620, 1, seen), kNow + 15 * kDay, 465},
      {"30 days: halved", record(entity(EntityType::Person, "Ada"), 620, 1, seen), kNow + 30 * kDay, 310},
      {"45 days", record(entity(EntityType::Person, "Ada"), 620, 1, seen), kNow + 45 * kDay, 233},
      {"60 days: a quarter", record(entity(EntityType::Person, "Ada"), 620, 1, seen), kNow + 60 * kDay, 155},
      {"480 days: nothing", record(entity(EntityType::Person, "Ada"), 950, 1, seen), kNow + 480 * kDay, 0},
      {"confirmed whatever its age", record(entity(EntityType::Person, "Ada"), 10, 1, seen, true),
       kNow + 5000 * kDay, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(candidate_score(c.record, c.now), c.score) << c.what;
}

TEST(AutomaticLearningStateTest, PruneDropsWhatWasNotSeenForMoreThanNinetyDays) {
  AutomaticContextLearningState state;
  add(state, record(entity(EntityType::Person, "Exactly Ninety"), 500, 1, kNow - 90 * kDay));
  add(state, record(entity(EntityType::Person, "One Ms Older"), 500, 1, kNow - 90 * kDay - 1));
  add(state, record(entity(EntityType::Person, "Confirmed Older"), 500, 1, kNow - 400 * kDay, true));
  EXPECT_TRUE(state.prune(kNow));
  std::vector<std::string> kept;
  for (const auto& [id, r] : state.candidates) kept.push_back(r.target.display_label());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"person:Confirmed Older", "person:Exactly Ninety"}));
  EXPECT_FALSE(state.prune(kNow)) << "nothing more to drop";
}

TEST(AutomaticLearningStateTest, PruneKeepsThe512BestAndDropsTheGreatestIdOnATie) {
  AutomaticContextLearningState state;
  for (int i = 0; i < 513; ++i) add(state, record(entity(EntityType::Person, "Person " + std::to_string(i)), 400, 1, kNow));
  const std::string greatest = state.candidates.rbegin()->first;
  EXPECT_TRUE(state.prune(kNow));
  EXPECT_EQ(state.candidates.size(), 512u);
  EXPECT_FALSE(state.candidates.contains(greatest));

  // A weaker candidate goes before any id order counts; a confirmed one is never ranked out.
  const CandidateRecord weak = record(entity(EntityType::Person, "Weak"), 100, 1, kNow);
  const CandidateRecord confirmed = record(entity(EntityType::Person, "Confirmed"), 0, 1, kNow - 80 * kDay, true);
  add(state, weak);
  add(state, confirmed);
  EXPECT_TRUE(state.prune(kNow));
  EXPECT_EQ(state.candidates.size(), 512u);
  EXPECT_FALSE(state.candidates.contains(weak.id));
  EXPECT_TRUE(state.candidates.contains(confirmed.id));
}

TEST(AutomaticLearningStateTest, RowsAreOrderedConfirmedScoreObservationsLastSeenLabel) {
  AutomaticContextLearningState state;
  CandidateRecord term = record(entity(EntityType::Term, "kubectl"), 250, 4, kNow);  // 730
  term.first_seen_ms = kNow - 3 * kDay;
  term.applications = {"com.zed", "com.apple.mail"};
  add(state, term);
  add(state, record(entity(EntityType::Person, "Confirmed Low"), 1, 1, kNow, true));      // 1000
  add(state, record(alias(EntityType::Person, "Ada", "AL"), 730, 1, kNow));               // 730, 1 obs
  add(state, record(entity(EntityType::Person, "Older Same"), 730, 1, kNow - 1));          // 730, seen earlier
  add(state, record(entity(EntityType::Company, "Zeta"), 900, 1, kNow));                   // 900
  add(state, record(entity(EntityType::Company, "Beta"), 900, 1, kNow));                   // 900, label first
  add(state, record(relation("Ada", "works_at", "Beta"), 730, 1, kNow - 10));              // 730, seen earliest

  std::vector<std::string> labels;
  for (const auto& row : candidates(state, kNow)) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"person:Confirmed Low", "company:Beta", "company:Zeta", "term:kubectl",
                                              "Ada aka AL", "person:Older Same", "Ada works_at Beta"}));

  const auto rows = candidates(state, kNow);
  const AutomaticLearningCandidateView expected{term.id, "term", "term:kubectl", {"com.apple.mail", "com.zed"},
                                                kNow - 3 * kDay, kNow, 4, 730, false};
  EXPECT_EQ(rows[3], expected);
  EXPECT_EQ(rows[4].kind, "alias");
  EXPECT_EQ(rows[6].kind, "relation");
  EXPECT_EQ(rows[1].kind, "entity");
}

// ---- the graph ------------------------------------------------------------------------------

class AutomaticLearningGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harbor_ = graph_.upsert_entity(EntityType::Company, "Blue Harbor", user()).value();
    // Known as "BH" only inside one application.
    ASSERT_TRUE(graph_.add_alias(harbor_, "BH", "com.slack", user()));
    ada_ = graph_.upsert_entity(EntityType::Person, "Ada Lovelace", automatic()).value();
  }

  context_graph::ContextGraph graph_;
  std::string harbor_;
  std::string ada_;
};

TEST_F(AutomaticLearningGraphTest, NameMatchingFindsLiveEntitiesByNameOrGlobalAlias) {
  ASSERT_TRUE(graph_.add_alias(ada_, "Countess", std::nullopt, user()));
  const auto ids = [&](std::string_view name, std::uint64_t now = kNow) {
    std::vector<std::string> out;
    for (const auto* e : exact_entities_by_name(graph_, normalize_name(name), now)) out.push_back(e->id);
    return out;
  };
  EXPECT_EQ(ids("blue harbor!"), std::vector<std::string>{harbor_});
  EXPECT_EQ(ids("the countess"), std::vector<std::string>{});
  EXPECT_EQ(ids("COUNTESS"), std::vector<std::string>{ada_});
  EXPECT_EQ(ids("bh"), std::vector<std::string>{}) << "an application alias is no name of the entity here";

  EXPECT_EQ(unique_entity_id(graph_, EntityType::Person, "Countess", kNow), ada_);
  EXPECT_EQ(unique_entity_id(graph_, EntityType::Company, "Countess", kNow), std::nullopt);

  // An entity whose evidence expired is still live while one of its aliases is not.
  context_graph::Entity expiring = graph_.entities.at(ada_);
  expiring.evidence.expires_at_ms = kNow;
  EXPECT_TRUE(entity_is_live(expiring, kNow));
  for (auto& [key, a] : expiring.aliases) a.evidence.expires_at_ms = kNow;
  EXPECT_FALSE(entity_is_live(expiring, kNow));
  EXPECT_TRUE(entity_is_live(expiring, kNow - 1));
}

TEST_F(AutomaticLearningGraphTest, AllowedRefusesApplicationOnlyNamesAndFencedRecords) {
  const CandidateTarget bh = entity(EntityType::Company, "BH");
  EXPECT_FALSE(bh.allowed(graph_, kNow)) << "known only as an application alias";
  EXPECT_FALSE(relation("Ada Lovelace", "works_at", "BH.").allowed(graph_, kNow));

  // Once a global alias (or a live entity) carries the name it is allowed again.
  ASSERT_TRUE(graph_.add_alias(harbor_, "BH", std::nullopt, user()));
  EXPECT_TRUE(bh.allowed(graph_, kNow));

  const CandidateTarget works = relation("Ada Lovelace", "works_at", "Blue Harbor");
  EXPECT_TRUE(works.allowed(graph_, kNow));
  // Suppressing the relation, or deleting one of its ends, refuses it.
  context_graph::ContextGraph suppressed = graph_;
  suppressed.deletion_fences.remove(context_graph::graph_auto_suppression_selector(works.graph_ids()[0]));
  EXPECT_FALSE(works.allowed(suppressed, kNow));
  context_graph::ContextGraph deleted = graph_;
  ASSERT_TRUE(deleted.forget_entity(harbor_));
  EXPECT_FALSE(works.allowed(deleted, kNow));
  EXPECT_FALSE(entity(EntityType::Company, "blue harbor").allowed(deleted, kNow));

  // Through a global alias the target resolves to the graph's entity, whose deletion counts too.
  ASSERT_TRUE(graph_.add_alias(harbor_, "Harbor Group", std::nullopt, user()));
  const CandidateTarget via_alias = relation("Ada Lovelace", "works_at", "Harbor Group");
  EXPECT_EQ(via_alias.resolved_graph_ids(graph_, kNow)[2], harbor_);
  EXPECT_NE(via_alias.graph_ids()[2], harbor_);
  EXPECT_TRUE(via_alias.allowed(graph_, kNow));
  graph_.deletion_fences.remove(context_graph::graph_record_selector(harbor_));
  EXPECT_FALSE(via_alias.allowed(graph_, kNow));
}

TEST_F(AutomaticLearningGraphTest, ReconcileKeepsCandidatesUntilTheGraphFencesChange) {
  AutomaticContextLearningState state;
  EXPECT_FALSE(state.reconcile_graph(graph_)) << "both without fences";
  add(state, record(entity(EntityType::Person, "Grace Hopper"), 620, 1, kNow));
  EXPECT_FALSE(state.reconcile_graph(graph_));
  EXPECT_EQ(state.candidates.size(), 1u);

  graph_.deletion_fences.remove("graph-record:anything");
  EXPECT_TRUE(state.reconcile_graph(graph_));
  EXPECT_TRUE(state.candidates.empty());
  EXPECT_EQ(state.graph_fences, graph_.deletion_fences);
  EXPECT_FALSE(state.reconcile_graph(graph_));
}

PrivacyFenceEvent graph_event(const PrivacyIndexKey& key, std::string id, std::string_view selector) {
  const auto parsed = selector_spec(PrivacyDomain::Graph, selector).value();
  return PrivacyFenceEvent{PrivacyDomain::Graph, std::move(id),
                           {selector_tag(key, PrivacyDomain::Graph, parsed.kind, parsed.body).value()}};
}

TEST_F(AutomaticLearningGraphTest, CandidatesSurviveAReloadUnderAPrivacyProjectionButNotANewPrivacyFence) {
  PrivacyIndexKey key{};
  key.fill(9);
  const std::vector<PrivacyFenceEvent> first = {
      graph_event(key, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", context_graph::graph_record_selector("ent-old"))};
  ASSERT_TRUE(graph_.deletion_fences.install_privacy(PrivacyDomain::Graph, key, first));

  AutomaticContextLearningState state;
  EXPECT_TRUE(state.reconcile_graph(graph_));
  add(state, record(entity(EntityType::Person, "Grace Hopper"), 620, 1, kNow));

  // What a transaction sees after the state went through its file: no projection, its digest.
  AutomaticContextLearningState reloaded = decode_state(encode_state(state).value().view()).value();
  EXPECT_FALSE(reloaded.graph_fences.privacy().has_value());
  EXPECT_NE(reloaded, state) << "equality counts the projection held in memory";
  const AutomaticContextLearningState loaded = reloaded;
  EXPECT_FALSE(reloaded.reconcile_graph(graph_));
  EXPECT_EQ(reloaded, loaded) << "nothing changed, so nothing would be saved";
  EXPECT_EQ(reloaded.candidates.size(), 1u);

  const std::vector<PrivacyFenceEvent> second = {
      graph_event(key, "0f8fad5b-d9cb-469f-a165-70867728950e", context_graph::graph_record_selector("ent-new"))};
  ASSERT_TRUE(graph_.deletion_fences.install_privacy(PrivacyDomain::Graph, key, second));
  EXPECT_TRUE(reloaded.reconcile_graph(graph_));
  EXPECT_TRUE(reloaded.candidates.empty());
  EXPECT_EQ(reloaded.graph_fences, graph_.deletion_fences);
}

TEST_F(AutomaticLearningGraphTest, ForgettingACandidateSuppressesItsRecordsAndDropsAllCandidates) {
  AutomaticContextLearningState state;
  const CandidateTarget ada = entity(EntityType::Person, "ada lovelace");
  add(state, record(ada, 620, 2, kNow));
  add(state, record(entity(EntityType::Person, "Grace Hopper"), 620, 1, kNow));

  const context_graph::ContextGraph before = graph_;
  const AutomaticContextLearningState state_before = state;
  EXPECT_FALSE(state.forget_candidate("auto-000000000000000000000000", graph_, kNow));
  EXPECT_EQ(graph_, before);
  EXPECT_EQ(state, state_before);

  EXPECT_TRUE(state.forget_candidate(candidate_id(ada).value(), graph_, kNow));
  EXPECT_TRUE(state.candidates.empty()) << "the other candidate goes too";
  // One fence and one revision per id: the entity id, then its resolved id (the same entity).
  EXPECT_EQ(graph_.revision, before.revision + 2);
  EXPECT_FALSE(graph_.entities.contains(ada_)) << "learned only automatically, so pruned";
  EXPECT_TRUE(graph_.entities.contains(harbor_));
  EXPECT_FALSE(graph_.automatic_allowed(ada_));
  EXPECT_FALSE(ada.allowed(graph_, kNow));
  EXPECT_EQ(state.graph_fences, graph_.deletion_fences);
}

}  // namespace
}  // namespace zuv::automatic_context_learning
