#include "zuv/personal_learning/graph_projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zuv::personal_learning {
namespace {

using context_graph::ContextGraph;
using context_graph::EntityType;
using context_graph::Evidence;
using context_graph::PreferenceKind;
using context_graph::Provenance;
using context_graph::SourceKind;

constexpr std::uint64_t kT0 = 1'700'000'000'000;
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kNow = kT0 + kDayMs;

LearningKey key_of(LearningKind kind, std::string subject, std::optional<std::string> application = std::nullopt) {
  return LearningKey{kind, LearningScope{std::move(application)}, std::move(subject), std::nullopt};
}

LearnedMemoryRecord record_of(LearnedValue value, std::uint32_t confirmations = 3, std::uint32_t contradictions = 0,
                              std::uint64_t confirmed = kT0, std::uint64_t half_life = kLongHalfLifeMs) {
  return LearnedMemoryRecord{std::move(value), confirmations, contradictions, confirmed, confirmed, confirmed,
                             half_life,        {},            {}};
}

PersonalLearningMemory memory_of(std::vector<std::pair<LearningKey, LearnedMemoryRecord>> entries) {
  PersonalLearningMemory::Records records;
  for (auto& [key, record] : entries) records.insert_or_assign(std::move(key), std::move(record));
  return PersonalLearningMemory(std::move(records), DeletionFences());
}

Evidence evidence_from(std::string_view source_id, std::uint64_t time = kT0, SourceKind kind = SourceKind::User) {
  return Evidence::create(900, time, Provenance::create(kind, source_id).value()).value();
}

// A learning source id that no record of these tests has.
const std::string kGoneSource = "personal-learning:terminology:" + std::string(64, '0');
constexpr std::string_view kUserSource = "settings-editor";

std::string id_of(const LearningKey& key, const LearnedMemoryRecord& record) {
  return learning_source_id(key, record).value();
}

std::vector<std::string> source_ids(const Evidence& evidence) {
  std::vector<std::string> ids;
  for (const Provenance& provenance : evidence.provenance) ids.push_back(provenance.source_id);
  return ids;
}

TEST(LearningProjection, SourceIdIsTheDigestOfKeyAndValue) {
  // Digests computed apart from this code: sha256sum over the texts in the comments.
  // [{"kind":"terminology","scope":{"scope":"global"},"subject":"teh","entity_type":null},{"type":"text","value":"The"}]
  const LearningKey terminology = key_of(LearningKind::Terminology, "teh");
  EXPECT_EQ(learning_source_id(terminology, record_of(LearnedValue::text("The"))),
            Result<std::string>("personal-learning:terminology:"
                                "22a4ae2614b95132c9b04e0dc313396fe4f439518f44632b50f9cfa507fe0705"));
  // [{"kind":"alias","scope":{"scope":"application","application_id":"com.apple.mail"},"subject":"bob",
  //   "entity_type":null},{"type":"entity","entity_type":"person","canonical_name":"Robert Smith"}]
  const LearningKey alias = key_of(LearningKind::Alias, "bob", "com.apple.mail");
  EXPECT_EQ(learning_source_id(alias, record_of(LearnedValue::entity(EntityType::Person, "Robert Smith"), 1, 7, 5)),
            Result<std::string>("personal-learning:alias:"
                                "77cb614f79e246d9cc35b8886d4e32d04070e0dcb7057b85d4da6758566ce06a"));
  // Only the key and the value count: a takeover changes the id, counters do not.
  EXPECT_NE(id_of(terminology, record_of(LearnedValue::text("the"))),
            id_of(terminology, record_of(LearnedValue::text("The"))));
}

TEST(LearningProjection, EvidenceTable) {
  struct Case {
    std::uint32_t confirmations;
    std::uint32_t contradictions;
    std::uint64_t half_life;
    std::uint16_t confidence;
    std::uint64_t expires_after;
  };
  const Case cases[] = {
      {3, 0, kLongHalfLifeMs, 1000, 25'228'800'000},   // 0.8 half-lives: 292 days
      {3, 0, kShortHalfLifeMs, 1000, 12'441'600'000},  // 144 days
      {3, 1, kLongHalfLifeMs, 750, 12'614'400'000},
      {3, 2, kLongHalfLifeMs, 600, 1},                 // at the threshold: the smallest extension
      {1, 1, kLongHalfLifeMs, 500, 0},                 // below it: expires at the last confirmation
      {3, 0, 0, 1000, 1},                              // no half-life
      // The product saturates before the division, as in the activity rule: such a record is
      // not active, and its evidence expires at once.
      {0xFFFF'FFFF, 0, kLongHalfLifeMs, 1, 0},
  };
  for (const Case& c : cases) {
    auto evidence = graph_evidence(key_of(LearningKind::Entity, "x"),
                                   record_of(LearnedValue::entity(EntityType::Person, "X"), c.confirmations,
                                             c.contradictions, kT0, c.half_life));
    ASSERT_TRUE(evidence) << c.confirmations << "/" << c.contradictions;
    EXPECT_EQ(evidence->confidence, c.confidence) << c.confirmations << "/" << c.contradictions;
    EXPECT_EQ(evidence->first_seen_ms, kT0);
    EXPECT_EQ(evidence->last_seen_ms, kT0);
    EXPECT_EQ(evidence->expires_at_ms, kT0 + c.expires_after) << c.confirmations << "/" << c.contradictions;
    EXPECT_EQ(evidence->half_life_ms, c.half_life == 0 ? std::nullopt : std::optional(c.half_life));
  }
  // A time near the end of the clock saturates instead of wrapping.
  auto late = graph_evidence(key_of(LearningKind::Entity, "x"),
                             record_of(LearnedValue::entity(EntityType::Person, "X"), 3, 0, ~std::uint64_t{0} - 5));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->expires_at_ms, ~std::uint64_t{0});

  // The provenance: kind user, the source id, located in the key's application.
  const LearningKey scoped = key_of(LearningKind::Alias, "bob", "com.apple.mail");
  const LearnedMemoryRecord record = record_of(LearnedValue::entity(EntityType::Person, "Robert"));
  const auto evidence = graph_evidence(scoped, record).value();
  ASSERT_EQ(evidence.provenance.size(), 1u);
  EXPECT_EQ(evidence.provenance[0], (Provenance{SourceKind::User, id_of(scoped, record), "com.apple.mail"}));
}

TEST(LearningProjection, TerminologyBecomesATermWithItsSubjectAsAlias) {
  const LearningKey teh = key_of(LearningKind::Terminology, "teh");
  const LearningKey the = key_of(LearningKind::Terminology, "the");
  const LearnedMemoryRecord record = record_of(LearnedValue::text("The"));

  ContextGraph graph;
  EXPECT_EQ(memory_of({{teh, record}}).apply_to_context_graph(graph, kNow), Result<std::uint64_t>(1));
  const std::string id = context_graph::graph_entity_id(EntityType::Term, "The");
  ASSERT_EQ(graph.entities.size(), 1u);
  const context_graph::Entity& entity = graph.entities.at(id);
  EXPECT_EQ(entity.canonical_name, "The");
  EXPECT_EQ(source_ids(entity.evidence), std::vector{id_of(teh, record)});
  ASSERT_EQ(entity.aliases.size(), 1u);
  const context_graph::Alias& alias = entity.aliases.begin()->second;
  EXPECT_EQ(alias.value, "teh");
  EXPECT_EQ(alias.application_id, std::nullopt);
  EXPECT_EQ(alias.evidence, graph_evidence(teh, record).value());

  // A subject equal to the text once normalised gives no alias.
  ContextGraph plain;
  EXPECT_EQ(memory_of({{the, record}}).apply_to_context_graph(plain, kNow), Result<std::uint64_t>(1));
  ASSERT_EQ(plain.entities.size(), 1u);
  EXPECT_TRUE(plain.entities.at(id).aliases.empty());

  // An application-scoped alias record: the alias is scoped, the entity is not.
  const LearningKey bob = key_of(LearningKind::Alias, "bob", "com.apple.mail");
  ContextGraph scoped;
  EXPECT_EQ(memory_of({{bob, record_of(LearnedValue::entity(EntityType::Person, "Robert"))}})
                .apply_to_context_graph(scoped, kNow),
            Result<std::uint64_t>(1));
  const auto& robert = scoped.entities.at(context_graph::graph_entity_id(EntityType::Person, "Robert"));
  ASSERT_EQ(robert.aliases.size(), 1u);
  EXPECT_EQ(robert.aliases.begin()->second.application_id, "com.apple.mail");
}

TEST(LearningProjection, ReconcilingWithdrawsOnlyWhatInactiveLearningAloneBacks) {
  ContextGraph graph;
  // Learning alone, from a record no longer active: alias removed, entity expired.
  const std::string stale = graph.upsert_entity(EntityType::Term, "Stale", evidence_from(kGoneSource)).value();
  ASSERT_TRUE(graph.add_alias(stale, "stail", std::nullopt, evidence_from(kGoneSource)));
  // The user's entity: its learning-only alias goes, the user's alias stays.
  const std::string user = graph.upsert_entity(EntityType::Person, "Ada", evidence_from(kUserSource)).value();
  ASSERT_TRUE(graph.add_alias(user, "ada l", std::nullopt, evidence_from(kGoneSource)));
  ASSERT_TRUE(graph.add_alias(user, "countess", std::nullopt, evidence_from(kUserSource)));
  // Learning and something else: stays as it is.
  Evidence mixed = evidence_from(kGoneSource);
  mixed.merge(evidence_from("dictation-1", kT0, SourceKind::Dictation));
  const std::string both = graph.upsert_entity(EntityType::Project, "Zuv", mixed).value();
  // A source id from learning but not of kind user is no learning entry.
  const std::string imported =
      graph.upsert_entity(EntityType::Place, "Pune", evidence_from(kGoneSource, kT0, SourceKind::Imported)).value();
  // Already expired: left alone and not counted again.
  const std::string expired = graph.upsert_entity(EntityType::Term, "Old", evidence_from(kGoneSource)).value();
  graph.entities.at(expired).evidence.expires_at_ms = kNow;
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "tone", "formal", evidence_from(kGoneSource)));
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "signature", "Ada", evidence_from(kUserSource)));
  ASSERT_TRUE(graph.set_application_preference("com.apple.mail", "greeting", "Hi", evidence_from(kGoneSource)));

