#include "zuv/context_graph/graph_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::context_graph {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kFence = "6f1c1a52-3f7e-4c8e-9a4b-2d3e4f5a6b7c";

// ---- the records of record_forms.py, built in code -------------------------------------------

Provenance provenance() { return {SourceKind::Dictation, "automatic-context-dictation", "window 2"}; }
Provenance plain_provenance() { return {SourceKind::User, "settings", std::nullopt}; }

Evidence evidence() { return {750, 1700000000000, kU64Max, 1800000000000, std::nullopt, {provenance(), plain_provenance()}}; }
Evidence small_evidence() { return {900, 5, 6, std::nullopt, 86400000, {plain_provenance()}}; }

Alias alias() { return {"ACME", "com.example.mail", small_evidence()}; }

Fact fact() {
  nlohmann::json value = nlohmann::json::object();
  value["b"] = {{"z", 1}, {"a", std::numeric_limits<std::int64_t>::min()}};
  value["a"] = nlohmann::json::array({kU64Max, 1.5, "x\"y", nullptr, true});
  return {"fact-1", "role", value, small_evidence(), FactStatus::Conflicting};
}

Entity entity() {
  Entity out{"ent-0123456789abcdef01234567", EntityType::Company, "Acme Corp", small_evidence(), {}, {}};
  out.aliases.emplace("com.example.mail|acme", alias());
  out.facts.emplace("fact-1", fact());
  return out;
}

Relation relation() { return {"rel-0123456789abcdef01234567", "ent-a", "works at", "ent-b", small_evidence()}; }

Preference preference() {
  return {PreferenceKind::Writing, PreferenceScope::application("com.example.mail"), "sign-off",
          nlohmann::json{{"y", "Best"}, {"x", {1, -2}}}, small_evidence()};
}

ContradictionStatus resolved() { return {ContradictionStatus::Resolved{"fact-2", 30}}; }

Contradiction contradiction() {
  return {"con-0123456789abcdef01234567", "ent-a", "role", {"fact-1", "fact-2"}, 10, 20, resolved()};
}

MentionEvent mention() { return {"ent-a", kU64Max, std::nullopt, "automatic-context-dictation"}; }

ContextGraph graph() {
  ContextGraph g;
  g.revision = 7;
  g.entities.emplace(entity().id, entity());
  g.relations.emplace(relation().id, relation());
  g.preferences.emplace("writing|com.example.mail|sign-off", preference());
  g.contradictions.emplace(contradiction().id, contradiction());
  g.mentions = {mention(), MentionEvent{"ent-a", 3, "com.example.mail", "automatic-context-dictation"}};
  g.deletion_fences = DeletionFences({{"graph-record:ab", {std::string(kFence)}}});
  g.record_context.emplace(entity().id, FenceIds{std::string(kFence)});
  return g;
}

nlohmann::json golden_texts() {
  std::ifstream in(std::string(ZUV_CONTEXT_GRAPH_FIXTURES_DIR) + "/record_forms.json");
  EXPECT_TRUE(in) << "record_forms.json is missing";
  return nlohmann::json::parse(in);
}

// ---- helpers ---------------------------------------------------------------------------------

template <class T, class W>
std::string written(W write, const T& record, Rendering r) {
  std::string out;
  json::Writer<std::string> w(out);
  write(w, record, r);
  return out;
}

template <class F>
auto read_text(F read, std::string_view text) -> decltype(read(std::declval<const json::Value&>())) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read(*value);
}

// The reader's report without its position, or "" when the text was read.
template <class F>
std::string report(F read, std::string_view text) {
  auto result = read_text(read, text);
  return result ? "" : result.error().message;
}

// One golden record: writes it in a rendering, and reads a text back comparing with it.
struct GoldenCase {
  std::string name;
  std::function<std::string(Rendering)> write;
  std::function<std::string(std::string_view)> read_back;  // "" when equal, else what went wrong
};

