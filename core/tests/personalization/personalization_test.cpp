#include "zuv/personalization/personalization.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zuv/text/text.hpp"

namespace zuv::personalization {
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::string direct(const auto& value) {
  std::string text;
  DirectWriter writer(text);
  serialize(writer, value);
  return text;
}

// ---- vocabulary ---------------------------------------------------------------------------------

TEST(PersonalLexicon, AddTrimsKeepsCaseAndIgnoresBlanks) {
  PersonalLexicon lexicon;
  lexicon.add("  Kubernetes  ");
  EXPECT_EQ(lexicon.entries(), PersonalLexicon::Entries({"Kubernetes"}));
  lexicon.add("Kubernetes");
  lexicon.add(" ");
  lexicon.add("\u2003\t");  // Unicode white space only
  EXPECT_EQ(lexicon.entries(), PersonalLexicon::Entries({"Kubernetes"}));
  lexicon.add("kubernetes");
  lexicon.add("\u00a0New  York\u00a0");  // inner spacing is kept
  EXPECT_EQ(lexicon.entries(), PersonalLexicon::Entries({"Kubernetes", "New  York", "kubernetes"}));
  EXPECT_EQ(direct(lexicon), R"({"entries":["Kubernetes","New  York","kubernetes"]})");
}

TEST(PersonalLexicon, RemoveMatchesBytesWithoutTrimming) {
  PersonalLexicon lexicon;
  lexicon.add("Kubernetes");
  EXPECT_FALSE(lexicon.remove("Kubernetes "));
  EXPECT_FALSE(lexicon.remove("kubernetes"));
  EXPECT_EQ(lexicon.entries().size(), 1u);
  EXPECT_TRUE(lexicon.remove("Kubernetes"));
  EXPECT_TRUE(lexicon.entries().empty());
}

// ---- recording corrections ----------------------------------------------------------------------

TEST(CorrectionMemory, ConfirmationsUnderOneKey) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  memory.record("teh", "the");
  memory.record("Teh", "the");  // filed under the same key
  ASSERT_EQ(memory.records().size(), 1u);
  EXPECT_EQ(memory.records().at("teh"), (CorrectionRecord{"the", 3, 0, 3}));
  EXPECT_EQ(memory.observation(), 3u);

  memory.record("new  york", "New\tYork");
  EXPECT_EQ(memory.records().at("new york"), (CorrectionRecord{"New York", 1, 0, 4}));
}

TEST(CorrectionMemory, ThirdContradictionTakesOver) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  memory.record("teh", "then");
  memory.record("teh", "then");
  EXPECT_EQ(memory.records().at("teh"), (CorrectionRecord{"the", 1, 2, 1}));
  memory.record("teh", "then");
  EXPECT_EQ(memory.records().at("teh"), (CorrectionRecord{"then", 1, 0, 4}));
  // Case counts: "The" contradicts "the".
  memory.record("teh", "Then");
  EXPECT_EQ(memory.records().at("teh"), (CorrectionRecord{"then", 1, 1, 4}));
}

TEST(CorrectionMemory, CorrectionsThatSayNothingChangeNothing) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  const CorrectionMemory before = memory;
  for (const auto& [recognized, replacement] : std::vector<std::pair<std::string, std::string>>{
           {"a", "a"}, {"teh", ""}, {"", "the"}, {" \t ", "the"}, {"teh", "\u3000"}, {"new  york", "new york"}}) {
    memory.record(recognized, replacement);
    EXPECT_EQ(memory, before) << recognized << " -> " << replacement;
  }
}

TEST(CorrectionMemory, CountersSaturate) {
  CorrectionMemory memory({{"teh", CorrectionRecord{"the", kU32Max, 0, 7}}}, kU64Max);
  memory.record("teh", "the");
  EXPECT_EQ(memory.records().at("teh"), (CorrectionRecord{"the", kU32Max, 0, kU64Max}));
  EXPECT_EQ(memory.observation(), kU64Max);

  // A saturated record can still be taken over: the sum uses confirmations capped two below.
  CorrectionMemory saturated({{"teh", CorrectionRecord{"the", kU32Max, kU32Max - 1, 7}}}, 10);
  saturated.record("teh", "then");
  EXPECT_EQ(saturated.records().at("teh"), (CorrectionRecord{"then", 1, 0, 11}));
}