  const ContextGraph before = graph;
  EXPECT_EQ(PersonalLearningMemory().apply_to_context_graph(graph, kNow), Result<std::uint64_t>(5));
  EXPECT_EQ(graph.revision, before.revision + 1);

  ContextGraph expected = before;
  expected.revision += 1;
  expected.entities.at(stale).aliases.clear();
  expected.entities.at(stale).evidence.expires_at_ms = kNow;
  std::erase_if(expected.entities.at(user).aliases, [](const auto& a) { return a.second.value == "ada l"; });
  std::erase_if(expected.preferences, [](const auto& p) { return p.second.key != "signature"; });
  EXPECT_EQ(graph, expected);
  ASSERT_EQ(graph.entities.count(both), 1u);
  EXPECT_EQ(graph.entities.at(imported).evidence.expires_at_ms, std::nullopt);

  // Once withdrawn there is nothing more to do.
  const ContextGraph settled = graph;
  EXPECT_EQ(PersonalLearningMemory().apply_to_context_graph(graph, kNow + 1), Result<std::uint64_t>(0));
  EXPECT_EQ(graph, settled);
}

TEST(LearningProjection, ActiveSourcesKeepWhatTheyBack) {
  const LearningKey tone = key_of(LearningKind::FormattingPreference, "tone");
  const LearnedMemoryRecord formal = record_of(LearnedValue::text("formal"), 3, 0, kT0, kShortHalfLifeMs);
  const PersonalLearningMemory memory = memory_of({{tone, formal}});
  ASSERT_EQ(memory.active_semantic_source_ids(kNow).value(), SourceIds{id_of(tone, formal)});

  ContextGraph graph;
  // A preference with one entry from the active record and one from a gone record stays; the
  // projection then writes the record's own preference over it.
  Evidence shared = evidence_from(id_of(tone, formal));
  shared.merge(evidence_from(kGoneSource));
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "other", "x", shared));
  EXPECT_EQ(memory.apply_to_context_graph(graph, kNow), Result<std::uint64_t>(1));
  EXPECT_EQ(graph.preferences.size(), 2u);
  const context_graph::Preference* written = graph.preference(PreferenceKind::Writing, std::nullopt, "tone", kNow);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->value, nlohmann::json("formal"));
  EXPECT_EQ(written->evidence, graph_evidence(tone, formal).value());

  // Neither spellings nor phrase preferences are semantic sources.
  const PersonalLearningMemory replacements =
      memory_of({{key_of(LearningKind::Spelling, "teh"), record_of(LearnedValue::text("the"))},
                 {key_of(LearningKind::PhrasePreference, "gonna"), record_of(LearnedValue::text("going to"))}});
  EXPECT_TRUE(replacements.active_semantic_source_ids(kNow).value().empty());
  ContextGraph untouched;
  EXPECT_EQ(replacements.apply_to_context_graph(untouched, kNow), Result<std::uint64_t>(0));
  EXPECT_EQ(untouched, ContextGraph());
}