template <class T, class W, class R>
GoldenCase golden(std::string name, T record, W write, R read) {
  return {std::move(name), [=](Rendering r) { return written(write, record, r); },
          [=](std::string_view text) -> std::string {
            auto back = read_text(read, text);
            if (!back) return back.error().text();
            return *back == record ? "" : "read back a different record";
          }};
}

#define WRITER(f) [](json::Writer<std::string>& w, const auto& v, Rendering r) { f(w, v, r); }

// ---- golden texts ----------------------------------------------------------------------------

TEST(GraphJsonTest, EveryRecordMatchesItsGoldenTextsAndReadsBackFromEither) {
  const nlohmann::json texts = golden_texts();
  const std::vector<GoldenCase> cases = {
      golden("provenance", provenance(), WRITER(write_provenance), read_provenance),
      golden("evidence", evidence(), WRITER(write_evidence), read_evidence),
      golden("alias", alias(), WRITER(write_alias), read_alias),
      golden("fact", fact(), WRITER(write_fact), read_fact),
      golden("entity", entity(), WRITER(write_entity), read_entity),
      golden("relation", relation(), WRITER(write_relation), read_relation),
      golden("preference_scope_global", PreferenceScope::global(), WRITER(write_preference_scope),
             read_preference_scope),
      golden("preference_scope_application", PreferenceScope::application("com.example.mail"),
             WRITER(write_preference_scope), read_preference_scope),
      golden("preference", preference(), WRITER(write_preference), read_preference),
      golden("contradiction_status_unresolved", ContradictionStatus{}, WRITER(write_contradiction_status),
             read_contradiction_status),
      golden("contradiction_status_resolved", resolved(), WRITER(write_contradiction_status),
             read_contradiction_status),
      golden("contradiction", contradiction(), WRITER(write_contradiction), read_contradiction),
      golden("mention", mention(), WRITER(write_mention), read_mention),
      golden("graph", graph(), WRITER(write_graph), read_graph),
  };
  ASSERT_EQ(texts.size(), cases.size()) << "every golden text has a case";
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(texts.contains(c.name));
    const std::string table = texts[c.name]["table"];
    const std::string sorted = texts[c.name]["sorted"];
    EXPECT_EQ(c.write(Rendering::Table), table);
    EXPECT_EQ(c.write(Rendering::Sorted), sorted);
    EXPECT_EQ(c.read_back(table), "");
    EXPECT_EQ(c.read_back(sorted), "");
  }
}

TEST(GraphJsonTest, GraphTextHelpersRoundTripBothRenderings) {
  const nlohmann::json texts = golden_texts();
  EXPECT_EQ(graph_to_json(graph()).view(), texts["graph"]["table"].get<std::string>());
  EXPECT_EQ(graph_to_json(graph(), Rendering::Sorted).view(), texts["graph"]["sorted"].get<std::string>());
  auto back = graph_from_json(texts["graph"]["sorted"].get<std::string>());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, graph());
}

TEST(GraphJsonTest, EmptyContainersAreWrittenAndReadBack) {
  ContextGraph empty;
  const std::string text(graph_to_json(empty).view());
  EXPECT_EQ(text,
            R"({"schema_version":1,"revision":1,"entities":{},"relations":{},"preferences":{},"contradictions":{},)"
            R"("mentions":[],"deletion_fences":{"events":{}},"record_context":{}})");
  auto back = graph_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);

  Entity bare{"ent-x", EntityType::Topic, "Rust", small_evidence(), {}, {}};
  const std::string entity_text = written(WRITER(write_entity), bare, Rendering::Table);
  EXPECT_NE(entity_text.find(R"("aliases":{},"facts":{})"), std::string::npos) << entity_text;
  auto entity_back = read_text(read_entity, entity_text);
  ASSERT_TRUE(entity_back);
  EXPECT_EQ(*entity_back, bare);
}

// ---- free values -----------------------------------------------------------------------------