TEST(CorrectionMemory, ClearKeepsTheCounterAndRemoveNormalises) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  memory.record("adn", "and");
  EXPECT_FALSE(memory.remove("nothing"));
  EXPECT_TRUE(memory.remove("  ADN "));
  EXPECT_EQ(memory.record_for("adn"), nullptr);
  memory.clear();
  EXPECT_TRUE(memory.records().empty());
  memory.record("teh", "the");
  EXPECT_EQ(memory.records().at("teh").last_observation, 3u);
}

TEST(CorrectionMemory, RecordsInPhraseByteOrder) {
  CorrectionMemory memory;
  for (const char* phrase : {"zed", "Apple", "apple pie", "b"}) memory.record(phrase, "x");
  std::vector<std::string> phrases;
  for (const auto& [phrase, record] : memory.records()) phrases.push_back(phrase);
  EXPECT_EQ(phrases, (std::vector<std::string>{"apple", "apple pie", "b", "zed"}));
}

// ---- the replacement score ----------------------------------------------------------------------

TEST(CorrectionMemory, ReplacementScoreTable) {
  struct Case {
    std::uint32_t confirmations;
    std::uint32_t contradictions;
    std::uint64_t age;
    bool offered;
  };
  const Case cases[] = {
      {2, 2, 99, true},            // 50 - 0
      {2, 2, 100, false},          // 50 - 1
      {1, 0, 0, true},             // 100
      {1, 0, 1'000'000, true},     // 100 - 30: the penalty stops at 30
      {1, 0, kU64Max - 10, true},  // still 70
      {1, 1, 99, true},            // 50
      {1, 1, 100, false},
      {1, 2, 0, false},            // 33
      {3, 2, 1'099, true},         // 60 - 10
      {3, 2, 1'100, false},        // 60 - 11
      {0, 0, 0, false},            // nothing confirmed
  };
  for (const Case& c : cases) {
    const std::uint64_t last = 10;
    const CorrectionMemory memory({{"teh", CorrectionRecord{"the", c.confirmations, c.contradictions, last}}},
                                  last + c.age);
    EXPECT_EQ(memory.replacement_for("teh"), c.offered ? std::optional<std::string>("the") : std::nullopt)
        << c.confirmations << "/" << c.contradictions << " at age " << c.age;
  }
  // An observation behind the record (from another device's counter) counts as age 0.
  const CorrectionMemory behind({{"teh", CorrectionRecord{"the", 2, 2, 500}}}, 3);
  EXPECT_EQ(behind.replacement_for("teh"), "the");
}

TEST(CorrectionMemory, LookupsUseTheKeyForm) {
  CorrectionMemory memory;
  memory.record("new york", "New York");
  EXPECT_EQ(memory.replacement_for("NEW \t York"), "New York");
  ASSERT_NE(memory.record_for(" New  YORK "), nullptr);
  EXPECT_EQ(memory.record_for(" New  YORK ")->replacement, "New York");
  EXPECT_EQ(memory.replacement_for("york"), std::nullopt);
}

// The pipeline's learned-text stage asks the legacy memory when the learning memory is silent.
TEST(CorrectionMemory, PipelineAsksForReplacements) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  memory.record("new york", "New York");
  memory.record("adn", "and");
  memory.record("adn", "an");
  memory.record("adn", "an");  // the (1, 2): no longer offered
  const EmptyLearningMemory learning;
  const PersonalLearningNormalizer normalizer(memory, learning, 1);
  const ContextSnapshot snapshot;
  EXPECT_EQ(normalizer.transform("teh cat, adn teh dog", snapshot), Result<std::string>("The cat, adn the dog"));
  EXPECT_EQ(normalizer.transform("new   york", snapshot), Result<std::string>("New York"));
}

// ---- JSON ---------------------------------------------------------------------------------------

TEST(PersonalizationJson, WritersGiveDeclaredOrderDirectlyAndSortedTrees) {
  CorrectionMemory memory;
  memory.record("teh", "the");
  memory.record("adn", "and");
  EXPECT_EQ(direct(memory),
            R"({"replacements":{"adn":{"replacement":"and","confirmations":1,"contradictions":0,"last_observation":2},)"
            R"("teh":{"replacement":"the","confirmations":1,"contradictions":0,"last_observation":1}},"observation":2})");
  EXPECT_EQ(json::dump(serialize_tree(memory)),
            R"({"observation":2,"replacements":{"adn":{"confirmations":1,"contradictions":0,"last_observation":2,)"
            R"("replacement":"and"},"teh":{"confirmations":1,"contradictions":0,"last_observation":1,"replacement":"the"}}})");
  EXPECT_EQ(direct(CorrectionMemory()), R"({"replacements":{},"observation":0})");
  EXPECT_EQ(json::dump(serialize_tree(PersonalLexicon())), R"({"entries":[]})");

  // Both forms read back to the same values.
  auto from_text = deserialize_correction_memory(json::parse(direct(memory)).value());
  ASSERT_TRUE(from_text) << from_text.error().text();
  EXPECT_EQ(*from_text, memory);
  auto from_tree = deserialize_correction_memory(json::Value::from_dom(serialize_tree(memory)));
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, memory);
  PersonalLexicon lexicon;
  lexicon.add("Zuv");
  lexicon.add("alpha");
  auto lexicon_back = deserialize_lexicon(json::Value::from_dom(serialize_tree(lexicon)));
  ASSERT_TRUE(lexicon_back);
  EXPECT_EQ(*lexicon_back, lexicon);
}

