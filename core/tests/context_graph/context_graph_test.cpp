#include "zuv/context_graph/context_graph.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/unicode.hpp"

namespace zuv::context_graph {
namespace {

// ---- helpers ---------------------------------------------------------------------------------

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

ZuvError invalid(std::string message) { return ZuvError::invalid_input(std::move(message)); }

Provenance source(std::string id, SourceKind kind = SourceKind::User) {
  return Provenance{kind, std::move(id), std::nullopt};
}

// Evidence seen once at `time` from the given sources.
Evidence evidence(std::uint16_t confidence, std::uint64_t time, std::vector<std::string> sources = {"user-entry"}) {
  Evidence out{confidence, time, time, std::nullopt, std::nullopt, {}};
  for (std::string& id : sources) out.provenance.push_back(source(std::move(id)));
  return out;
}

Evidence user(std::uint64_t time = 100) { return evidence(800, time, {"user-entry"}); }
Evidence automatic(std::uint64_t time = 100) { return evidence(500, time, {"automatic-context-learning"}); }

EntityType type_named(std::string_view name) {
  for (EntityType type : {EntityType::Person, EntityType::Project, EntityType::Company, EntityType::Product,
                          EntityType::Place, EntityType::Term, EntityType::Topic}) {
    if (entity_type_name(type) == name) return type;
  }
  ADD_FAILURE() << "unknown entity type in the vectors: " << name;
  return EntityType::Person;
}

nlohmann::json identifier_vectors() {
  std::ifstream in(std::string(ZUV_CONTEXT_GRAPH_FIXTURES_DIR) + "/identifier_vectors.json");
  EXPECT_TRUE(in) << "identifier_vectors.json is missing";
  return nlohmann::json::parse(in);
}

// ---- identity forms and identifiers ----------------------------------------------------------

TEST(ContextGraphIdentityTest, MatchesTheIndependentVectors) {
  const nlohmann::json vectors = identifier_vectors();
  ASSERT_FALSE(vectors["normalize"].empty());
  for (const auto& c : vectors["normalize"]) {
    EXPECT_EQ(normalize(c["input"].get<std::string>()), c["output"].get<std::string>()) << c.dump();
  }
  for (const auto& c : vectors["stable_id"]) {
    const auto parts = c["parts"].get<std::vector<std::string>>();
    const std::string id = stable_id(c["prefix"].get<std::string>(), parts);
    EXPECT_EQ(id, c["id"].get<std::string>()) << c.dump();
  }
  for (const auto& c : vectors["entity_id"]) {
    EXPECT_EQ(graph_entity_id(type_named(c["type"].get<std::string>()), c["name"].get<std::string>()),
              c["id"].get<std::string>())
        << c.dump();
  }
  for (const auto& c : vectors["relation_id"]) {
    EXPECT_EQ(graph_relation_id(c["from"].get<std::string>(), c["predicate"].get<std::string>(),
                                c["to"].get<std::string>()),
              c["id"].get<std::string>())
        << c.dump();
  }
  for (const auto& c : vectors["alias_key"]) {
    std::optional<std::string> application;
    if (!c["application_id"].is_null()) application = c["application_id"].get<std::string>();
    EXPECT_EQ(alias_key(c["value"].get<std::string>(), application), c["key"].get<std::string>()) << c.dump();
  }
  for (const auto& c : vectors["preference_map_key"]) {
    const PreferenceKind kind =
        c["kind"] == "writing" ? PreferenceKind::Writing : PreferenceKind::Application;
    const PreferenceScope scope = c["application_id"].is_null()
                                      ? PreferenceScope::global()
                                      : PreferenceScope::application(c["application_id"].get<std::string>());
    EXPECT_EQ(preference_map_key(kind, scope, c["key"].get<std::string>()), c["map_key"].get<std::string>())
        << c.dump();
  }
  for (const auto& c : vectors["graph_alias_id"]) {
    EXPECT_EQ(graph_alias_id(c["entity_id"].get<std::string>(), c["alias_key"].get<std::string>()),
              c["selector"].get<std::string>())
        << c.dump();
  }
}

TEST(ContextGraphIdentityTest, LowerCasingAgreesWithTheRootLocaleOnFinalSigma) {
  // The vectors come from Python's lower(); the graph lower-cases with ICU. Both must give the
  // final form only at the end of a word.
  EXPECT_EQ(to_lower_full("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(to_lower_full("\u03a3"), "\u03c3");
  EXPECT_EQ(normalize("\u039f\u0394\u039f\u03a3  \u03a3\u0391"), "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03b1");
  EXPECT_EQ(graph_entity_id(EntityType::Place, "\u039f\u0394\u039f\u03a3"),
            graph_entity_id(EntityType::Place, "\u03bf\u03b4\u03bf\u03c2"));
}

TEST(ContextGraphIdentityTest, EntityIdsIgnoreCaseAndSpacingButNotTheType) {
  const std::string id = graph_entity_id(EntityType::Person, "Acme Corp");
  EXPECT_EQ(id, graph_entity_id(EntityType::Person, "  acme\t  CORP "));
  EXPECT_NE(id, graph_entity_id(EntityType::Company, "Acme Corp"));
  EXPECT_NE(id, graph_entity_id(EntityType::Person, "Acme-Corp")) << "punctuation is part of the identity";
  const std::regex shape("ent-[0-9a-f]{24}");
  for (const std::string& name : std::vector<std::string>{"Acme Corp", "x", "\u0130stanbul", std::string(256, 'z')}) {
    const std::string entity = graph_entity_id(EntityType::Term, name);
    EXPECT_EQ(entity.size(), 28u);
    EXPECT_TRUE(std::regex_match(entity, shape)) << entity;
  }
  const std::string a = graph_entity_id(EntityType::Person, "A");
  const std::string b = graph_entity_id(EntityType::Person, "B");
  EXPECT_NE(graph_relation_id(a, "knows", b), graph_relation_id(b, "knows", a));
  EXPECT_EQ(graph_relation_id(a, "Works  At", b), graph_relation_id(a, "works at", b));
  EXPECT_TRUE(std::regex_match(graph_relation_id(a, "knows", b), std::regex("rel-[0-9a-f]{24}")));
}

TEST(ContextGraphIdentityTest, KeysOfAliasesAndPreferences) {
  EXPECT_EQ(alias_key("ACME", std::nullopt), "*|acme");
  EXPECT_EQ(alias_key("ACME", "Mail App"), "mail app|acme");
  EXPECT_EQ(preference_map_key(PreferenceKind::Writing, PreferenceScope::global(), "Sign-off"), "writing|*|sign-off");
  EXPECT_EQ(preference_map_key(PreferenceKind::Application, PreferenceScope::application(" Mail  App"), "Tone"),
            "application|mail app|tone");
  const std::string entity = graph_entity_id(EntityType::Company, "Acme");
  EXPECT_EQ(graph_alias_id(entity, "*|acme"), deletion_selector("graph-alias", {entity, "*|acme"}));
  EXPECT_EQ(graph_alias_id(entity, "*|acme").size(), std::string("graph-alias:").size() + 64);
}

TEST(ContextGraphIdentityTest, CollapsingKeepsIllFormedBytesAndDropsOnlyWhiteSpace) {
  EXPECT_EQ(collapse_whitespace("  Acme   Corp \n"), "Acme Corp");
  EXPECT_EQ(collapse_whitespace("a\xff  b"), "a\xff b");
  EXPECT_EQ(collapse_whitespace("\xe2\x80"), "\xe2\x80") << "a truncated sequence is not white space";
  EXPECT_EQ(collapse_whitespace("a\u200b b"), "a\u200b b");
  EXPECT_EQ(collapse_whitespace("\u3000\u00a0"), "");
}

// ---- cleaning --------------------------------------------------------------------------------

TEST(ContextGraphCleaningTest, LimitsAreBytesAfterCollapsingPerLabel) {
  const std::string two_byte = "\u00e9";
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string text;
    TextField field;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(256, 'a'), kEntityName, true},
      {std::string(257, 'a'), kEntityName, false},
      {"  " + std::string(256, 'a') + "\t ", kEntityName, true},
      {repeat(two_byte, 128), kAliasValue, true},
      {repeat(two_byte, 129), kAliasValue, false},
      {std::string(256, 'b'), kApplicationId, true},
      {std::string(257, 'b'), kApplicationId, false},
      {std::string(128, 'p'), kRelationPredicate, true},
      {std::string(129, 'p'), kRelationPredicate, false},
      {repeat(two_byte, 65), kPreferenceKey, false},
      {std::string(512, 's'), kSourceId, true},
      {std::string(513, 's'), kSourceId, false},
      {std::string(513, 'l'), kSourceLocator, false},
      {std::string(512, 'm'), kMentionSource, true},
      {std::string(513, 'm'), kMentionSource, false},
      {" \t\u3000\n", kEntityName, false},
      {"", kAliasValue, false},
  };
  for (const Case& c : cases) {
    const auto cleaned = clean_required(c.text, c.field);
    if (c.accepted) {
      ASSERT_TRUE(cleaned) << c.field.label << " of " << c.text.size() << " bytes";
      EXPECT_EQ(*cleaned, collapse_whitespace(c.text));
    } else {
      EXPECT_EQ(error_of(cleaned), invalid("context " + std::string(c.field.label) + " is empty or too large"))
          << c.field.label << " of " << c.text.size() << " bytes";
    }
  }
  EXPECT_EQ(clean_required("  Acme   Corp ", kEntityName).value(), "Acme Corp") << "cleaning keeps the case";
  EXPECT_EQ(error_of(clean_required("   ", kEntityName)).display(),
            "invalid input: context entity name is empty or too large");
}

// ---- evidence --------------------------------------------------------------------------------

TEST(ContextGraphEvidenceTest, ValidationChecksInOrder) {
  auto with_sources = [](std::size_t n) {
    Evidence e = evidence(500, 10, {});
    for (std::size_t i = 0; i < n; ++i) e.provenance.push_back(source("source-" + std::to_string(i)));
    return e;
  };
  const std::string confidence = "context confidence must be between 0 and 1000";
  const std::string timestamps = "context evidence timestamps or provenance are invalid";
  const std::string too_many = "context evidence has too many provenance sources";
  struct Case {
    std::string name;
    Evidence evidence;
    std::optional<std::string> error;
  };
  Evidence late_first = with_sources(1);
  late_first.first_seen_ms = 11;
  Evidence late_first_many = with_sources(17);
  late_first_many.first_seen_ms = 11;
  Evidence bad_confidence_empty = with_sources(0);
  bad_confidence_empty.confidence = 1001;
  Evidence full = with_sources(1);
  full.confidence = 1000;
  const Case cases[] = {
      {"confidence 1000, first = last", full, std::nullopt},
      {"confidence 1001", evidence(1001, 10), confidence},
      {"confidence is checked first", bad_confidence_empty, confidence},
      {"first seen after last seen", late_first, timestamps},
      {"time order before the count", late_first_many, timestamps},
      {"no provenance", with_sources(0), timestamps},
      {"16 sources", with_sources(16), std::nullopt},
      {"17 sources", with_sources(17), too_many},
  };
  for (const Case& c : cases) {
    const auto result = validate_evidence(c.evidence);
    if (c.error) {
      EXPECT_EQ(error_of(result), invalid(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << error_of(result).message;
    }
  }
}

TEST(ContextGraphEvidenceTest, ConstructionCleansAndChecks) {
  const auto provenance = Provenance::create(SourceKind::Dictation, "  dictation \t 7 ", " line  3 ");
  ASSERT_TRUE(provenance);
  EXPECT_EQ(*provenance, (Provenance{SourceKind::Dictation, "dictation 7", std::string("line 3")}));
  EXPECT_EQ(Provenance::create(SourceKind::User, "user", std::nullopt)->locator, std::nullopt);
  EXPECT_EQ(error_of(Provenance::create(SourceKind::User, " ", " ")),
            invalid("context source id is empty or too large"));
  EXPECT_EQ(error_of(Provenance::create(SourceKind::User, "user", std::string(513, 'x'))),
            invalid("context source locator is empty or too large"));

  const auto made = Evidence::create(1000, 42, *provenance);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (Evidence{1000, 42, 42, std::nullopt, std::nullopt, {*provenance}}));
  EXPECT_TRUE(validate_evidence(*made));
  EXPECT_EQ(error_of(Evidence::create(1001, 42, *provenance)),
            invalid("context confidence must be between 0 and 1000"));
}

TEST(ContextGraphEvidenceTest, MergeKeepsTheWidestTimesTheHigherConfidenceAndTheNewerExpiry) {
  Evidence stored = evidence(600, 200, {"a"});
  stored.first_seen_ms = 100;
  stored.expires_at_ms = 5000;
  stored.half_life_ms = 10;

  struct Case {
    std::string name;
    std::uint16_t confidence;
    std::uint64_t first, last;
    bool newer;
  };
  const Case cases[] = {
      {"seen later, lower confidence", 300, 50, 300, true},
      {"seen earlier, higher confidence", 1000, 150, 150, false},
      {"seen at the same time, same confidence", 600, 200, 200, true},
      {"seen at the same time, lower confidence", 599, 200, 200, false},
  };
  for (const Case& c : cases) {
    Evidence incoming = evidence(c.confidence, c.last, {"a"});
    incoming.first_seen_ms = c.first;
    incoming.expires_at_ms = std::nullopt;
    incoming.half_life_ms = 7;
    Evidence merged = stored;
    merged.merge(incoming);
    EXPECT_EQ(merged.first_seen_ms, std::min<std::uint64_t>(100, c.first)) << c.name;
    EXPECT_EQ(merged.last_seen_ms, std::max<std::uint64_t>(200, c.last)) << c.name;
    EXPECT_EQ(merged.confidence, std::max<std::uint16_t>(600, c.confidence)) << c.name;
    EXPECT_EQ(merged.expires_at_ms, c.newer ? std::nullopt : std::optional<std::uint64_t>(5000)) << c.name;
    EXPECT_EQ(merged.half_life_ms, c.newer ? 7u : 10u) << c.name;
    EXPECT_EQ(merged.provenance, stored.provenance) << c.name << ": the same source is not added twice";
  }
}

TEST(ContextGraphEvidenceTest, MergeAppendsNewSourcesInOrderUpToSixteen) {
  Evidence stored = evidence(500, 10, {"a", "b"});
  Evidence incoming = evidence(500, 10, {"b", "c", "a", "d"});
  incoming.provenance.push_back(Provenance{SourceKind::User, "a", std::string("loc")});
  incoming.provenance.push_back(Provenance{SourceKind::System, "a", std::nullopt});
  stored.merge(incoming);
  EXPECT_EQ(stored.provenance,
            (std::vector<Provenance>{source("a"), source("b"), source("c"), source("d"),
                                     Provenance{SourceKind::User, "a", std::string("loc")},
                                     Provenance{SourceKind::System, "a", std::nullopt}}))
      << "kind and locator are part of a source's identity";

  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back("s" + std::to_string(i));
  Evidence nearly_full = evidence(500, 10, fifteen);
  nearly_full.merge(evidence(500, 10, {"s0", "x", "y", "z"}));
  ASSERT_EQ(nearly_full.provenance.size(), 16u);
  EXPECT_EQ(nearly_full.provenance.back(), source("x"));

  Evidence full = nearly_full;
  full.merge(evidence(900, 20, {"new"}));
  EXPECT_EQ(full.provenance, nearly_full.provenance);
  EXPECT_EQ(full.confidence, 900) << "a full list still merges the other members";
}

TEST(ContextGraphEvidenceTest, AutomaticLearningNeedsEverySourceToBeAutomatic) {
  struct Case {
    std::vector<std::string> sources;
    bool automatic;
  };
  const Case cases[] = {
      {{}, false},
      {{"automatic-context-learning"}, true},
      {{"automatic-context-learning", "automatic-context-confirmation"}, true},
      {{"automatic-context-learning", "user-entry"}, false},
      {{"automatic-context"}, false},
      {{"Automatic-context-learning"}, false},
      {{"personal-learning:term:ab"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evidence(500, 1, c.sources).is_automatic_learning(), c.automatic)
        << (c.sources.empty() ? "(no sources)" : c.sources.front());
  }
}

// ---- mutation --------------------------------------------------------------------------------

TEST(ContextGraphMutationTest, UpsertingAnEntityMergesAndFollowsTheLatestSpelling) {
  ContextGraph graph;
  const auto first = graph.upsert_entity(EntityType::Person, "  Acme   Corp ", evidence(400, 100, {"a"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, graph_entity_id(EntityType::Person, "Acme Corp"));
  EXPECT_EQ(graph.entities.at(*first).canonical_name, "Acme Corp");
  EXPECT_EQ(graph.revision, 2u);

  const auto second = graph.upsert_entity(EntityType::Person, "ACME corp", evidence(900, 50, {"b"}));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  ASSERT_EQ(graph.entities.size(), 1u);
  const Entity& entity = graph.entities.at(*first);
  EXPECT_EQ(entity.canonical_name, "Acme Corp") << "an older observation does not rename";
  EXPECT_EQ(entity.evidence.confidence, 900);
  EXPECT_EQ(entity.evidence.first_seen_ms, 50u);
  EXPECT_EQ(entity.evidence.last_seen_ms, 100u);
  EXPECT_EQ(entity.evidence.provenance, (std::vector<Provenance>{source("a"), source("b")}));
  EXPECT_EQ(entity.entity_type, EntityType::Person);
  EXPECT_EQ(graph.revision, 3u);

  ASSERT_TRUE(graph.upsert_entity(EntityType::Person, "ACME corp", evidence(100, 100, {"a"})));
  EXPECT_EQ(graph.entities.at(*first).canonical_name, "ACME corp") << "the same time renames";
  ASSERT_TRUE(graph.upsert_entity(EntityType::Person, "acme CORP", evidence(100, 101, {"a"})));
  EXPECT_EQ(graph.entities.at(*first).canonical_name, "acme CORP");

  ASSERT_TRUE(graph.upsert_entity(EntityType::Company, "Acme Corp", user()));
  EXPECT_EQ(graph.entities.size(), 2u) << "another type is another entity";
}

TEST(ContextGraphMutationTest, FailedUpsertsLeaveTheGraphUnchanged) {
  ContextGraph graph;
  ASSERT_TRUE(graph.upsert_entity(EntityType::Person, "Ada", user()));
  const ContextGraph before = graph;
  EXPECT_EQ(error_of(graph.upsert_entity(EntityType::Person, "   ", evidence(1001, 1))),
            invalid("context confidence must be between 0 and 1000"))
      << "the evidence is examined before the name";
  EXPECT_EQ(error_of(graph.upsert_entity(EntityType::Person, std::string(257, 'a'), user())),
            invalid("context entity name is empty or too large"));
  EXPECT_EQ(error_of(graph.upsert_entity(EntityType::Person, "Ada", evidence(10, 1, {}))),
            invalid("context evidence timestamps or provenance are invalid"));
  EXPECT_EQ(graph, before);
}

TEST(ContextGraphMutationTest, AliasesAreKeyedByScopeAndNeedTheirEntity) {
  ContextGraph graph;
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme Corporation", user()).value();

  ASSERT_TRUE(graph.add_alias(acme, "ACME", std::nullopt, evidence(300, 10, {"a"})));
  ASSERT_TRUE(graph.add_alias(acme, "ACME", " Mail  App ", user()));
  ASSERT_TRUE(graph.add_alias(acme, "  acme ", std::nullopt, evidence(700, 20, {"b"})));
  const Entity& entity = graph.entities.at(acme);
  ASSERT_EQ(entity.aliases.size(), 2u);
  const Alias& global = entity.aliases.at("*|acme");
  EXPECT_EQ(global.value, "ACME") << "a merge keeps the first spelling";
  EXPECT_EQ(global.application_id, std::nullopt);
  EXPECT_EQ(global.evidence.confidence, 700);
  EXPECT_EQ(global.evidence.provenance, (std::vector<Provenance>{source("a"), source("b")}));
  EXPECT_EQ(entity.aliases.at("mail app|acme").application_id, "Mail App");
  EXPECT_TRUE(graph.record_context.contains(graph_alias_id(acme, "*|acme")));
  EXPECT_EQ(graph.revision, 5u);

  ContextGraph before = graph;
  EXPECT_EQ(error_of(graph.add_alias(acme, "Acme", "  ", user())),
            invalid("context application id is empty or too large"));
  EXPECT_EQ(error_of(graph.add_alias(acme, "", std::nullopt, user())), invalid("context alias is empty or too large"));
  EXPECT_EQ(graph, before);

  // A missing entity: refused, but its stamp stays until the next prune.
  const std::string ghost = graph_entity_id(EntityType::Person, "Ghost");
  EXPECT_EQ(error_of(graph.add_alias(ghost, "Boo", std::nullopt, user())), invalid("alias entity does not exist"));
  const std::string stamp = graph_alias_id(ghost, "*|boo");
  EXPECT_TRUE(graph.record_context.contains(stamp));
  EXPECT_EQ(graph.revision, before.revision);
  EXPECT_EQ(graph.entities, before.entities);
  graph.prune_deleted();
  EXPECT_FALSE(graph.record_context.contains(stamp));
  EXPECT_EQ(graph.record_context, before.record_context);
}

TEST(ContextGraphMutationTest, RelationsNeedBothEntitiesAndKeepTheirFirstPredicate) {
  ContextGraph graph;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
  const std::string engines = graph.upsert_entity(EntityType::Company, "Engines", user()).value();
  const std::string missing = graph_entity_id(EntityType::Person, "Nobody");

  const ContextGraph before = graph;
  EXPECT_EQ(error_of(graph.upsert_relation(ada, "", missing, user())), invalid("relation entity does not exist"))
      << "entities are checked before the predicate";
  EXPECT_EQ(error_of(graph.upsert_relation(missing, "knows", ada, user())), invalid("relation entity does not exist"));
  EXPECT_EQ(error_of(graph.upsert_relation(ada, " ", engines, user())),
            invalid("context relation predicate is empty or too large"));
  EXPECT_EQ(error_of(graph.upsert_relation(ada, "knows", engines, evidence(1001, 1))),
            invalid("context confidence must be between 0 and 1000"));
  EXPECT_EQ(graph, before);

  const auto id = graph.upsert_relation(ada, "Works  At", engines, evidence(400, 10, {"a"}));
  ASSERT_TRUE(id);
  const auto again = graph.upsert_relation(ada, "works   at", engines, evidence(900, 20, {"b"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  ASSERT_EQ(graph.relations.size(), 1u);
  const Relation& relation = graph.relations.at(*id);
  EXPECT_EQ(relation.predicate, "Works At");
  EXPECT_EQ(relation.from_entity_id, ada);
  EXPECT_EQ(relation.to_entity_id, engines);
  EXPECT_EQ(relation.evidence.confidence, 900);
  EXPECT_EQ(graph.revision, before.revision + 2);
  EXPECT_TRUE(graph.record_context.contains(*id));

  const auto reverse = graph.upsert_relation(engines, "works at", ada, user());
  ASSERT_TRUE(reverse);
  EXPECT_NE(*reverse, *id);
  EXPECT_TRUE(graph.require_entity(ada));
  EXPECT_EQ(error_of(graph.require_entity(missing)), invalid("relation entity does not exist"));
}

TEST(ContextGraphMutationTest, PreferencesAreReplacedByNewerObservationsOnly) {
  ContextGraph graph;
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, " Sign-off ", "Best", evidence(500, 100, {"a"})));
  const std::string key = "writing|*|sign-off";
  ASSERT_TRUE(graph.preferences.contains(key));
  EXPECT_EQ(graph.preferences.at(key).key, "Sign-off");
  EXPECT_EQ(graph.revision, 2u);

  struct Case {
    std::string name;
    std::uint16_t confidence;
    std::uint64_t last_seen;
    bool replaces;
  };
  const Case cases[] = {
      {"older", 1000, 99, false},
      {"same time, lower confidence", 499, 100, false},
      {"same time, same confidence", 500, 100, true},
      {"later, lower confidence", 1, 101, true},
  };
  for (const Case& c : cases) {
    ContextGraph copy = graph;
    const nlohmann::json value = "Cheers";
    const Evidence incoming = evidence(c.confidence, c.last_seen, {"b"});
    ASSERT_TRUE(copy.set_writing_preference(std::nullopt, "SIGN-OFF", value, incoming)) << c.name;
    EXPECT_EQ(copy.preferences.at(key).value, c.replaces ? value : nlohmann::json("Best")) << c.name;
    EXPECT_EQ(copy.revision, graph.revision + (c.replaces ? 1 : 0)) << c.name;
    if (c.replaces) {
      EXPECT_EQ(copy.preferences.at(key).evidence.provenance, std::vector<Provenance>{source("b")})
          << c.name << ": evidence is replaced, not merged";
      EXPECT_EQ(copy.preferences.at(key).key, "SIGN-OFF") << c.name;
    }
  }
  EXPECT_TRUE(graph.record_context.empty()) << "preferences are never stamped";
}

TEST(ContextGraphMutationTest, PreferenceArgumentErrorsComeInOrder) {
  ContextGraph graph;
  EXPECT_EQ(error_of(graph.set_writing_preference(" ", "tone", "x", evidence(2000, 1))),
            invalid("context application id is empty or too large"))
      << "the application id is checked before the evidence";
  EXPECT_EQ(error_of(graph.set_application_preference(std::string(257, 'a'), "tone", "x", evidence(2000, 1))),
            invalid("context application id is empty or too large"));
  EXPECT_EQ(error_of(graph.set_application_preference("mail", " ", "x", evidence(2000, 1))),
            invalid("context confidence must be between 0 and 1000"));
  EXPECT_EQ(error_of(graph.set_preference(PreferenceKind::Writing, PreferenceScope::global(), std::string(129, 'k'), 1,
                                          user())),
            invalid("context preference key is empty or too large"));
  EXPECT_EQ(graph, ContextGraph{});
}

TEST(ContextGraphMutationTest, LookupPrefersTheApplicationAndHonoursExpiry) {
  ContextGraph graph;
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "tone", "neutral", user()));
  Evidence expiring = user();
  expiring.expires_at_ms = 1000;
  ASSERT_TRUE(graph.set_writing_preference("Mail App", "Tone", "warm", expiring));
  ASSERT_TRUE(graph.set_application_preference("Chat", "tone", "terse", user()));

  struct Case {
    PreferenceKind kind;
    std::optional<std::string_view> application;
    std::string_view key;
    std::uint64_t now;
    std::optional<nlohmann::json> expected;
  };
  const Case cases[] = {
      {PreferenceKind::Writing, "mail  APP", " TONE", 999, "warm"},
      {PreferenceKind::Writing, "Mail App", "tone", 1000, "neutral"},  // expired at exactly the expiry
      {PreferenceKind::Writing, "Other", "tone", 5000, "neutral"},
      {PreferenceKind::Writing, std::nullopt, "tone", 5, "neutral"},
      {PreferenceKind::Writing, "Chat", "tone", 5, "neutral"},  // the application kind is separate
      {PreferenceKind::Application, "chat", "tone", 5, "terse"},
      {PreferenceKind::Application, std::nullopt, "tone", 5, std::nullopt},
      {PreferenceKind::Writing, "Mail App", "sign-off", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    const Preference* found = graph.preference(c.kind, c.application, c.key, c.now);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << c.key << " at " << c.now;
    } else {
      ASSERT_NE(found, nullptr) << c.key << " at " << c.now;
      EXPECT_EQ(found->value, *c.expected) << c.application.value_or("(global)") << " at " << c.now;
    }
  }

  ContextGraph global_expired = graph;
  Evidence gone = evidence(900, 200);
  gone.expires_at_ms = 300;
  ASSERT_TRUE(global_expired.set_writing_preference(std::nullopt, "tone", "stale", gone));
  EXPECT_EQ(global_expired.preference(PreferenceKind::Writing, "Other", "tone", 300), nullptr);
  EXPECT_EQ(global_expired.preference(PreferenceKind::Writing, "Other", "tone", 299)->value, "stale");
}

TEST(ContextGraphMutationTest, TheRevisionSaturatesAndNeverWraps) {
  ContextGraph graph;
  graph.revision = std::numeric_limits<std::uint64_t>::max() - 1;
  const std::string ada = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
  EXPECT_EQ(graph.revision, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(graph.add_alias(ada, "Countess", std::nullopt, user()));
  ASSERT_TRUE(graph.set_writing_preference(std::nullopt, "tone", 1, user()));
  EXPECT_TRUE(graph.forget_entity(ada));
  graph.clear_automatic_learning();
  EXPECT_EQ(graph.revision, std::numeric_limits<std::uint64_t>::max());
}

// ---- fences, forgetting and pruning ----------------------------------------------------------

// A small graph: Ada (user) works at Engines (user), with an alias, a fact, a mention and a
// contradiction on Ada.
struct SmallGraph {
  ContextGraph graph;
  std::string ada, engines, works_at, alias_selector;

  SmallGraph() {
    ada = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
    engines = graph.upsert_entity(EntityType::Company, "Engines", user()).value();
    works_at = graph.upsert_relation(ada, "works at", engines, user()).value();
    EXPECT_TRUE(graph.add_alias(ada, "Countess", std::nullopt, user()));
    alias_selector = graph_alias_id(ada, "*|countess");
    graph.entities.at(ada).facts.emplace("fact-1", Fact{"fact-1", "born", 1815, user(), FactStatus::Active});
    graph.mentions.push_back(MentionEvent{engines, 5, std::nullopt, "dictation"});
    graph.mentions.push_back(MentionEvent{ada, 6, "mail", "dictation"});
    graph.mentions.push_back(MentionEvent{engines, 7, std::nullopt, "dictation"});
    graph.contradictions.emplace("con-1", Contradiction{"con-1", ada, "born", {"fact-1"}, 1, 1, {}});
    EXPECT_TRUE(graph.set_writing_preference(std::nullopt, "tone", "warm", user()));
  }
};

TEST(ContextGraphFenceTest, ForgettingAnEntityTakesWhatDependsOnIt) {
  SmallGraph g;
  const std::uint64_t revision = g.graph.revision;
  ASSERT_TRUE(g.graph.forget_entity(g.ada));
  EXPECT_FALSE(g.graph.entities.contains(g.ada));
  EXPECT_TRUE(g.graph.entities.contains(g.engines));
  EXPECT_TRUE(g.graph.relations.empty());
  EXPECT_EQ(g.graph.mentions, (std::vector<MentionEvent>{{g.engines, 5, std::nullopt, "dictation"},
                                                         {g.engines, 7, std::nullopt, "dictation"}}));
  EXPECT_TRUE(g.graph.contradictions.empty());
  EXPECT_EQ(g.graph.preferences.size(), 1u) << "preferences are never pruned";
  EXPECT_EQ(g.graph.revision, revision + 1);
  EXPECT_EQ(g.graph.deletion_fences.events().size(), 1u);
  EXPECT_EQ(g.graph.deletion_fences.context({graph_record_selector(g.ada)}).size(), 1u);
  // Only the surviving entity keeps a stamp.
  std::vector<std::string> keys;
  for (const auto& [key, ids] : g.graph.record_context) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>{g.engines});
}

TEST(ContextGraphFenceTest, ForgettingOneAliasOrRelationLeavesTheEntities) {
  SmallGraph g;
  ASSERT_TRUE(g.graph.forget_alias(g.ada, "*|countess"));
  EXPECT_TRUE(g.graph.entities.at(g.ada).aliases.empty());
  EXPECT_EQ(g.graph.entities.at(g.ada).facts.size(), 1u);
  EXPECT_FALSE(g.graph.record_context.contains(g.alias_selector));
  EXPECT_EQ(g.graph.deletion_fences.context({graph_record_selector(g.alias_selector)}).size(), 1u);

  ASSERT_TRUE(g.graph.forget_relation(g.works_at));
  EXPECT_TRUE(g.graph.relations.empty());
  EXPECT_EQ(g.graph.entities.size(), 2u);
  EXPECT_EQ(g.graph.mentions.size(), 3u);
}

TEST(ContextGraphFenceTest, ForgettingWhatIsNotThereChangesNothing) {
  SmallGraph g;
  const ContextGraph before = g.graph;
  EXPECT_FALSE(g.graph.forget_entity(graph_entity_id(EntityType::Person, "Nobody")));
  EXPECT_FALSE(g.graph.forget_entity(g.works_at)) << "a relation id is not an entity";
  EXPECT_FALSE(g.graph.forget_relation(g.ada));
  EXPECT_FALSE(g.graph.forget_alias(g.ada, "*|Countess")) << "alias keys are compared exactly";
  EXPECT_FALSE(g.graph.forget_alias(g.engines, "*|countess"));
  EXPECT_FALSE(g.graph.forget_alias(graph_entity_id(EntityType::Person, "Nobody"), "*|countess"));
  EXPECT_EQ(g.graph, before);
}

TEST(ContextGraphFenceTest, ARecordWrittenAgainAfterItsDeletionLivesOn) {
  SmallGraph g;
  ASSERT_TRUE(g.graph.forget_entity(g.ada));
  const auto again = g.graph.upsert_entity(EntityType::Person, "ada", user(200));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, g.ada);
  EXPECT_EQ(g.graph.record_context.at(g.ada), g.graph.deletion_fences.context({graph_record_selector(g.ada)}));
  g.graph.prune_deleted();
  EXPECT_TRUE(g.graph.entities.contains(g.ada));

  // The same holds for an alias re-added after it was forgotten.
  ASSERT_TRUE(g.graph.add_alias(g.ada, "Countess", std::nullopt, user()));
  ASSERT_TRUE(g.graph.forget_alias(g.ada, "*|countess"));
  ASSERT_TRUE(g.graph.add_alias(g.ada, "countess", std::nullopt, user()));
  g.graph.prune_deleted();
  EXPECT_TRUE(g.graph.entities.at(g.ada).aliases.contains("*|countess"));
}

TEST(ContextGraphFenceTest, AFenceFromAnotherDeviceRemovesWhatWasStampedBeforeIt) {
  SmallGraph here;
  ContextGraph there = here.graph;
  ASSERT_TRUE(there.forget_relation(here.works_at));
  ASSERT_TRUE(there.forget_alias(here.ada, "*|countess"));

  here.graph.deletion_fences.merge(there.deletion_fences);
  EXPECT_EQ(here.graph.relations.size(), 1u) << "nothing is removed before the prune";
  here.graph.prune_deleted();
  EXPECT_TRUE(here.graph.relations.empty());
  EXPECT_TRUE(here.graph.entities.at(here.ada).aliases.empty());
  EXPECT_EQ(here.graph.entities.size(), 2u);
  EXPECT_EQ(here.graph.record_context, there.record_context);
}

TEST(ContextGraphFenceTest, ARecordWithoutAStampLivesOnlyWhileNoFenceNamesIt) {
  SmallGraph g;
  g.graph.record_context.erase(g.engines);
  g.graph.prune_deleted();
  EXPECT_TRUE(g.graph.entities.contains(g.engines));
  EXPECT_FALSE(g.graph.record_context.contains(g.engines)) << "a prune does not stamp";

  g.graph.deletion_fences.remove(graph_clear_automatic_selector());
  g.graph.prune_deleted();
  EXPECT_TRUE(g.graph.entities.contains(g.engines)) << "a clear does not concern content from the user";

  g.graph.deletion_fences.remove(graph_record_selector(g.engines));
  g.graph.deletion_fences.remove(graph_record_selector(g.ada));
  g.graph.record_context.at(g.ada) = g.graph.deletion_fences.context({graph_record_selector(g.ada)});
  g.graph.prune_deleted();
  EXPECT_FALSE(g.graph.entities.contains(g.engines));
  EXPECT_TRUE(g.graph.entities.contains(g.ada)) << "a stamp that already knows the fence keeps the record";
  EXPECT_TRUE(g.graph.relations.empty()) << "a relation goes with either end";
}

TEST(ContextGraphFenceTest, StrayStampsAreTidiedAway) {
  SmallGraph g;
  g.graph.record_context["ent-000000000000000000000000"] = {"f"};
  g.graph.record_context[graph_alias_id(g.engines, "*|none")] = {};
  g.graph.prune_deleted();
  std::set<std::string, std::less<>> keys;
  for (const auto& [key, ids] : g.graph.record_context) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string, std::less<>>{g.ada, g.engines, g.works_at, g.alias_selector}));
}

// Automatically learned content next to the user's own.
struct MixedGraph {
  ContextGraph graph;
  std::string learned, user_entity, mixed, learned_alias_owner;