TEST(GraphJsonTest, FreeValuesAreWrittenSortedAndKeepEveryIntegerDigit) {
  // Members out of order, a repeated member (the later wins), and the extremes of both
  // integer widths.
  const std::string text = R"({"id":"f","key":"k","evidence":{"confidence":1,"first_seen_ms":1,"last_seen_ms":1,)"
                           R"("provenance":[]},"status":"active","value":{"b":{"d":1,"c":2},"a":0,)"
                           R"("n":[18446744073709551615,-9223372036854775808,9223372036854775807,-1,0.1],"a":3}})";
  auto read = read_text(read_fact, text);
  ASSERT_TRUE(read) << read.error().text();
  const std::string expected_value =
      R"({"a":3,"b":{"c":2,"d":1},"n":[18446744073709551615,-9223372036854775808,9223372036854775807,-1,0.1]})";
  for (Rendering r : {Rendering::Table, Rendering::Sorted}) {
    const std::string out = written(WRITER(write_fact), *read, r);
    EXPECT_NE(out.find(R"("value":)" + expected_value), std::string::npos) << out;
  }
  Preference pref = preference();
  pref.value = read->value;
  for (Rendering r : {Rendering::Table, Rendering::Sorted}) {
    const std::string out = written(WRITER(write_preference), pref, r);
    EXPECT_NE(out.find(R"("value":)" + expected_value), std::string::npos) << out;
  }
}

// ---- the reader ------------------------------------------------------------------------------

constexpr std::string_view kEvidence =
    R"({"confidence":1,"first_seen_ms":1,"last_seen_ms":1,"expires_at_ms":null,"half_life_ms":null,"provenance":[]})";

std::string with_evidence(std::string_view head) { return std::string(head) + R"("evidence":)" + std::string(kEvidence) + "}"; }

