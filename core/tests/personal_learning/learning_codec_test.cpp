#include "zuv/personal_learning/learning_codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zuv::personal_learning {
namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000;
const std::string kFenceA = "0a6c0d52-5b1e-4c3f-9d2a-7e8f90a1b2c3";
const std::string kFenceB = "e3b7c4d5-1f2a-4b6c-8d9e-0f1a2b3c4d5e";

// The committed golden text, byte for byte.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(ZUV_PERSONAL_LEARNING_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PersonalLearningMemory read_text_ok(std::string_view text) {
  auto memory = deserialize_memory_text(text);
  EXPECT_TRUE(memory.has_value()) << text << "\n" << (memory ? "" : memory.error().text());
  return memory ? std::move(*memory) : PersonalLearningMemory();
}

// ---- golden texts -------------------------------------------------------------------------------

TEST(LearningCodec, GoldenDirectTexts) {
  struct Case {
    const char* fixture;
    PersonalLearningMemory memory;
  };
  PersonalLearningMemory spelling;
  EXPECT_TRUE(spelling.observe_spelling("Teh", "the", kT0).value());

  PersonalLearningMemory phrase(PersonalLearningMemory::Records{},
                                DeletionFences(DeletionFences::Events{{"all", {kFenceB, kFenceA}}}));
  EXPECT_TRUE(phrase.observe_phrase_preference("Best regards", "Kind regards", "com.example.mail", kT0).value());
  EXPECT_TRUE(phrase.observe_phrase_preference("best  regards", "Best wishes", "com.example.mail", kT0 + 5000).value());

  PersonalLearningMemory::Records records;
  records.emplace(LearningKey{LearningKind::Entity, LearningScope::global(), "ada lovelace", EntityType::Person},
                  LearnedMemoryRecord{LearnedValue::entity(EntityType::Person, "Ada Lovelace"), 2, 0, kT0,
                                      kT0 + 100'000, kT0 + 100'000, kLongHalfLifeMs, {}, {}});
  PersonalLearningMemory entity(std::move(records), DeletionFences());

  const Case cases[] = {
      {"global_spelling.json", spelling},
      {"application_phrase.json", phrase},
      {"entity_value.json", entity},
  };
  for (const Case& c : cases) {
    const std::string text = golden(c.fixture);
    EXPECT_EQ(direct_text(c.memory), text) << c.fixture;
    // Read back, it is the same memory and writes the same bytes.
    const PersonalLearningMemory read = read_text_ok(text);
    EXPECT_EQ(read, c.memory) << c.fixture;
    EXPECT_EQ(direct_text(read), text) << c.fixture;
    // The value tree carries the same members and reads back to the same memory.
    auto from_tree = deserialize_memory_tree(serialize_tree(c.memory));
    ASSERT_TRUE(from_tree.has_value()) << c.fixture;
    EXPECT_EQ(*from_tree, c.memory) << c.fixture;
  }

  // The value tree lists every object's members by name.
  EXPECT_EQ(json::dump(serialize_tree(phrase)), golden("application_phrase_tree.json"));
  EXPECT_EQ(read_text_ok(golden("application_phrase_tree.json")), phrase);

  const PersonalLearningMemory empty;
  EXPECT_EQ(direct_text(empty), R"({"records":[],"deletion_fences":{"events":{}}})");
  EXPECT_EQ(json::dump(serialize_tree(empty)), R"({"deletion_fences":{"events":{}},"records":[]})");
}

TEST(LearningCodec, StringsEscapeOnlyWhatJsonRequires) {
  const LearningKey key{LearningKind::Spelling, LearningScope::application("a/b\x7f"),
                        std::string("say \"hi\"\there\x01\\ \b\f\n\r\x1f"), std::nullopt};
  EXPECT_EQ(direct_text(key),
            "{\"kind\":\"spelling\",\"scope\":{\"scope\":\"application\",\"application_id\":\"a/b\x7f\"},"
            "\"subject\":\"say \\\"hi\\\"\\there\\u0001\\\\ \\b\\f\\n\\r\\u001f\",\"entity_type\":null}");
  const LearningKey devanagari{LearningKind::Terminology, LearningScope::global(), "नमस्ते दुनिया", std::nullopt};
  EXPECT_EQ(direct_text(devanagari),
            "{\"kind\":\"terminology\",\"scope\":{\"scope\":\"global\"},\"subject\":\"नमस्ते दुनिया\","
            "\"entity_type\":null}");
  for (const LearningKey& k : {key, devanagari}) {
    auto parsed = json::parse(direct_text(k));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(deserialize_key(*parsed), json::Read<LearningKey>(k));
    EXPECT_EQ(deserialize_key_tree(serialize_tree(k)), json::Read<LearningKey>(k));
  }
}