TEST(LearningProjection, WhatTheUserMadeIsNeverOverwritten) {
  ContextGraph graph;
  const std::string robert = graph.upsert_entity(EntityType::Person, "Robert", evidence_from(kUserSource)).value();
  ASSERT_TRUE(graph.add_alias(robert, "Bobby", std::nullopt, evidence_from(kUserSource)));
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "tone", "casual", evidence_from(kUserSource)));
  const ContextGraph before = graph;

  const LearningKey bob = key_of(LearningKind::Alias, "bob");
  const LearningKey bobby = key_of(LearningKind::Alias, "bobby");
  const LearnedMemoryRecord robert_later = record_of(LearnedValue::entity(EntityType::Person, "ROBERT"), 3, 0, kNow);
  const PersonalLearningMemory memory = memory_of({
      {bob, robert_later},
      {bobby, robert_later},  // the user's alias already says this: nothing added, still counted
      // The user's global tone applies in every application: the learned one is not written.
      {key_of(LearningKind::FormattingPreference, "tone", "com.apple.mail"), record_of(LearnedValue::text("formal"))},
  });
  EXPECT_EQ(memory.apply_to_context_graph(graph, kNow), Result<std::uint64_t>(2));

  const context_graph::Entity& entity = graph.entities.at(robert);
  EXPECT_EQ(entity.canonical_name, "Robert");  // not renamed by the later learned spelling
  EXPECT_EQ(entity.evidence, before.entities.at(robert).evidence);
  ASSERT_EQ(entity.aliases.size(), 2u);
  EXPECT_EQ(entity.aliases.at(context_graph::alias_key("Bobby", std::nullopt)),
            before.entities.at(robert).aliases.at(context_graph::alias_key("Bobby", std::nullopt)));
  EXPECT_EQ(source_ids(entity.aliases.at(context_graph::alias_key("bob", std::nullopt)).evidence),
            std::vector{id_of(bob, robert_later)});
  EXPECT_EQ(graph.preferences, before.preferences);
}