TEST(PersonalizationJson, ReadersAcceptAndRefuse) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case memories[] = {
      {"no observation", R"({"replacements":{}})", "missing field `observation`"},
      {"no replacements", R"({"observation":1})", "missing field `replacements`"},
      {"repeated member", R"({"replacements":{},"observation":1,"observation":2})", "duplicate field `observation`"},
      {"unknown member skipped", R"({"x":[1],"replacements":{},"observation":1})", nullptr},
      {"array form", R"([{"teh":["the",1,0,1]},1])", nullptr},
      {"counter beyond 32 bits",
       R"({"replacements":{"teh":{"replacement":"the","confirmations":4294967296,"contradictions":0,"last_observation":1}},"observation":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative counter",
       R"({"replacements":{"teh":{"replacement":"the","confirmations":1,"contradictions":-1,"last_observation":1}},"observation":1})",
       "invalid value: integer `-1`, expected u32"},
      {"record member missing",
       R"({"replacements":{"teh":{"replacement":"the","contradictions":0}},"observation":1})",
       "missing field `confirmations`"},
  };
  for (const Case& c : memories) {
    auto read = deserialize_correction_memory(json::parse(c.text).value());
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.what << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().message, c.error) << c.what;
    }
  }

  auto twice = deserialize_correction_memory(json::parse(
      R"({"replacements":{"teh":["then",1,0,1],"teh":["the",2,0,2],"Teh  X":["y",1,0,3]},"observation":3})").value());
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->records().at("teh"), (CorrectionRecord{"the", 2, 0, 2}));  // the later one
  EXPECT_NE(twice->records().find("Teh  X"), twice->records().end());         // keys taken as written

  auto lexicon = deserialize_lexicon(json::parse(R"({"entries":["b","a","b",""," c "]})").value());
  ASSERT_TRUE(lexicon) << lexicon.error().text();
  EXPECT_EQ(lexicon->entries(), PersonalLexicon::Entries({"", " c ", "a", "b"}));
  auto lexicon_array = deserialize_lexicon(json::parse(R"([["x"]])").value());
  ASSERT_TRUE(lexicon_array);
  EXPECT_EQ(lexicon_array->entries(), PersonalLexicon::Entries({"x"}));
  auto no_entries = deserialize_lexicon(json::parse(R"({})").value());
  ASSERT_FALSE(no_entries);
  EXPECT_EQ(no_entries.error().message, "missing field `entries`");
}

}  // namespace
}  // namespace zuv::personalization