TEST(GraphJsonTest, ReaderRefusesWhatTheFormDoesNotAllowAndTakesTheRest) {
  using Reader = std::function<std::string(std::string_view)>;
  const Reader evidence_r = [](std::string_view t) { return report(read_evidence, t); };
  const Reader provenance_r = [](std::string_view t) { return report(read_provenance, t); };
  const Reader fact_r = [](std::string_view t) { return report(read_fact, t); };
  const Reader entity_r = [](std::string_view t) { return report(read_entity, t); };
  const Reader alias_r = [](std::string_view t) { return report(read_alias, t); };
  const Reader relation_r = [](std::string_view t) { return report(read_relation, t); };
  const Reader mention_r = [](std::string_view t) { return report(read_mention, t); };
  const Reader preference_r = [](std::string_view t) { return report(read_preference, t); };
  const Reader scope_r = [](std::string_view t) { return report(read_preference_scope, t); };
  const Reader status_r = [](std::string_view t) { return report(read_contradiction_status, t); };
  const Reader contradiction_r = [](std::string_view t) { return report(read_contradiction, t); };
  const Reader graph_r = [](std::string_view t) { return report(read_graph, t); };

  const std::string six_kinds = "one of `user`, `dictation`, `application`, `imported`, `inference`, `system`";
  const std::string seven_types = "one of `person`, `project`, `company`, `product`, `place`, `term`, `topic`";
  const std::string graph_head = R"({"schema_version":1,"revision":1,"relations":{},"preferences":{},)"
                                 R"("contradictions":{},"mentions":[],)";
  struct Case {
    const Reader* read;
    std::string text;
    std::string error;  // "" when the text is read
  };
  const std::vector<Case> cases = {
      // Evidence: required members, integer widths and forms.
      {&evidence_r, R"({"confidence":1,"first_seen_ms":1,"last_seen_ms":1})", "missing field `provenance`"},
      {&evidence_r, R"({"first_seen_ms":1,"last_seen_ms":1})", "missing field `confidence`"},
      {&evidence_r, R"({"Confidence":1,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "missing field `confidence`"},
      {&evidence_r, R"({"confidence":1001,"first_seen_ms":9,"last_seen_ms":1,"provenance":[]})", ""},
      {&evidence_r, R"({"confidence":65535,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})", ""},
      {&evidence_r, R"({"confidence":65536,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "invalid value: integer `65536`, expected u16"},
      {&evidence_r, R"({"confidence":-1,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "invalid value: integer `-1`, expected u16"},
      {&evidence_r, R"({"confidence":1000.0,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "invalid type: floating point `1000.0`, expected u16"},
      {&evidence_r, R"({"confidence":1e3,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "invalid type: floating point `1000.0`, expected u16"},
      {&evidence_r, R"({"confidence":"1000","first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "invalid type: string, expected u16"},
      {&evidence_r, R"({"confidence":1,"first_seen_ms":1,"last_seen_ms":18446744073709551616,"provenance":[]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {&evidence_r, R"({"confidence":1,"first_seen_ms":1,"last_seen_ms":1,"half_life_ms":1.5,"provenance":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {&evidence_r, R"({"confidence":1,"confidence":2,"first_seen_ms":1,"last_seen_ms":1,"provenance":[]})",
       "duplicate field `confidence`"},
      // Enumerations match exactly.
      {&provenance_r, R"({"kind":"Dictation","source_id":"s"})",
       "unknown variant `Dictation`, expected " + six_kinds},
      {&provenance_r, R"({"source_id":"s","kind":"system"})", ""},
      {&fact_r, with_evidence(R"({"id":"f","key":"k","value":1,"status":"resolved",)"),
       "unknown variant `resolved`, expected one of `active`, `conflicting`, `superseded`"},
      {&fact_r, with_evidence(R"({"id":"f","key":"k","status":"active",)"), "missing field `value`"},
      {&fact_r, with_evidence(R"({"id":"f","key":"k","value":null,"status":"superseded",)"), ""},
      // Entities, aliases, relations, mentions.
      {&entity_r, with_evidence(R"({"id":"e","entity_type":"Person","canonical_name":"n","aliases":{},"facts":{},)"),
       "unknown variant `Person`, expected " + seven_types},
      {&entity_r, with_evidence(R"({"id":"e","entity_type":"person","canonical_name":"n","facts":{},)"),
       "missing field `aliases`"},
      {&entity_r, with_evidence(R"({"entity_type":"person","canonical_name":"n","aliases":{},)"), "missing field `id`"},
      {&entity_r, with_evidence(R"({"id":"e","entity_type":null,"canonical_name":"n","aliases":{},"facts":{},)"),
       "invalid type: null, expected variant identifier"},
      {&entity_r, with_evidence(R"({"id":"e","entity_type":"term","canonical_name":7,"aliases":{},"facts":{},)"),
       "invalid type: integer `7`, expected a string"},
      {&entity_r, with_evidence(R"({"id":"e","entity_type":"term","canonical_name":"n","aliases":null,"facts":{},)"),
       "invalid type: null, expected a map"},
      {&alias_r, with_evidence(R"({"value":"a","value":"b",)"), "duplicate field `value`"},
      {&alias_r, with_evidence(R"({"value":"a","extra":[1,{"x":2}],)"), ""},
      {&relation_r, with_evidence(R"({"id":"r","from_entity_id":"a","predicate":"p","predicate":"q","to_entity_id":"b",)"),
       "duplicate field `predicate`"},
      {&mention_r, R"({"entity_id":"e","observed_at_ms":1.5,"source_id":"s"})",
       "invalid type: floating point `1.5`, expected u64"},
      {&mention_r, R"({"entity_id":"e","observed_at_ms":-3,"source_id":"s"})",
       "invalid value: integer `-3`, expected u64"},
      {&mention_r, R"({"source_id":"s","observed_at_ms":3,"entity_id":"e"})", ""},
      // Preferences and their adjacently tagged scope.
      {&preference_r, with_evidence(R"({"kind":"Writing","scope":{"scope":"global"},"key":"k","value":1,)"),
       "unknown variant `Writing`, expected `application` or `writing`"},
      {&preference_r, with_evidence(R"({"kind":"writing","scope":{"scope":"global"},)"), "missing field `key`"},
      {&preference_r, with_evidence(R"({"kind":"writing","scope":{"scope":"global"},"key":"k",)"),
       "missing field `value`"},
      {&scope_r, R"({"scope":"global","application_id":null})", ""},
      {&scope_r, R"({"application_id":"mail","scope":"application"})", ""},
      {&scope_r, R"({"scope":"application"})", "missing field `application_id`"},
      {&scope_r, R"({"scope":"global","application_id":"mail"})", "invalid type: string, expected unit variant"},
      {&scope_r, R"({"application_id":"mail"})", "missing field `scope`"},
      {&scope_r, R"({"scope":"Global"})", "unknown variant `Global`, expected `global` or `application`"},
      {&scope_r, R"({"scope":"global","scope":"global"})", "duplicate field `scope`"},
      {&scope_r, R"({"scope":"application","application_id":"a","application_id":"b"})",
       "duplicate field `application_id`"},
      {&scope_r, R"({"scope":"application","application_id":5})", "invalid type: integer `5`, expected a string"},
      {&scope_r, R"("global")", "invalid type: string, expected struct PreferenceScope"},
      // Contradictions and their internally tagged status.
      {&status_r, R"({"preferred_fact_id":"f","resolved_at_ms":1,"state":"resolved"})", ""},
      {&status_r, R"({"preferred_fact_id":7,"resolved_at_ms":"x","state":"unresolved"})", ""},
      {&status_r, R"({"resolved_at_ms":1,"state":"resolved"})", "missing field `preferred_fact_id`"},
      {&status_r, R"({"state":"resolved"})", "missing field `preferred_fact_id`"},
      {&status_r, R"({"preferred_fact_id":"f","state":"resolved"})", "missing field `resolved_at_ms`"},
      {&status_r, R"({"preferred_fact_id":"f","resolved_at_ms":1})", "missing field `state`"},
      {&status_r, R"({"state":"resolved","preferred_fact_id":"f","resolved_at_ms":1,"state":"resolved"})",
       "duplicate field `state`"},
      {&status_r, R"({"state":"Resolved"})", "unknown variant `Resolved`, expected `unresolved` or `resolved`"},
      {&status_r, R"({"state":"resolved","preferred_fact_id":"f","resolved_at_ms":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {&status_r, R"("resolved")", "invalid type: string, expected internally tagged enum ContradictionStatus"},
      {&contradiction_r, "{}", "missing field `id`"},
      {&contradiction_r,
       R"({"id":"c","entity_id":"e","key":"k","fact_ids":["nowhere"],"detected_at_ms":1,"updated_at_ms":0,)"
       R"("status":{"state":"unresolved"}})",
       ""},
      // The document.
      {&graph_r, graph_head + R"("entities":{}})", ""},
      {&graph_r, R"({"schema_version":1,"revision":1,"entities":{},"relations":{},"preferences":{},"contradictions":{}})",
       "missing field `mentions`"},
      {&graph_r, graph_head + R"("entities":{},"revision":2})", "duplicate field `revision`"},
      {&graph_r, graph_head + R"("entities":{},"deletion_fences":null})",
       "invalid type: null, expected struct DeletionFences"},
      {&graph_r, graph_head + R"("entities":{},"record_context":{"r":"x"}})", "invalid type: string, expected a sequence"},
      {&graph_r, graph_head + R"("entities":{}} x)", "trailing characters"},
      {&graph_r, "[]", "invalid type: sequence, expected struct ContextGraph"},
  };
  for (const Case& c : cases) EXPECT_EQ((*c.read)(c.text), c.error) << c.text;
}

TEST(GraphJsonTest, ReaderKeepsWhatItReadsAndWritesBackTheCanonicalForm) {
  // A global scope with a null application id, and an unresolved status carrying resolved
  // members, come back in their written form.
  auto scope = read_text(read_preference_scope, R"({"application_id":null,"scope":"global"})");
  ASSERT_TRUE(scope);
  EXPECT_EQ(written(WRITER(write_preference_scope), *scope, Rendering::Table), R"({"scope":"global"})");
  auto app = read_text(read_preference_scope, R"({"application_id":"Mail  App","scope":"application"})");
  ASSERT_TRUE(app);
  EXPECT_EQ(*app, PreferenceScope::application("Mail  App")) << "read without cleaning";
  auto status = read_text(read_contradiction_status, R"({"preferred_fact_id":"f","state":"unresolved","resolved_at_ms":9})");
  ASSERT_TRUE(status);
  EXPECT_EQ(written(WRITER(write_contradiction_status), *status, Rendering::Sorted), R"({"state":"unresolved"})");
  auto late_tag = read_text(read_contradiction_status, R"({"resolved_at_ms":9,"preferred_fact_id":"f","state":"resolved"})");
  ASSERT_TRUE(late_tag);
  EXPECT_EQ(*late_tag, (ContradictionStatus{ContradictionStatus::Resolved{"f", 9}}));

  // Absent optional members read as none and are written back as null; unknown members go.
  auto alias_read = read_text(read_alias, with_evidence(R"({"extra":1,"value":"a",)"));
  ASSERT_TRUE(alias_read);
  EXPECT_FALSE(alias_read->application_id.has_value());
  EXPECT_EQ(written(WRITER(write_alias), *alias_read, Rendering::Table),
            std::string(R"({"value":"a","application_id":null,"evidence":)") + std::string(kEvidence) + "}");
  auto evidence_read = read_text(read_evidence, R"({"provenance":[{"source_id":"s","kind":"user"}],"last_seen_ms":1,)"
                                                 R"("first_seen_ms":1,"confidence":1})");
  ASSERT_TRUE(evidence_read);
  EXPECT_EQ(written(WRITER(write_evidence), *evidence_read, Rendering::Table),
            R"({"confidence":1,"first_seen_ms":1,"last_seen_ms":1,"expires_at_ms":null,"half_life_ms":null,)"
            R"("provenance":[{"kind":"user","source_id":"s","locator":null}]})");

  // Map keys: a repeated key keeps the later entry; a key that differs from the record's id
  // is kept as it is. Mentions keep their order.
  const std::string entity_a = with_evidence(R"({"id":"ent-a","entity_type":"person","canonical_name":"First","aliases":{},"facts":{},)");
  const std::string entity_b = with_evidence(R"({"id":"ent-a","entity_type":"person","canonical_name":"Second","aliases":{},"facts":{},)");
  const std::string text = R"({"schema_version":1,"revision":3,"entities":{"ent-a":)" + entity_a + R"(,"ent-a":)" + entity_b +
                           R"(,"other-key":)" + entity_a + R"(},"relations":{},"preferences":{},"contradictions":{},)"
                           R"("mentions":[{"entity_id":"z","observed_at_ms":2,"source_id":"s"},)"
                           R"({"entity_id":"a","observed_at_ms":1,"source_id":"s"}],)"
                           R"("record_context":{"ent-a":["f2","f1","f2"]},"_local_privacy":7})";
  auto g = graph_from_json(text);
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_EQ(g->entities.size(), 2U);
  EXPECT_EQ(g->entities.at("ent-a").canonical_name, "Second");
  EXPECT_EQ(g->entities.at("other-key").id, "ent-a");
  ASSERT_EQ(g->mentions.size(), 2U);
  EXPECT_EQ(g->mentions[0].entity_id, "z");
  EXPECT_EQ(g->record_context.at("ent-a"), (FenceIds{"f1", "f2"}));
  EXPECT_TRUE(g->deletion_fences.events().empty());
}

}  // namespace
}  // namespace zuv::context_graph