TEST(LearningProjection, RecordsWithoutAGraphFormArePassedOver) {
  const PersonalLearningMemory memory = memory_of({
      {key_of(LearningKind::ApplicationPreference, "greeting"), record_of(LearnedValue::text("Hi"))},  // global
      {key_of(LearningKind::FormattingPreference, "tone"), record_of(LearnedValue::entity(EntityType::Topic, "x"))},
      {key_of(LearningKind::Terminology, "k8s"), record_of(LearnedValue::entity(EntityType::Term, "Kubernetes"))},
      {key_of(LearningKind::Entity, "zuv"), record_of(LearnedValue::text("Zuv"))},
  });
  ContextGraph graph;
  EXPECT_EQ(memory.apply_to_context_graph(graph, kNow), Result<std::uint64_t>(0));
  EXPECT_EQ(graph, ContextGraph());

  // An application preference with its application is written for it.
  const LearningKey scoped = key_of(LearningKind::ApplicationPreference, "greeting", "com.apple.mail");
  EXPECT_EQ(memory_of({{scoped, record_of(LearnedValue::text("Hi"))}}).apply_to_context_graph(graph, kNow),
            Result<std::uint64_t>(1));
  ASSERT_NE(graph.preference(PreferenceKind::Application, "com.apple.mail", "greeting", kNow), nullptr);
  EXPECT_EQ(graph.preference(PreferenceKind::Application, "com.apple.notes", "greeting", kNow), nullptr);
}