TEST(LearningCodec, DiagnosticTexts) {
  EXPECT_EQ(kind_diagnostic(LearningKind::FormattingPreference), "FormattingPreference");
  EXPECT_EQ(kind_diagnostic(LearningKind::Spelling), "Spelling");
  EXPECT_EQ(scope_diagnostic(LearningScope::global()), "Global");
  EXPECT_EQ(scope_diagnostic(LearningScope::application("com.\"x\"")), "Application(\"com.\\\"x\\\"\")");
}

// ---- reading ------------------------------------------------------------------------------------

constexpr std::string_view kKey = R"({"kind":"spelling","scope":{"scope":"global"},"subject":"teh","entity_type":null})";
constexpr std::string_view kRecordTail =
    R"("confirmations":1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[])";

std::string record_with(std::string_view value) {
  return "{\"value\":" + std::string(value) + "," + std::string(kRecordTail) + "}";
}
std::string memory_with(std::string_view key, std::string_view record) {
  return "{\"records\":[[" + std::string(key) + "," + std::string(record) + "]]}";
}
std::string memory_with_key(std::string_view key) { return memory_with(key, record_with(R"({"type":"text","value":"the"})")); }
std::string memory_with_value(std::string_view value) { return memory_with(kKey, record_with(value)); }
std::string memory_with_record(std::string_view record) { return memory_with(kKey, record); }
std::string key_with_scope(std::string_view scope) {
  return R"({"kind":"spelling","scope":)" + std::string(scope) + R"(,"subject":"teh"})";
}

TEST(LearningCodec, OtherArrangementsReadToTheCanonicalForm) {
  const std::string canonical = memory_with(kKey, record_with(R"({"type":"text","value":"the"})"));
  const std::string canonical_written =
      R"({"records":[[{"kind":"spelling","scope":{"scope":"global"},"subject":"teh","entity_type":null},{"value":{"type":"text","value":"the"},)" +
      std::string(kRecordTail) + R"(,"deletion_context":[]}]],"deletion_fences":{"events":{}}})";
  const std::string texts[] = {
      canonical,
      // Members in another order, unknown members at every level, a key without
      // "entity_type", a global scope with a null id, "type" last.
      R"({"unknown":{"records":1},"records":[[{"subject":"teh","x":[1,{"y":2}],"scope":{"application_id":null,"scope":"global","z":3},"kind":"spelling"},{"alternatives":[],"half_life_ms":1,"last_observed_ms":1,"last_confirmed_ms":1,"first_seen_ms":1,"contradictions":0,"confirmations":1,"extra":true,"value":{"value":"the","x":1,"type":"text"}}]]})",
      // Arrays of member values, names as objects holding null.
      R"([[[[{"spelling":null},[{"global":null},null],"teh",null],[["text","the"],1,0,1,1,1,1,[],[]]]]])",
      // A scope and a record as arrays, the fences given.
      R"({"records":[[{"kind":"spelling","scope":["global",null],"subject":"teh"},[{"type":"text","value":"the"},1,0,1,1,1,1,[]]]],"deletion_fences":{"events":{}}})",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(direct_text(read_text_ok(text)), canonical_written) << text;
  }
  const PersonalLearningMemory contexts =
      read_text_ok(memory_with_record(R"({"value":{"type":"text","value":"the"},)" + std::string(kRecordTail) +
                                      R"(,"deletion_context":["b","a","b"]})"));
  EXPECT_EQ(contexts.records().begin()->second.deletion_context, FenceIds({"a", "b"}));
  // The application scope with its id first; the largest integers.
  const PersonalLearningMemory application = read_text_ok(memory_with(
      key_with_scope(R"({"application_id":"com.x","scope":"application"})"),
      R"({"value":{"type":"text","value":"the"},"confirmations":4294967295,"contradictions":0,"first_seen_ms":18446744073709551615,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"));
  ASSERT_EQ(application.records().size(), 1u);
  EXPECT_EQ(application.records().begin()->first.scope, LearningScope::application("com.x"));
  EXPECT_EQ(application.records().begin()->second.confirmations, 4294967295u);
  EXPECT_EQ(application.records().begin()->second.first_seen_ms, 18446744073709551615u);
}

