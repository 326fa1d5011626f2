#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::context_graph {
namespace {

// ---- helpers ---------------------------------------------------------------------------------

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

Evidence evidence(std::uint16_t confidence, std::uint64_t time, std::string source = "user-entry") {
  return Evidence{confidence, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::User, std::move(source), {}}}};
}

Evidence user(std::uint64_t time = 100) { return evidence(800, time); }

Fact fact(std::string id, std::string key, nlohmann::json value, FactStatus status = FactStatus::Active,
          std::optional<std::uint64_t> expires = std::nullopt) {
  Evidence e = user();
  e.expires_at_ms = expires;
  return Fact{id, std::move(key), std::move(value), std::move(e), status};
}

// One person with the given facts.
struct OneEntity {
  ContextGraph graph;
  std::string ada;

  explicit OneEntity(std::vector<Fact> facts) {
    ada = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
    for (Fact& f : facts) graph.entities.at(ada).facts.emplace(f.id, std::move(f));
  }
  FactStatus status(const std::string& fact_id) const { return graph.entities.at(ada).facts.at(fact_id).status; }
  std::string contradiction_id(std::string_view normalized_key) const {
    return stable_id("con", {std::string_view(ada), normalized_key});
  }
};

// ---- contradictions --------------------------------------------------------------------------

TEST(ContextGraphContradictionTest, DisagreeingLiveFactsBecomeOneUnresolvedRecord) {
  // Keys differ in case and spacing only; the record takes the key it was refreshed with.
  OneEntity g({fact("f-2", "Home  City", "Paris"), fact("f-1", "home city", "London")});
  const std::optional<std::string> id = g.graph.refresh_contradiction(g.ada, "Home  City", 50);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, g.contradiction_id("home city"));
  EXPECT_TRUE(id->starts_with("con-"));
  const Contradiction expected{*id, g.ada, "Home  City", {"f-1", "f-2"}, 50, 50, {}};
  EXPECT_EQ(g.graph.contradictions.at(*id), expected);
  EXPECT_EQ(g.status("f-1"), FactStatus::Conflicting);
  EXPECT_EQ(g.status("f-2"), FactStatus::Conflicting);
}