TEST(LearningProjection, LearningFadesFromTheGraphWithTheRecord) {
  const LearningKey teh = key_of(LearningKind::Terminology, "teh");
  const LearnedMemoryRecord record = record_of(LearnedValue::text("The"), 3, 0, kT0);
  const PersonalLearningMemory memory = memory_of({{teh, record}});
  const std::string id = context_graph::graph_entity_id(EntityType::Term, "The");
  constexpr std::uint64_t kEvidenceEnds = kT0 + 25'228'800'000;  // 0.8 half-lives

  // Just past the evidence's expiry the record is still active (its score falls below 600
  // only at about 0.802 half-lives): it is projected and counted, with evidence already expired.
  ContextGraph graph;
  EXPECT_EQ(memory.apply_to_context_graph(graph, kEvidenceEnds + 1000), Result<std::uint64_t>(1));
  EXPECT_EQ(graph.entities.at(id).evidence.expires_at_ms, kEvidenceEnds);
  EXPECT_EQ(graph.entities.at(id).aliases.size(), 1u);

  // Later the record is inactive: not projected, and what it projected is withdrawn.
  const std::uint64_t later = kT0 + 25'300'000'000;
  ASSERT_FALSE(record.is_active(later));
  EXPECT_TRUE(memory.active_semantic_source_ids(later).value().empty());
  ContextGraph faded = graph;
  // Alias removed, entity already expired (not touched): one change.
  EXPECT_EQ(memory.apply_to_context_graph(faded, later), Result<std::uint64_t>(1));
  EXPECT_EQ(faded.revision, graph.revision + 1);
  EXPECT_TRUE(faded.entities.at(id).aliases.empty());
  EXPECT_EQ(faded.entities.at(id).evidence.expires_at_ms, kEvidenceEnds);

  // A value taken over changes the source id: the old alias goes, the new one comes.
  const LearnedMemoryRecord taken_over = record_of(LearnedValue::text("Tea"), 3, 0, kNow);
  ContextGraph changed = graph;
  EXPECT_EQ(memory_of({{teh, taken_over}}).apply_to_context_graph(changed, kNow), Result<std::uint64_t>(3));
  EXPECT_TRUE(changed.entities.at(id).aliases.empty());
  EXPECT_EQ(changed.entities.at(id).evidence.expires_at_ms, kNow);
  EXPECT_EQ(changed.entities.at(context_graph::graph_entity_id(EntityType::Term, "Tea")).aliases.size(), 1u);
}

// A synchronised or older record whose texts the graph refuses must not stop every dictation:
// it is passed over whole, and the rest is projected.
TEST(LearningProjection, RecordsWithTextsTheGraphRefusesAreSkippedWhole) {
  const std::string too_long(257, 'a');
  const LearningKey good = key_of(LearningKind::Terminology, "teh");
  const PersonalLearningMemory memory = memory_of({
      {good, record_of(LearnedValue::text("The"))},
      // The entity would be written, then the alias refused: nothing of it may remain.
      {key_of(LearningKind::Terminology, too_long), record_of(LearnedValue::text("Long"))},
      {key_of(LearningKind::Entity, "blank"), record_of(LearnedValue::entity(EntityType::Person, " \t "))},
      {key_of(LearningKind::Alias, "bob", std::string(300, 'x')),
       record_of(LearnedValue::entity(EntityType::Person, "Robert"))},
      {key_of(LearningKind::FormattingPreference, std::string(129, 'k')), record_of(LearnedValue::text("x"))},
      {key_of(LearningKind::Entity, "ada"), record_of(LearnedValue::entity(EntityType::Person, "Ada"))},
      // An entity's application only locates its evidence, which allows 512 bytes.
      {key_of(LearningKind::Entity, "eve", std::string(300, 'y')),
       record_of(LearnedValue::entity(EntityType::Person, "Eve"))},
      {key_of(LearningKind::Entity, "fay", std::string(513, 'y')),
       record_of(LearnedValue::entity(EntityType::Person, "Fay"))},
  });
  ContextGraph graph;
  EXPECT_EQ(memory.apply_to_context_graph(graph, kNow), Result<std::uint64_t>(3));
  std::vector<std::string> names;
  for (const auto& [id, entity] : graph.entities) names.push_back(entity.canonical_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Eve", "The"}));
  EXPECT_TRUE(graph.preferences.empty());
  // Only the records projected left fence stamps behind.
  EXPECT_EQ(graph.record_context.size(), 4u);  // three entities and one alias
}

TEST(LearningProjection, ExclusivelyInactiveLearningEvidence) {
  const std::string active = "personal-learning:entity:" + std::string(64, 'a');
  const SourceIds ids{active};
  Evidence none;
  EXPECT_FALSE(evidence_is_exclusively_inactive_learning(none, ids));
  EXPECT_TRUE(evidence_is_exclusively_inactive_learning(evidence_from(kGoneSource), ids));
  EXPECT_TRUE(evidence_is_exclusively_inactive_learning(evidence_from("personal-learning:"), {}));
  EXPECT_FALSE(evidence_is_exclusively_inactive_learning(evidence_from("personal-learning"), {}));
  EXPECT_FALSE(evidence_is_exclusively_inactive_learning(evidence_from(active), ids));
  EXPECT_FALSE(evidence_is_exclusively_inactive_learning(evidence_from(kGoneSource, kT0, SourceKind::System), ids));
  Evidence mixed = evidence_from(kGoneSource);
  mixed.merge(evidence_from(active));
  EXPECT_FALSE(evidence_is_exclusively_inactive_learning(mixed, ids));
  EXPECT_TRUE(evidence_is_exclusively_inactive_learning(mixed, {}));
}

}  // namespace
}  // namespace zuv::personal_learning