TEST(LearningCodec, PairsAreWrittenInKeyOrderAndTheLastOfEqualKeysStays) {
  auto pair = [](std::string_view kind, std::string_view scope, std::string_view subject, std::string_view type,
                 int confirmations) {
    return "[{\"kind\":\"" + std::string(kind) + "\",\"scope\":" + std::string(scope) + ",\"subject\":\"" +
           std::string(subject) + "\",\"entity_type\":" + std::string(type) +
           "},{\"value\":{\"type\":\"text\",\"value\":\"v\"},\"confirmations\":" + std::to_string(confirmations) +
           R"(,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]}])";
  };
  const std::string global = R"({"scope":"global"})";
  const std::string app = R"({"scope":"application","application_id":"app"})";
  const std::string text = "{\"records\":[" + pair("terminology", global, "a", "null", 1) + "," +
                           pair("spelling", app, "a", "null", 1) + "," + pair("spelling", global, "b", "null", 1) +
                           "," + pair("spelling", global, "ba", "null", 1) + "," +
                           pair("spelling", global, "b", "\"person\"", 1) + "," +
                           pair("spelling", global, "B", "null", 1) + "," + pair("spelling", global, "b", "null", 7) +
                           "]}";
  const PersonalLearningMemory memory = read_text_ok(text);
  struct Expected {
    LearningKind kind;
    bool global;
    const char* subject;
    bool typed;
    std::uint32_t confirmations;
  };
  const Expected expected[] = {
      {LearningKind::Spelling, true, "B", false, 1},  {LearningKind::Spelling, true, "b", false, 7},
      {LearningKind::Spelling, true, "b", true, 1},   {LearningKind::Spelling, true, "ba", false, 1},
      {LearningKind::Spelling, false, "a", false, 1}, {LearningKind::Terminology, true, "a", false, 1},
  };
  ASSERT_EQ(memory.records().size(), std::size(expected));
  std::size_t i = 0;
  std::size_t last_position = 0;
  const std::string written = direct_text(memory);
  for (const auto& [key, record] : memory.records()) {
    EXPECT_EQ(key.kind, expected[i].kind) << i;
    EXPECT_EQ(key.scope.is_global(), expected[i].global) << i;
    EXPECT_EQ(key.subject, expected[i].subject) << i;
    EXPECT_EQ(key.entity_type.has_value(), expected[i].typed) << i;
    EXPECT_EQ(record.confirmations, expected[i].confirmations) << i;
    const std::size_t position = written.find("[" + direct_text(key) + ",");
    EXPECT_NE(position, std::string::npos) << i;
    EXPECT_GE(position, last_position) << i;
    last_position = position;
    ++i;
  }
  // Reading what was written gives the same bytes again.
  EXPECT_EQ(direct_text(read_text_ok(written)), written);
}