  MixedGraph() {
    learned = graph.upsert_entity(EntityType::Term, "Zuvotron", automatic()).value();
    user_entity = graph.upsert_entity(EntityType::Person, "Ada", user()).value();
    mixed = graph.upsert_entity(EntityType::Project, "Engine",
                                evidence(500, 100, {"automatic-context-learning", "user-entry"}))
                .value();
    EXPECT_TRUE(graph.add_alias(user_entity, "Countess", std::nullopt, automatic()));
    EXPECT_TRUE(graph.add_alias(user_entity, "Lady Ada", std::nullopt, user()));
    EXPECT_TRUE(graph.upsert_relation(user_entity, "builds", mixed, automatic()));
    EXPECT_TRUE(graph.upsert_relation(mixed, "uses", user_entity, user()));
  }
};

TEST(ContextGraphFenceTest, ClearingRemovesOnlyWhatWasLearnedAutomatically) {
  MixedGraph m;
  // A record read from a stored graph may carry no provenance at all; it is not automatic.
  m.graph.entities.emplace("ent-bare", Entity{"ent-bare", EntityType::Topic, "Bare", evidence(1, 1, {}), {}, {}});
  m.graph.stamp_record("ent-bare", false);
  const std::uint64_t revision = m.graph.revision;

  m.graph.clear_automatic_learning();
  EXPECT_FALSE(m.graph.entities.contains(m.learned));
  EXPECT_TRUE(m.graph.entities.contains(m.user_entity));
  EXPECT_TRUE(m.graph.entities.contains(m.mixed));
  EXPECT_TRUE(m.graph.entities.contains("ent-bare"));
  const auto& aliases = m.graph.entities.at(m.user_entity).aliases;
  EXPECT_FALSE(aliases.contains("*|countess"));
  EXPECT_TRUE(aliases.contains("*|lady ada"));
  ASSERT_EQ(m.graph.relations.size(), 1u);
  EXPECT_EQ(m.graph.relations.begin()->second.predicate, "uses");
  EXPECT_EQ(m.graph.revision, revision + 1);

  // Learning the same things again after the clear: stamped with the clear, they survive it.
  ASSERT_TRUE(m.graph.automatic_allowed(m.learned));
  ASSERT_TRUE(m.graph.upsert_entity(EntityType::Term, "Zuvotron", automatic(300)));
  m.graph.prune_deleted();
  EXPECT_TRUE(m.graph.entities.contains(m.learned));

  // A second clear removes it again.
  m.graph.clear_automatic_learning();
  EXPECT_FALSE(m.graph.entities.contains(m.learned));
}

TEST(ContextGraphFenceTest, AnchoredEntitiesSurviveTheAutomaticFencesButNotTheirOwn) {
  // Each way of anchoring an automatically learned entity, and the automatic parts that still go.
  struct Case {
    std::string name;
    void (*anchor)(ContextGraph&, const std::string& learned, const std::string& other);
  };
  const Case cases[] = {
      {"a fact from the user",
       [](ContextGraph& g, const std::string& learned, const std::string&) {
         g.entities.at(learned).facts.emplace("f", Fact{"f", "k", 1, user(), FactStatus::Active});
       }},
      {"a fact without provenance",
       [](ContextGraph& g, const std::string& learned, const std::string&) {
         g.entities.at(learned).facts.emplace("f", Fact{"f", "k", 1, evidence(1, 1, {}), FactStatus::Active});
       }},
      {"an alias from the user",
       [](ContextGraph& g, const std::string& learned, const std::string&) {
         ASSERT_TRUE(g.add_alias(learned, "ZT", std::nullopt, user()));
       }},
      {"the start of a relation from the user",
       [](ContextGraph& g, const std::string& learned, const std::string& other) {
         ASSERT_TRUE(g.upsert_relation(learned, "part of", other, user()));
       }},
      {"the end of a relation from the user",
       [](ContextGraph& g, const std::string& learned, const std::string& other) {
         ASSERT_TRUE(g.upsert_relation(other, "uses", learned, user()));
       }},
  };
  for (const Case& c : cases) {
    ContextGraph graph;
    const std::string learned = graph.upsert_entity(EntityType::Term, "Zuvotron", automatic()).value();
    const std::string other = graph.upsert_entity(EntityType::Project, "Zuv", user()).value();
    ASSERT_TRUE(graph.add_alias(learned, "Zuvo", std::nullopt, automatic()));
    const std::string learned_relation = graph.upsert_relation(other, "mentions", learned, automatic()).value();
    c.anchor(graph, learned, other);

    ContextGraph suppressed = graph;
    graph.clear_automatic_learning();
    EXPECT_TRUE(graph.entities.contains(learned)) << c.name;
    EXPECT_FALSE(graph.entities.at(learned).aliases.contains("*|zuvo")) << c.name;
    EXPECT_FALSE(graph.relations.contains(learned_relation)) << c.name;
    EXPECT_FALSE(graph.record_context.contains(graph_alias_id(learned, "*|zuvo"))) << c.name;

    suppressed.deletion_fences.remove(graph_auto_suppression_selector(learned));
    suppressed.prune_deleted();
    EXPECT_TRUE(suppressed.entities.contains(learned)) << c.name << ": suppression is an automatic fence too";

    EXPECT_TRUE(graph.forget_entity(learned));
    EXPECT_FALSE(graph.entities.contains(learned)) << c.name << ": its own record fence removes it";
  }
}

TEST(ContextGraphFenceTest, AForgottenAliasOrAnAutomaticRelationAnchorsNothing) {
  ContextGraph graph;
  const std::string learned = graph.upsert_entity(EntityType::Term, "Zuvotron", automatic()).value();
  const std::string other = graph.upsert_entity(EntityType::Project, "Zuv", user()).value();
  ASSERT_TRUE(graph.add_alias(learned, "ZT", std::nullopt, user()));
  ASSERT_TRUE(graph.upsert_relation(other, "uses", learned, automatic()));
  graph.deletion_fences.remove(graph_record_selector(graph_alias_id(learned, "*|zt")));
  graph.clear_automatic_learning();
  EXPECT_FALSE(graph.entities.contains(learned));
  EXPECT_TRUE(graph.relations.empty());
}

TEST(ContextGraphFenceTest, AnchorsAreTakenBeforeThePass) {
  ContextGraph graph;
  const std::string learned = graph.upsert_entity(EntityType::Term, "Zuvotron", automatic()).value();
  const std::string other = graph.upsert_entity(EntityType::Project, "Zuv", user()).value();
  ASSERT_TRUE(graph.upsert_relation(other, "uses", learned, user()));
  // One pass sees the clear and the deletion of the relation's other end.
  graph.deletion_fences.remove(graph_clear_automatic_selector());
  graph.deletion_fences.remove(graph_record_selector(other));
  graph.prune_deleted();
  EXPECT_FALSE(graph.entities.contains(other));
  EXPECT_TRUE(graph.relations.empty());
  EXPECT_TRUE(graph.entities.contains(learned)) << "still anchored by the relation as it was before the pass";
  graph.prune_deleted();
  EXPECT_FALSE(graph.entities.contains(learned));
}

TEST(ContextGraphFenceTest, SuppressionForgetsTheAutomaticCopyAndBlocksRelearning) {
  MixedGraph m;
  EXPECT_TRUE(m.graph.automatic_allowed(m.learned));
  m.graph.deletion_fences.remove(graph_auto_suppression_selector(m.learned));
  m.graph.deletion_fences.remove(graph_auto_suppression_selector(m.user_entity));
  EXPECT_FALSE(m.graph.automatic_allowed(m.learned));
  m.graph.prune_deleted();
  EXPECT_FALSE(m.graph.entities.contains(m.learned));
  EXPECT_TRUE(m.graph.entities.contains(m.user_entity)) << "suppression does not concern the user's own records";
  EXPECT_FALSE(m.graph.automatic_allowed(m.learned));

  // For records that do not exist at all, and for a record fence.
  const std::string never = graph_entity_id(EntityType::Topic, "Never learned");
  EXPECT_TRUE(m.graph.automatic_allowed(never));
  m.graph.deletion_fences.remove(graph_auto_suppression_selector(never));
  EXPECT_FALSE(m.graph.automatic_allowed(never));
  ASSERT_TRUE(m.graph.forget_entity(m.mixed));
  EXPECT_FALSE(m.graph.automatic_allowed(m.mixed));

  // A clear alone never blocks relearning.
  ContextGraph cleared;
  const std::string learned = cleared.upsert_entity(EntityType::Term, "Zuvotron", automatic()).value();
  cleared.clear_automatic_learning();
  EXPECT_FALSE(cleared.entities.contains(learned));
  EXPECT_TRUE(cleared.automatic_allowed(learned));
}

TEST(ContextGraphFenceTest, StampsFollowTheEvidenceJustWritten) {
  ContextGraph graph;
  graph.deletion_fences.remove(graph_clear_automatic_selector());
  const std::string id = graph.upsert_entity(EntityType::Term, "Zuvotron", user()).value();
  EXPECT_TRUE(graph.record_context.at(id).empty()) << "a user write does not take in the automatic fences";

  // The merged evidence is now automatic-and-user, so still not automatic: it lives.
  ASSERT_TRUE(graph.upsert_entity(EntityType::Term, "Zuvotron", automatic()));
  EXPECT_EQ(graph.record_context.at(id), graph.deletion_fences.context({graph_clear_automatic_selector()}));
  graph.prune_deleted();
  EXPECT_TRUE(graph.entities.contains(id));
}

TEST(ContextGraphFenceTest, PruningNeverTouchesPreferencesOrSingleFacts) {
  MixedGraph m;
  ASSERT_TRUE(m.graph.set_writing_preference(std::nullopt, "tone", "warm", automatic()));
  m.graph.entities.at(m.user_entity).facts.emplace("f", Fact{"f", "k", 1, automatic(), FactStatus::Superseded});
  for (const auto& [key, preference] : m.graph.preferences) {
    m.graph.deletion_fences.remove(graph_record_selector(key));
    m.graph.deletion_fences.remove(graph_auto_suppression_selector(key));
  }
  m.graph.deletion_fences.remove(graph_record_selector("f"));
  m.graph.clear_automatic_learning();
  EXPECT_EQ(m.graph.preferences.size(), 1u);
  EXPECT_TRUE(m.graph.entities.at(m.user_entity).facts.contains("f"));
}

TEST(ContextGraphFenceTest, VerifiedPrivacyDeletionsCountAsFences) {
  SmallGraph g;
  PrivacyIndexKey key{};
  key.fill(3);
  const std::string selector = graph_record_selector(g.engines);
  const auto parsed = selector_spec(PrivacyDomain::Graph, selector);
  ASSERT_TRUE(parsed);
  const auto tag = selector_tag(key, PrivacyDomain::Graph, parsed->kind, parsed->body);
  ASSERT_TRUE(tag);
  const PrivacyFenceEvent event{PrivacyDomain::Graph, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", {*tag}};
  ASSERT_TRUE(g.graph.deletion_fences.install_privacy(PrivacyDomain::Graph, key, std::span(&event, 1)));
  EXPECT_FALSE(g.graph.automatic_allowed(g.engines));

  // Every selector the graph asks about (record, clear, suppression) is one of the graph domain.
  g.graph.prune_deleted();
  EXPECT_FALSE(g.graph.entities.contains(g.engines));
  EXPECT_TRUE(g.graph.entities.contains(g.ada));
  EXPECT_TRUE(g.graph.relations.empty());

  // Written again, the record is stamped with the verified deletion and stays.
  ASSERT_TRUE(g.graph.upsert_entity(EntityType::Company, "Engines", user(500)));
  EXPECT_EQ(g.graph.record_context.at(g.engines), (FenceIds{"6f9619ff-8b86-4d11-b42d-00c04fc964ff"}));
  ASSERT_TRUE(g.graph.upsert_entity(EntityType::Term, "Learned", automatic()));
  g.graph.clear_automatic_learning();
  EXPECT_TRUE(g.graph.entities.contains(g.engines));
}

}  // namespace
}  // namespace zuv::context_graph