TEST(ContextGraphContradictionTest, OnlyLiveFactsWithDifferentValuesDisagree) {
  const nlohmann::json ordered_one = nlohmann::json::parse(R"({"a":1,"b":[1,2]})");
  const nlohmann::json ordered_two = nlohmann::json::parse(R"({"b":[1,2],"a":1})");
  struct Case {
    const char* name;
    std::vector<Fact> facts;
    bool disagree;
  };
  const std::vector<Case> cases = {
      {"same value", {fact("f-1", "city", "Paris"), fact("f-2", "City", "Paris")}, false},
      {"same object, members in another order", {fact("f-1", "x", ordered_one), fact("f-2", "x", ordered_two)}, false},
      {"one superseded", {fact("f-1", "city", "Paris"), fact("f-2", "city", "Rome", FactStatus::Superseded)}, false},
      {"one expires exactly now", {fact("f-1", "city", "Paris"), fact("f-2", "city", "Rome", FactStatus::Active, 50)}, false},
      {"one expires just after now", {fact("f-1", "city", "Paris"), fact("f-2", "city", "Rome", FactStatus::Active, 51)}, true},
      {"other key", {fact("f-1", "city", "Paris"), fact("f-2", "town", "Rome")}, false},
      {"a number and its text", {fact("f-1", "born", 1815), fact("f-2", "born", "1815")}, true},
      {"already conflicting facts still count", {fact("f-1", "city", "Paris", FactStatus::Conflicting), fact("f-2", "city", "Rome")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneEntity g(c.facts);
    const ContextGraph before = g.graph;
    const std::optional<std::string> id = g.graph.refresh_contradiction(g.ada, c.facts.front().key, 50);
    EXPECT_EQ(id.has_value(), c.disagree);
    if (!c.disagree) {
      EXPECT_EQ(g.graph, before) << "agreeing facts change nothing";
    }
  }
  OneEntity g({fact("f-1", "city", "Paris"), fact("f-2", "city", "Rome")});
  const ContextGraph before = g.graph;
  EXPECT_EQ(g.graph.refresh_contradiction("ent-missing", "city", 50), std::nullopt);
  EXPECT_EQ(g.graph, before);
}

TEST(ContextGraphContradictionTest, ARefreshRenewsTheRecordAndReopensAResolvedOne) {
  OneEntity g({fact("f-1", "city", "Paris"), fact("f-2", "City", "Rome")});
  const std::string id = g.graph.refresh_contradiction(g.ada, "City", 50).value();
  g.graph.contradictions.at(id).status.resolved = ContradictionStatus::Resolved{"f-1", 60};

  // A third value arrives; the record keeps its creation time and key.
  g.graph.entities.at(g.ada).facts.emplace("f-3", fact("f-3", "CITY", "Oslo"));
  ASSERT_EQ(g.graph.refresh_contradiction(g.ada, "city", 70), id);
  const Contradiction expected{id, g.ada, "City", {"f-1", "f-2", "f-3"}, 50, 70, {}};
  EXPECT_EQ(g.graph.contradictions.at(id), expected);
  EXPECT_EQ(g.status("f-3"), FactStatus::Conflicting);

  // The facts come to agree (two expire): the record and the statuses stay as they were.
  g.graph.entities.at(g.ada).facts.at("f-2").evidence.expires_at_ms = 80;
  g.graph.entities.at(g.ada).facts.at("f-3").evidence.expires_at_ms = 80;
  EXPECT_EQ(g.graph.refresh_contradiction(g.ada, "city", 90), std::nullopt);
  EXPECT_EQ(g.graph.contradictions.at(id), expected);
  EXPECT_EQ(g.status("f-2"), FactStatus::Conflicting);
}

TEST(ContextGraphContradictionTest, ARebuildKeepsRecordsAndTheSmallestKeyNamesANewOne) {
  OneEntity g({fact("f-1", "home city", "Paris"), fact("f-2", "Home City", "Rome"), fact("f-3", "born", 1815),
               fact("f-4", "email", "a@b"), fact("f-5", "email", "c@d", FactStatus::Superseded)});
  // A resolved record whose facts agree now (the loser is superseded) stays resolved.
  const std::string email = g.contradiction_id("email");
  const Contradiction resolved{email, g.ada, "email", {"f-4", "f-5"}, 10, 10, {ContradictionStatus::Resolved{"f-4", 20}}};
  g.graph.contradictions.emplace(email, resolved);

  g.graph.rebuild_contradictions(50);
  ASSERT_EQ(g.graph.contradictions.size(), 2u);
  EXPECT_EQ(g.graph.contradictions.at(email), resolved);
  const Contradiction& city = g.graph.contradictions.at(g.contradiction_id("home city"));
  EXPECT_EQ(city.key, "Home City") << "\"Home City\" sorts before \"home city\"";
  EXPECT_EQ(city.fact_ids, (std::vector<std::string>{"f-1", "f-2"}));
  EXPECT_EQ(g.status("f-3"), FactStatus::Active);
  EXPECT_EQ(g.status("f-5"), FactStatus::Superseded);
}

// ---- mentions --------------------------------------------------------------------------------

TEST(ContextGraphMergeMentionsTest, UnionSortedByTimeCutToTheNewest512) {
  // 400 local and 300 remote events, 100 of them on both sides: 600 distinct.
  std::vector<MentionEvent> local, remote;
  for (std::uint64_t t = 0; t < 400; ++t) local.push_back({"ent-a", 1000 + t * 2, std::nullopt, "dictation"});
  for (std::uint64_t t = 300; t < 400; ++t) remote.push_back({"ent-a", 1000 + t * 2, std::nullopt, "dictation"});
  for (std::uint64_t t = 0; t < 200; ++t) remote.push_back({"ent-b", 1001 + t * 2, "mail", "dictation"});
  const std::vector<MentionEvent> merged = merge_mentions(local, remote);
  ASSERT_EQ(merged.size(), kMaxMentions);
  // The 88 oldest of the 600 are gone: the local ones at 1000, 1002, … and the remote at 1001, ….
  EXPECT_EQ(merged.front().observed_at_ms, 1000u + 88);
  for (std::size_t i = 1; i < merged.size(); ++i) {
    ASSERT_LT(merged[i - 1].observed_at_ms, merged[i].observed_at_ms) << "ascending, no duplicate at " << i;
  }
  EXPECT_EQ(merged.back(), (MentionEvent{"ent-a", 1000 + 399 * 2, std::nullopt, "dictation"}));
}

TEST(ContextGraphMergeMentionsTest, EqualTimesKeepTheFullOrderAndOnlyExactCopiesCollapse) {
  const std::vector<MentionEvent> local = {
      {"ent-b", 5, std::nullopt, "s"},
      {"ent-a", 5, "mail", "s"},
      {"ent-a", 4, "mail", "z"},
  };
  const std::vector<MentionEvent> remote = {
      {"ent-a", 5, std::nullopt, "t"},
      {"ent-a", 5, "mail", "s"},  // a copy of a local one
      {"ent-a", 5, "mail", "r"},  // differs in the source only
  };
  const std::vector<MentionEvent> expected = {
      {"ent-a", 4, "mail", "z"},        {"ent-a", 5, std::nullopt, "t"}, {"ent-a", 5, "mail", "r"},
      {"ent-a", 5, "mail", "s"},        {"ent-b", 5, std::nullopt, "s"},
  };
  EXPECT_EQ(merge_mentions(local, remote), expected);
}

// ---- remote merge ----------------------------------------------------------------------------

// Two devices that learned the same person; `local` and `remote` are copies that diverge.
struct TwoDevices {
  ContextGraph local, remote;
  std::string ada;

  TwoDevices() {
    ada = local.upsert_entity(EntityType::Person, "Ada", user(100)).value();
    remote = local;
  }
};

TEST(ContextGraphMergeTest, ARemoteGraphOfAnotherSchemaChangesNothing) {
  TwoDevices d;
  d.remote.schema_version = 2;
  d.remote.deletion_fences.remove(graph_record_selector(d.ada));
  d.remote.revision = 50;
  const ContextGraph before = d.local;
  EXPECT_EQ(error_of(d.local.merge_remote(d.remote, 1000)),
            ZuvError::invalid_input("remote context graph schema is incompatible"));
  EXPECT_EQ(d.local, before);
}

TEST(ContextGraphMergeTest, DeletionsWinOnBothSidesUnlessWrittenAgainAfterTheFence) {
  // Forgotten here, unchanged over there: it stays forgotten.
  {
    TwoDevices d;
    ASSERT_TRUE(d.local.forget_entity(d.ada));
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    EXPECT_FALSE(d.local.entities.contains(d.ada));
  }
  // Written again on the other device after it received the fence: it comes back.
  {
    TwoDevices d;
    ASSERT_TRUE(d.local.forget_entity(d.ada));
    d.remote.deletion_fences.merge(d.local.deletion_fences);
    ASSERT_TRUE(d.remote.upsert_entity(EntityType::Person, "Ada", user(200)));
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    ASSERT_TRUE(d.local.entities.contains(d.ada));
    EXPECT_EQ(d.local.record_context.at(d.ada), d.remote.record_context.at(d.ada)) << "the remote stamp replaces ours";
  }
  // Forgotten over there: gone here too, with its relation and mentions.
  {
    TwoDevices d;
    const std::string engines = d.local.upsert_entity(EntityType::Company, "Engines", user()).value();
    ASSERT_TRUE(d.local.upsert_relation(d.ada, "works at", engines, user()));
    d.local.mentions.push_back({d.ada, 5, std::nullopt, "dictation"});
    d.remote = d.local;
    ASSERT_TRUE(d.remote.forget_entity(d.ada));
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    EXPECT_FALSE(d.local.entities.contains(d.ada));
    EXPECT_TRUE(d.local.entities.contains(engines));
    EXPECT_TRUE(d.local.relations.empty());
    EXPECT_TRUE(d.local.mentions.empty());
    EXPECT_EQ(d.local.deletion_fences.events(), d.remote.deletion_fences.events());
  }
}

TEST(ContextGraphMergeTest, TheRemoteGraphIsJudgedByOurVerifiedPrivacyDeletionsToo) {
  TwoDevices d;
  const std::string engines = d.remote.upsert_entity(EntityType::Company, "Engines", user()).value();
  PrivacyIndexKey key{};
  key.fill(3);
  const auto parsed = selector_spec(PrivacyDomain::Graph, graph_record_selector(engines)).value();
  const auto tag = selector_tag(key, PrivacyDomain::Graph, parsed.kind, parsed.body).value();
  const PrivacyFenceEvent event{PrivacyDomain::Graph, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", {tag}};
  ASSERT_TRUE(d.local.deletion_fences.install_privacy(PrivacyDomain::Graph, key, std::span(&event, 1)));
  const std::optional<LocalFenceProjection> projection = d.local.deletion_fences.privacy();

  ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
  EXPECT_FALSE(d.local.entities.contains(engines)) << "deleted through the privacy dataset, never stamped with it";
  EXPECT_TRUE(d.local.entities.contains(d.ada));
  EXPECT_EQ(d.local.deletion_fences.privacy(), projection) << "our projection stays installed";
}

TEST(ContextGraphMergeTest, EntitiesTakeTheRemoteNameOnATieAndMergeEvidence) {
  struct Case {
    std::uint64_t remote_seen;
    const char* expected_name;
  };
  for (const Case c : {Case{100, "ADA"}, Case{99, "Ada"}, Case{150, "ADA"}}) {
    SCOPED_TRACE(c.remote_seen);
    TwoDevices d;
    Entity& theirs = d.remote.entities.at(d.ada);
    theirs.canonical_name = "ADA";
    theirs.evidence = evidence(900, c.remote_seen, "other-device");
    theirs.evidence.first_seen_ms = 10;
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    const Entity& mine = d.local.entities.at(d.ada);
    EXPECT_EQ(mine.canonical_name, c.expected_name);
    EXPECT_EQ(mine.evidence.confidence, 900);
    EXPECT_EQ(mine.evidence.first_seen_ms, 10u);
    EXPECT_EQ(mine.evidence.last_seen_ms, std::max<std::uint64_t>(100, c.remote_seen));
    EXPECT_EQ(mine.evidence.provenance.size(), 2u);
  }
}

TEST(ContextGraphMergeTest, AliasesAndFactsMergeEvidenceAndKeepLocalValues) {
  TwoDevices d;
  ASSERT_TRUE(d.local.add_alias(d.ada, "Countess", std::nullopt, user(100)));
  d.remote = d.local;
  Entity& theirs = d.remote.entities.at(d.ada);
  theirs.aliases.at("*|countess").value = "COUNTESS";
  theirs.aliases.at("*|countess").evidence = evidence(950, 300, "other-device");
  theirs.aliases.emplace("*|lovelace", Alias{"Lovelace", std::nullopt, evidence(5000, 300, "other-device")});
  d.local.entities.at(d.ada).facts.emplace("f-1", fact("f-1", "born", 1815));
  theirs.facts.emplace("f-1", Fact{"f-1", "BORN", 1816, evidence(900, 300, "other-device"), FactStatus::Superseded});
  theirs.facts.emplace("f-2", fact("f-2", "died", 1852));
  // A faulty peer's out-of-range values on an existing entity are merged as they come.
  theirs.evidence.confidence = std::numeric_limits<std::uint16_t>::max();
  theirs.evidence.provenance.clear();
  for (int i = 0; i < 20; ++i) theirs.evidence.provenance.push_back({SourceKind::System, "peer-" + std::to_string(i), {}});

  ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
  const Entity& mine = d.local.entities.at(d.ada);
  const Alias& countess = mine.aliases.at("*|countess");
  EXPECT_EQ(countess.value, "Countess");
  EXPECT_EQ(countess.evidence.confidence, 950);
  EXPECT_EQ(countess.evidence.last_seen_ms, 300u);
  // Taken over without the evidence check, out-of-range confidence and all.
  EXPECT_EQ(mine.aliases.at("*|lovelace").evidence.confidence, 5000);
  const Fact& born = mine.facts.at("f-1");
  EXPECT_EQ(born.key, "born");
  EXPECT_EQ(born.value, 1815);
  EXPECT_EQ(born.status, FactStatus::Active);
  EXPECT_EQ(born.evidence.confidence, 900);
  EXPECT_TRUE(mine.facts.contains("f-2"));
  EXPECT_EQ(mine.evidence.confidence, std::numeric_limits<std::uint16_t>::max());
  EXPECT_EQ(mine.evidence.provenance.size(), kMaxProvenance) << "the merge stops adding sources at 16";
  // Later local learning on that entity still works.
  ASSERT_TRUE(d.local.upsert_entity(EntityType::Person, "Ada", user(2000)));
  EXPECT_EQ(d.local.entities.at(d.ada).evidence.last_seen_ms, 2000u);
}

TEST(ContextGraphMergeTest, RelationsArriveWithTheirEntitiesOrNotAtAll) {
  TwoDevices d;
  const std::string babbage = d.remote.upsert_entity(EntityType::Person, "Babbage", user()).value();
  const std::string knows = d.remote.upsert_relation(d.ada, "knows", babbage, user()).value();
  // A relation whose end is missing from the remote graph: the remote prune drops it.
  Relation dangling{"rel-dangling", d.ada, "works at", "ent-000000000000000000000000", user()};
  d.remote.relations.emplace(dangling.id, dangling);
  // A relation both devices know merges its evidence.
  const std::string engines = d.local.upsert_entity(EntityType::Company, "Engines", user()).value();
  const std::string works = d.local.upsert_relation(d.ada, "works at", engines, user(100)).value();
  d.remote.entities.emplace(engines, d.local.entities.at(engines));
  d.remote.relations.emplace(works, d.local.relations.at(works));
  d.remote.relations.at(works).evidence = evidence(990, 400, "other-device");

  ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
  EXPECT_TRUE(d.local.entities.contains(babbage));
  EXPECT_TRUE(d.local.relations.contains(knows));
  EXPECT_FALSE(d.local.relations.contains("rel-dangling"));
  EXPECT_EQ(d.local.relations.at(works).evidence.confidence, 990);
  EXPECT_EQ(d.local.relations.at(works).evidence.last_seen_ms, 400u);
}

TEST(ContextGraphMergeTest, PreferencesReplaceOnlyWhenStrictlyNewerOrStronger) {
  struct Case {
    const char* name;
    std::uint64_t remote_seen;
    std::uint16_t remote_confidence;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"full tie: ours stays", 100, 800, "warm"},
      {"same time, stronger: theirs", 100, 801, "formal"},
      {"same time, weaker: ours", 100, 799, "warm"},
      {"newer, weaker: theirs", 101, 1, "formal"},
      {"older, stronger: ours", 99, 1000, "warm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDevices d;
    ASSERT_TRUE(d.local.set_writing_preference(std::nullopt, "tone", "warm", user(100)));
    ASSERT_TRUE(d.remote.set_writing_preference(std::nullopt, "tone", "formal",
                                                evidence(c.remote_confidence, c.remote_seen, "other-device")));
    ASSERT_TRUE(d.remote.set_writing_preference(std::nullopt, "length", "short", user()));
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    const Preference* tone = d.local.preference(PreferenceKind::Writing, std::nullopt, "tone", 1000);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->value, c.expected);
    // Replaced whole, never merged.
    EXPECT_EQ(tone->evidence.provenance.size(), 1u);
    EXPECT_NE(d.local.preference(PreferenceKind::Writing, std::nullopt, "length", 1000), nullptr);
  }
}

TEST(ContextGraphMergeTest, ContradictionsAreRebuiltFromTheMergedFacts) {
  TwoDevices d;
  d.local.entities.at(d.ada).facts.emplace("f-1", fact("f-1", "city", "London"));
  d.remote.entities.at(d.ada).facts.emplace("f-2", fact("f-2", "city", "Paris"));
  // The peer's own record is not taken over.
  d.remote.contradictions.emplace("con-remote", Contradiction{"con-remote", d.ada, "x", {"f-9"}, 1, 1, {}});
  // A local resolved record on facts that still disagree is reopened.
  d.local.entities.at(d.ada).facts.emplace("f-3", fact("f-3", "born", 1815));
  d.local.entities.at(d.ada).facts.emplace("f-4", fact("f-4", "born", 1816));
  const std::string born = stable_id("con", {std::string_view(d.ada), std::string_view("born")});
  d.local.contradictions.emplace(born, Contradiction{born, d.ada, "born", {"f-3", "f-4"}, 5, 5,
                                                     {ContradictionStatus::Resolved{"f-3", 6}}});

  ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
  const std::string city = stable_id("con", {std::string_view(d.ada), std::string_view("city")});
  ASSERT_EQ(d.local.contradictions.size(), 2u);
  EXPECT_EQ(d.local.contradictions.at(city), (Contradiction{city, d.ada, "city", {"f-1", "f-2"}, 1000, 1000, {}}));
  EXPECT_EQ(d.local.contradictions.at(born), (Contradiction{born, d.ada, "born", {"f-3", "f-4"}, 5, 1000, {}}));
  EXPECT_EQ(d.local.entities.at(d.ada).facts.at("f-2").status, FactStatus::Conflicting);
}

TEST(ContextGraphMergeTest, TheRevisionEndsAboveBoth) {
  struct Case {
    std::uint64_t local, remote, expected;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const Case c : {Case{7, 12, 13}, Case{12, 7, 13}, Case{5, 5, 6}, Case{kMax, 3, kMax}, Case{3, kMax, kMax}}) {
    SCOPED_TRACE(testing::Message() << c.local << " and " << c.remote);
    TwoDevices d;
    d.local.revision = c.local;
    d.remote.revision = c.remote;
    ASSERT_TRUE(d.local.merge_remote(d.remote, 1000));
    EXPECT_EQ(d.local.revision, c.expected);
  }
}

TEST(ContextGraphMergeTest, BadRemoteEntitiesFailAfterAPartialMerge) {
  struct Case {
    const char* name;
    void (*spoil)(ContextGraph& remote, const std::string& ada);
    ZuvError expected;
  };
  const std::vector<Case> cases = {
      {"id differs from its key",
       [](ContextGraph& remote, const std::string& ada) { remote.entities.at(ada).id = "ent-other"; },
       ZuvError::invalid_input("remote context entity id is inconsistent")},
      {"type differs from ours",
       [](ContextGraph& remote, const std::string& ada) { remote.entities.at(ada).entity_type = EntityType::Place; },
       ZuvError::invalid_input("remote context entity type conflicts with local identity")},
      {"new entity without provenance",
       [](ContextGraph& remote, const std::string& ada) {
         Entity stranger = remote.entities.at(ada);
         stranger.id = "ent-zzz";
         stranger.evidence.provenance.clear();
         remote.entities.emplace(stranger.id, stranger);
         remote.entities.erase(ada);
       },
       ZuvError::invalid_input("context evidence timestamps or provenance are invalid")},
      {"new entity with confidence over 1000",
       [](ContextGraph& remote, const std::string& ada) {
         Entity stranger = remote.entities.at(ada);
         stranger.id = "ent-zzz";
         stranger.evidence.confidence = 1001;
         remote.entities.emplace(stranger.id, stranger);
       },
       ZuvError::invalid_input("context confidence must be between 0 and 1000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDevices d;
    // Merged before the bad entity is met: the fence and an entity that sorts first.
    d.remote.deletion_fences.remove(graph_record_selector("ent-unrelated"));
    // A name whose id sorts before Ada's, so that it is merged before the spoiled entity.
    std::string name;
    for (int i = 0; name.empty() || graph_entity_id(EntityType::Person, name) > d.ada; ++i) {
      name = "Babbage " + std::to_string(i);
    }
    const std::string first = d.remote.upsert_entity(EntityType::Person, name, user()).value();
    c.spoil(d.remote, d.ada);
    const std::uint64_t revision = d.local.revision;
    EXPECT_EQ(error_of(d.local.merge_remote(d.remote, 1000)), c.expected);
    EXPECT_EQ(d.local.deletion_fences.events().size(), 1u) << "fences were merged first";
    EXPECT_TRUE(d.local.entities.contains(first)) << "entities before the bad one were merged";
    EXPECT_EQ(d.local.revision, revision) << "the revision moves only on success";
  }
}

}  // namespace
}  // namespace zuv::context_graph