TEST(LearningCodec, ReaderErrors) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string value_text = R"({"type":"text","value":"the"})";
  const Case cases[] = {
      {"{}", "missing field `records`"},
      {R"({"records":[],"records":[]})", "duplicate field `records`"},
      {R"({"records":{}})", "invalid type: map, expected a sequence"},
      {R"({"records":[{}]})", "invalid type: map, expected a tuple of size 2"},
      {"{\"records\":[[" + std::string(kKey) + "]]}", "invalid length 1, expected a tuple of size 2"},
      {"{\"records\":[[" + std::string(kKey) + "," + record_with(value_text) + ",1]]}", "trailing characters"},
      {R"({"records":[],"deletion_fences":{}})", "missing field `events`"},
      {R"("records")", "invalid type: string, expected struct PersonalLearningMemory"},
      {"[]", "invalid length 0, expected struct PersonalLearningMemory with 2 elements"},
      {R"({"records":[]} x)", "trailing characters"},
      // keys
      {memory_with_key(R"({"kind":"Spelling","scope":{"scope":"global"},"subject":"teh"})"),
       "unknown variant `Spelling`, expected one of `spelling`, `terminology`, `entity`, `alias`, "
       "`formatting_preference`, `phrase_preference`, `application_preference`"},
      {memory_with_key(R"({"kind":{"spelling":1},"scope":{"scope":"global"},"subject":"teh"})"),
       "invalid type: integer `1`, expected unit variant"},
      {memory_with_key(R"({"kind":7,"scope":{"scope":"global"},"subject":"teh"})"),
       "invalid type: integer `7`, expected variant identifier"},
      {memory_with_key(R"({"kind":"spelling","scope":{"scope":"global"}})"), "missing field `subject`"},
      {memory_with_key(R"({"kind":"spelling","scope":{"scope":"global"},"subject":"teh","entity_type":"animal"})"),
       "unknown variant `animal`, expected one of `person`, `project`, `company`, `product`, `place`, `term`, `topic`"},
      {memory_with_key(R"(["spelling",{"scope":"global"}])"), "invalid length 2, expected struct LearningKey with 4 elements"},
      {memory_with_key(R"(["spelling",{"scope":"global"},"teh",null,1])"), "trailing characters"},
      {memory_with_key(R"({"kind":"spelling","subject":"teh","subject":"teh"})"), "duplicate field `subject`"},
      // scopes
      {memory_with_key(key_with_scope(R"("global")")), "invalid type: string, expected adjacently tagged enum LearningScope"},
      {memory_with_key(key_with_scope(R"({"scope":"global","application_id":"x"})")),
       "invalid type: string, expected unit variant LearningScope::Global"},
      {memory_with_key(key_with_scope(R"({"scope":"application"})")), "missing field `application_id`"},
      {memory_with_key(key_with_scope(R"({"application_id":"x"})")), "missing field `scope`"},
      {memory_with_key(key_with_scope(R"({"scope":"global","scope":"global"})")), "duplicate field `scope`"},
      {memory_with_key(key_with_scope(R"({"scope":"application","application_id":"x","application_id":"x"})")),
       "duplicate field `application_id`"},
      {memory_with_key(key_with_scope(R"({"scope":"local"})")), "unknown variant `local`, expected `global` or `application`"},
      {memory_with_key(key_with_scope(R"(["global"])")), "invalid length 1, expected adjacently tagged enum LearningScope"},
      // values
      {memory_with_value(R"({"value":"the"})"), "missing field `type`"},
      {memory_with_value(R"({"type":"entity","value":"the","canonical_name":"x"})"), "missing field `entity_type`"},
      {memory_with_value(R"({"type":"entity","entity_type":"person"})"), "missing field `canonical_name`"},
      {memory_with_value(R"({"type":"number","value":"the"})"), "unknown variant `number`, expected `text` or `entity`"},
      {memory_with_value(R"({"type":"text","value":"a","type":"text"})"), "duplicate field `type`"},
      {memory_with_value(R"({"type":"text","value":"a","value":"b"})"), "duplicate field `value`"},
      {memory_with_value(R"({"type":1,"value":"a"})"), "invalid type: integer `1`, expected variant identifier"},
      {memory_with_value(R"("the")"), "invalid type: string, expected internally tagged enum LearnedValue"},
      {memory_with_value(R"(["text"])"), "invalid length 0, expected struct variant LearnedValue::Text with 1 element"},
      {memory_with_value(R"(["entity","person"])"),
       "invalid length 1, expected struct variant LearnedValue::Entity with 2 elements"},
      // records and alternatives
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1})"),
       "missing field `alternatives`"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"alternatives":[]})"),
       "missing field `confirmations`"},
      {memory_with_record(R"([{"type":"text","value":"the"},1,0,1,1,1,1])"),
       "invalid length 7, expected struct LearnedMemoryRecord with 9 elements"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":4294967296,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":-1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid value: integer `-1`, expected u32"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1.0,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid type: floating point `1.0`, expected u32"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1e0,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid type: floating point `1.0`, expected u32"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":"1","contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid type: string, expected u32"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1,"contradictions":0,"first_seen_ms":null,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[]})"),
       "invalid type: null, expected u64"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},)" + std::string(kRecordTail) + R"(,"deletion_context":"a"})"),
       "invalid type: string, expected a sequence"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":{}})"),
       "invalid type: map, expected a sequence"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[[{"type":"text","value":"b"},1]]})"),
       "invalid length 2, expected struct AlternativeObservation with 4 elements"},
      {memory_with_record(R"({"value":{"type":"text","value":"the"},"confirmations":1,"contradictions":0,"first_seen_ms":1,"last_confirmed_ms":1,"last_observed_ms":1,"half_life_ms":1,"alternatives":[{"value":{"type":"text","value":"b"},"last_seen_ms":1}]})"),
       "missing field `observations`"},
  };
  for (const Case& c : cases) {
    auto read = deserialize_memory_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
    EXPECT_TRUE(read.error().position.has_value()) << c.text;
  }
  auto positioned = deserialize_memory_text("{\n\"records\":{}}");
  ASSERT_FALSE(positioned.has_value());
  EXPECT_EQ(positioned.error().text(), "invalid type: map, expected a sequence at line 2 column 12");
}

TEST(LearningCodec, ValueTreeReaderReportsExtraElementsAsLength) {
  nlohmann::json memory = serialize_tree(PersonalLearningMemory());
  memory["records"] = nlohmann::json::array(
      {nlohmann::json::array({nlohmann::json::array({"spelling", {{"scope", "global"}}, "teh", nullptr, 1}),
                              nlohmann::json::parse(record_with(R"({"type":"text","value":"the"})"))})});
  auto read = deserialize_memory_tree(memory);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "invalid length 5, expected fewer elements in array");

  auto key = deserialize_key_tree(nlohmann::json{{"kind", "alias"}, {"scope", {{"scope", "global"}}}, {"subject", "x"}});
  EXPECT_EQ(key, json::Read<LearningKey>(LearningKey{LearningKind::Alias, LearningScope::global(), "x", std::nullopt}));
}

}  // namespace
}  // namespace zuv::personal_learning
