#include "zuv/personal_learning/personal_learning.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/text/text.hpp"

namespace zuv::personal_learning {
namespace {

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

LearningKey spelling_key(std::string subject) {
  return LearningKey{LearningKind::Spelling, LearningScope::global(), std::move(subject), std::nullopt};
}

const LearnedMemoryRecord& only_record(const PersonalLearningMemory& memory) {
  EXPECT_EQ(memory.records().size(), 1u);
  return memory.records().begin()->second;
}

AlternativeObservation alternative(std::string text, std::uint32_t observations, std::uint64_t last_seen) {
  return AlternativeObservation{LearnedValue::text(std::move(text)), observations, last_seen, {}};
}

// A memory with one record stored as given (as if read from a file).
PersonalLearningMemory stored(LearningKey key, LearnedMemoryRecord record) {
  PersonalLearningMemory::Records records;
  records.emplace(std::move(key), std::move(record));
  return PersonalLearningMemory(std::move(records), DeletionFences());
}

LearnedMemoryRecord record_of(std::string value, std::uint32_t confirmations, std::uint32_t contradictions,
                              std::uint64_t last_confirmed, std::uint64_t half_life = kLongHalfLifeMs) {
  return LearnedMemoryRecord{LearnedValue::text(std::move(value)), confirmations, contradictions, last_confirmed,
                             last_confirmed, last_confirmed, half_life, {}, {}};
}

// ---- clean-up -----------------------------------------------------------------------------------

TEST(LearningText, CollapseAndNormalizeKey) {
  struct Case {
    const char* input;
    const char* collapsed;
    const char* key;
  };
  const Case cases[] = {
      {"  Teh   Quick ", "Teh Quick", "teh quick"},
      {"\t\u3000New\u2028York\u00a0", "New York", "new york"},
      // Full lower-casing may grow the text: U+0130 becomes "i" and U+0307.
      {"\u0130STANBUL", "\u0130STANBUL", "i\u0307stanbul"},
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},
      {" \u0085 ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse_whitespace(c.input), c.collapsed) << c.input;
    EXPECT_EQ(normalize_key(c.input), c.key) << c.input;
  }
  EXPECT_EQ(normalize_key("\u0130").size(), 3u);
}

// ---- the update rule ----------------------------------------------------------------------------

TEST(LearningUpdate, FirstObservationThenConfirmationsNeverMoveTimesBack) {
  PersonalLearningMemory memory;
  ASSERT_EQ(memory.observe_spelling("  Teh   Quick ", "The  Quick", kT0), true);
  const LearningKey key = spelling_key("teh quick");
  ASSERT_TRUE(memory.records().contains(key));
  EXPECT_EQ(memory.records().at(key), record_of("The Quick", 1, 0, kT0));

  ASSERT_EQ(memory.observe_spelling("teh quick", "The Quick", kT0 + 1000), true);
  LearnedMemoryRecord expected = record_of("The Quick", 2, 0, kT0 + 1000);
  expected.first_seen_ms = kT0;
  EXPECT_EQ(memory.records().at(key), expected);

  // An earlier observation still counts but moves no time backwards.
  ASSERT_EQ(memory.observe_spelling("teh quick", "The Quick", kT0 - 5000), true);
  expected.confirmations = 3;
  EXPECT_EQ(memory.records().at(key), expected);

  PersonalLearningMemory preferences;
  ASSERT_EQ(preferences.observe_formatting_preference("date", "date", std::nullopt, kT0), true);
  EXPECT_EQ(only_record(preferences).half_life_ms, kShortHalfLifeMs);
}

TEST(LearningUpdate, AlternativeTakesOverAfterThreeObservationsAgainstOneConfirmation) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "A", kT0).value());
  struct Step {
    std::uint64_t time;
    const char* value;
    std::uint32_t confirmations;
    std::uint32_t contradictions;
    std::uint64_t last_confirmed;
    std::vector<AlternativeObservation> alternatives;
  };
  const Step steps[] = {
      {kT0 + 1, "A", 1, 1, kT0, {alternative("B", 1, kT0 + 1)}},
      {kT0 + 2, "A", 1, 2, kT0, {alternative("B", 2, kT0 + 2)}},
      {kT0 + 3, "B", 3, 1, kT0 + 3, {alternative("A", 1, kT0 + 3)}},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(memory.observe_spelling("teh", "B", step.time), true);
    const LearnedMemoryRecord& record = only_record(memory);
    EXPECT_EQ(record.value, LearnedValue::text(step.value)) << step.time;
    EXPECT_EQ(record.confirmations, step.confirmations) << step.time;
    EXPECT_EQ(record.contradictions, step.contradictions) << step.time;
    EXPECT_EQ(record.last_confirmed_ms, step.last_confirmed) << step.time;
    EXPECT_EQ(record.last_observed_ms, step.time);
    EXPECT_EQ(record.first_seen_ms, kT0);
    EXPECT_EQ(record.alternatives, step.alternatives) << step.time;
  }
}

TEST(LearningUpdate, NinthDistinctValueOverflowsTheListOnce) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "A", kT0).value());
  for (std::uint64_t i = 1; i <= 9; ++i) {
    ASSERT_EQ(memory.observe_spelling("teh", "B" + std::to_string(i), kT0 + i), true);
  }
  const LearnedMemoryRecord& record = only_record(memory);
  // The first overflow sorts by (observations, last seen) descending and drops the weakest, B1.
  std::vector<AlternativeObservation> expected;
  for (std::uint64_t i = 8; i >= 2; --i) expected.push_back(alternative("B" + std::to_string(i), 1, kT0 + i));
  expected.push_back(alternative("B9", 1, kT0 + 9));
  EXPECT_EQ(record.alternatives, expected);
  EXPECT_EQ(record.contradictions, 9u);
  EXPECT_EQ(record.value, LearnedValue::text("A"));
}

TEST(LearningUpdate, StoredListOfTenKeepsItsLengthAndDropsTheDisplacedValueOnTakeover) {
  LearnedMemoryRecord start = record_of("A", 1, 10, kT0);
  // Observations 1..10 in scrambled order, so the sort has work to do; two full ties on 1.
  const std::uint32_t observations[] = {2, 1, 5, 1, 3, 2, 4, 2, 2, 2};
  for (std::size_t i = 0; i < 10; ++i) {
    start.alternatives.push_back(alternative("C" + std::to_string(i), observations[i], kT0 - 100 + (i % 3)));
  }
  PersonalLearningMemory memory = stored(spelling_key("teh"), start);

  ASSERT_EQ(memory.observe_spelling("teh", "N", kT0 + 10), true);
  const LearnedMemoryRecord& after = only_record(memory);
  ASSERT_EQ(after.alternatives.size(), 10u);
  // Stable descending order of (observations, last seen), full ties (C5 and C8, C0 and C9) in
  // list order; of the two with one observation C3 is the older and goes.
  const std::vector<std::string> order = {"C2", "C6", "C4", "C5", "C8", "C7", "C0", "C9", "C1", "N"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(after.alternatives[i].value, LearnedValue::text(order[i])) << i;
  }

  ASSERT_EQ(memory.observe_spelling("teh", "N", kT0 + 11), true);
  ASSERT_EQ(memory.observe_spelling("teh", "N", kT0 + 12), true);
  const LearnedMemoryRecord& taken = only_record(memory);
  EXPECT_EQ(taken.value, LearnedValue::text("N"));
  EXPECT_EQ(taken.confirmations, 3u);
  EXPECT_EQ(taken.last_confirmed_ms, kT0 + 12);
  ASSERT_EQ(taken.alternatives.size(), 9u);  // A is not kept: the list held more than 8
  for (const AlternativeObservation& a : taken.alternatives) EXPECT_NE(a.value, LearnedValue::text("A"));
  EXPECT_EQ(taken.contradictions, 5u + 4 + 3 + 2 + 2 + 2 + 2 + 2 + 1);
}

TEST(LearningUpdate, ChangedIsFalseOnlyWhenNothingChanged) {
  struct Case {
    const char* name;
    LearnedMemoryRecord record;
    const char* observed;
    std::uint64_t time;
    bool changed;
  };
  LearnedMemoryRecord saturated = record_of("A", kU32Max, 0, kT0);
  LearnedMemoryRecord saturated_alternative = record_of("A", kU32Max, kU32Max, kT0);
  saturated_alternative.alternatives.push_back(alternative("B", kU32Max, kT0));
  const Case cases[] = {
      {"saturated confirmation at the same time", saturated, "A", kT0, false},
      {"saturated confirmation at an earlier time", saturated, "A", kT0 - 1, false},
      {"saturated confirmation at a later time", saturated, "A", kT0 + 1, true},
      // confirmations + 2 saturates, so a saturated alternative takes over.
      {"saturated alternative", saturated_alternative, "B", kT0, true},
      {"a repeat that counts", record_of("A", 1, 0, kT0), "A", kT0, true},
  };
  for (const Case& c : cases) {
    PersonalLearningMemory memory = stored(spelling_key("teh"), c.record);
    EXPECT_EQ(memory.observe_value(spelling_key("teh"), LearnedValue::text(c.observed), c.time), c.changed) << c.name;
  }
}

TEST(LearningUpdate, TakeoverSumOfObservationsSaturates) {
  LearnedMemoryRecord start = record_of("A", 1, 0, kT0);
  start.alternatives = {alternative("B", kU32Max, kT0), alternative("C", 2, kT0)};
  PersonalLearningMemory memory = stored(spelling_key("teh"), start);
  ASSERT_TRUE(memory.observe_spelling("teh", "C", kT0 + 1).value());
  const LearnedMemoryRecord& record = only_record(memory);
  EXPECT_EQ(record.value, LearnedValue::text("C"));
  EXPECT_EQ(record.contradictions, kU32Max);  // B's and A's observations do not wrap
}

TEST(LearningUpdate, RefusalsLeaveTheMemoryAsItWas) {
  using Observe = std::function<Result<bool>(PersonalLearningMemory&)>;
  const std::string s512(512, 's');
  const std::string s513(513, 's');
  const std::string s128(128, 'f');
  const std::string s129(129, 'f');
  const std::string s256(256, 'a');
  const std::string s257(257, 'a');
  struct Case {
    const char* name;
    Observe observe;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const Case cases[] = {
      {"blank subject", [](auto& m) { return m.observe_spelling(" \t ", "x", kT0); }, "learning subject cannot be empty"},
      {"blank value", [](auto& m) { return m.observe_spelling("x", "\u3000", kT0); }, "learning value cannot be empty"},
      {"subject 513", [&](auto& m) { return m.observe_spelling(s513, "x", kT0); },
       "learning subject exceeds 512 UTF-8 bytes"},
      {"subject 512", [&](auto& m) { return m.observe_spelling(s512, "x", kT0); }, std::nullopt},
      {"terminology value 257", [&](auto& m) { return m.observe_terminology("x", s257, kT0); },
       "learning value exceeds 256 UTF-8 bytes"},
      {"formatting subject 129",
       [&](auto& m) { return m.observe_formatting_preference(s129, "x", std::nullopt, kT0); },
       "learning subject exceeds 128 UTF-8 bytes"},
      {"formatting subject 128",
       [&](auto& m) { return m.observe_formatting_preference(s128, "x", std::nullopt, kT0); }, std::nullopt},
      {"formatting application id 257",
       [&](auto& m) { return m.observe_formatting_preference("x", "y", s257, kT0); },
       "application id exceeds 256 UTF-8 bytes"},
      {"phrase application id 257 is fine", [&](auto& m) { return m.observe_phrase_preference("x", "y", s257, kT0); },
       std::nullopt},
      {"application id before subject", [](auto& m) { return m.observe_phrase_preference("", "", "  ", kT0); },
       "application id cannot be empty"},
      {"time zero", [](auto& m) { return m.observe_spelling("teh", "the", 0); },
       "personal learning observation time must be non-zero"},
      {"time zero on the stored record", [](auto& m) { return m.observe_spelling("seed", "Seed", 0); },
       "personal learning observation time must be non-zero"},
  };
  for (const Case& c : cases) {
    PersonalLearningMemory memory;
    ASSERT_TRUE(memory.observe_spelling("seed", "Seed", kT0 - 1).value());
    const PersonalLearningMemory before = memory;
    const Result<bool> result = c.observe(memory);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), ZuvError::invalid_input(*c.error)) << c.name;
      EXPECT_EQ(memory, before) << c.name;
    } else {
      EXPECT_EQ(result, Result<bool>(true)) << c.name;
    }
  }
  // Equal subject and value teach nothing, before the time is looked at; the preferences
  // record them.
  PersonalLearningMemory memory;
  EXPECT_EQ(memory.observe_spelling(" The ", "The", 0), Result<bool>(false));
  EXPECT_TRUE(memory.records().empty());
}

TEST(LearningUpdate, PreferenceScopeKeepsTheCleanedApplicationIdAsWritten) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_phrase_preference("Best  Regards", "Kind regards", "  Com.Example   Mail ", kT0).value());
  const LearningKey key{LearningKind::PhrasePreference, LearningScope::application("Com.Example Mail"),
                        "best regards", std::nullopt};
  EXPECT_TRUE(memory.records().contains(key));
}

TEST(LearningUpdate, ContextsCollectTheFencesKnownForTheObservedValue) {
  DeletionFences fences(DeletionFences::Events{
      {"all", {"f-all"}},
      {record_selectors(spelling_key("teh"), LearnedValue::text("B"))[6], {"f-value-b"}},
  });
  PersonalLearningMemory memory(PersonalLearningMemory::Records{}, fences);
  ASSERT_TRUE(memory.observe_spelling("teh", "A", kT0).value());
  EXPECT_EQ(only_record(memory).deletion_context, FenceIds({"f-all"}));
  ASSERT_TRUE(memory.observe_spelling("teh", "B", kT0 + 1).value());
  EXPECT_EQ(only_record(memory).alternatives.at(0).deletion_context, FenceIds({"f-all", "f-value-b"}));
  // A confirmation adds fences issued since.
  memory.deletion_fences().remove("all");
  ASSERT_TRUE(memory.observe_spelling("teh", "A", kT0 + 2).value());
  EXPECT_EQ(only_record(memory).deletion_context, memory.deletion_fences().events().at("all"));
}

// ---- activity -----------------------------------------------------------------------------------

TEST(LearningActivity, ScoreTable) {
  struct Case {
    const char* name;
    std::uint32_t confirmations;
    std::uint32_t contradictions;
    std::uint64_t half_life;
    std::uint64_t last_confirmed;
    std::uint64_t now;
    std::uint32_t score;
  };
  const Case cases[] = {
      {"age 0", 1, 0, kLongHalfLifeMs, kT0, kT0, 1000},
      {"day 292 of 365", 1, 0, kLongHalfLifeMs, kT0, kT0 + 292 * kDayMs, 600},
      {"day 293 of 365", 1, 0, kLongHalfLifeMs, kT0, kT0 + 293 * kDayMs, 599},
      {"day 144 of 180", 1, 0, kShortHalfLifeMs, kT0, kT0 + 144 * kDayMs, 600},
      {"day 145 of 180", 1, 0, kShortHalfLifeMs, kT0, kT0 + 145 * kDayMs, 598},
      {"one half-life", 1, 0, kLongHalfLifeMs, kT0, kT0 + kLongHalfLifeMs, 500},
      {"2 against 1, day 73", 2, 1, kLongHalfLifeMs, kT0, kT0 + 73 * kDayMs, 600},
      {"2 against 1, day 74", 2, 1, kLongHalfLifeMs, kT0, kT0 + 74 * kDayMs, 599},
      {"1 against 1, age 0", 1, 1, kLongHalfLifeMs, kT0, kT0, 500},
      {"now before the confirmation", 1, 0, kLongHalfLifeMs, kT0, kT0 - kDayMs, 1000},
      {"no confirmations", 0, 0, kLongHalfLifeMs, kT0, kT0, 0},
      {"half-life 0 at age 0", 1, 0, 0, kT0, kT0, 1000},
      {"half-life 0 at age 1 ms", 1, 0, 0, kT0, kT0 + 1, 500},
      {"far more than 15 half-lives", 1, 0, 1, kT0, kT0 + 1000, 0},
      // The product confirmations × 1000 saturates at 32 bits: 4294967295 / 11000000.
      {"32-bit product saturates", 10'000'000, 1'000'000, kLongHalfLifeMs, kT0, kT0, 390},
      // The sum saturates too: 4294967295 / 4294967295.
      {"32-bit sum saturates", 3'000'000'000u, 2'000'000'000u, kLongHalfLifeMs, kT0, kT0, 1},
      // s × r and 2 × h saturate at 64 bits: 1000 - max/max, where exact arithmetic gives 501.
      {"64-bit product saturates", 1, 0, kU64Max, 1, kU64Max, 999},
  };
  for (const Case& c : cases) {
    LearnedMemoryRecord record = record_of("x", c.confirmations, c.contradictions, c.last_confirmed, c.half_life);
    EXPECT_EQ(record.activity_score(c.now), c.score) << c.name;
    EXPECT_EQ(record.is_active(c.now), c.score >= 600) << c.name;
  }
}

// ---- selectors ----------------------------------------------------------------------------------

#ifndef ZUV_PERSONAL_LEARNING_FIXTURES_DIR
#error "ZUV_PERSONAL_LEARNING_FIXTURES_DIR must name core/tests/personal_learning/fixtures"
#endif

nlohmann::json fixture_json(const std::string& name) {
  std::ifstream in(std::string(ZUV_PERSONAL_LEARNING_FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

TEST(LearningSelectors, MatchTheIndependentDigests) {
  const nlohmann::json fixture = fixture_json("selector_digests.json");
  ASSERT_EQ(fixture.at("cases").size(), 8u);
  for (const nlohmann::json& c : fixture.at("cases")) {
    const std::string name = c.at("name");
    auto kind = deserialize_kind(json::Value::from_dom(c.at("kind")));
    auto value = deserialize_value(json::Value::from_dom(c.at("value")));
    ASSERT_TRUE(kind && value) << name;
    LearningKey key{*kind, LearningScope::global(), c.at("subject").get<std::string>(), std::nullopt};
    if (!c.at("application_id").is_null()) {
      key.scope = LearningScope::application(c.at("application_id").get<std::string>());
    }
    if (!c.at("entity_type").is_null()) {
      const std::map<std::string, EntityType> types = {{"person", EntityType::Person}, {"product", EntityType::Product}};
      key.entity_type = types.at(c.at("entity_type").get<std::string>());
    }
    EXPECT_EQ(record_selectors(key, *value), c.at("selectors").get<std::vector<std::string>>()) << name;
  }
}

// ---- queries ------------------------------------------------------------------------------------

TEST(LearningQueries, TextReplacementsOrder) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("new york", "New York", kT0).value());
  ASSERT_TRUE(memory.observe_text(LearningKind::Terminology, LearningScope::application("X"), "ny", "NY", kT0, 256, 256)
                  .value());
  ASSERT_TRUE(memory.observe_phrase_preference("nyc", "NYC", std::nullopt, kT0).value());
  ASSERT_TRUE(memory.observe_phrase_preference("abc", "ABC", std::nullopt, kT0).value());
  ASSERT_TRUE(memory.observe_spelling("ny", "Ny", kT0).value());
  ASSERT_TRUE(memory.observe_phrase_preference("ny", "N.Y.", "Y", kT0).value());  // another application

  using R = LearnedTextReplacement;
  const std::vector<R> for_x = {
      {"new york", "New York", false, LearningKind::Spelling},
      {"ny", "NY", true, LearningKind::Terminology},
      {"abc", "ABC", false, LearningKind::PhrasePreference},
      {"nyc", "NYC", false, LearningKind::PhrasePreference},
      {"ny", "Ny", false, LearningKind::Spelling},
  };
  EXPECT_EQ(memory.text_replacements("X", kT0), for_x);
  const std::vector<R> global = {for_x[0], for_x[2], for_x[3], for_x[4]};
  EXPECT_EQ(memory.text_replacements(std::nullopt, kT0), global);
  EXPECT_EQ(memory.text_replacements("x", kT0), global);  // ids compare byte for byte
}

TEST(LearningQueries, PreferredTextLookupSteps) {
  struct Source {
    LearningKind kind;
    std::optional<std::string> application;
    const char* value;
  };
  // In lookup order.
  const Source sources[] = {
      {LearningKind::PhrasePreference, "X", "phrase X"}, {LearningKind::PhrasePreference, std::nullopt, "phrase"},
      {LearningKind::Terminology, "X", "term X"},        {LearningKind::Terminology, std::nullopt, "term"},
      {LearningKind::Spelling, "X", "spelling X"},       {LearningKind::Spelling, std::nullopt, "spelling"},
  };
  for (std::size_t first = 0; first < std::size(sources); ++first) {
    PersonalLearningMemory memory;
    for (std::size_t i = first; i < std::size(sources); ++i) {
      const LearningScope scope =
          sources[i].application ? LearningScope::application(*sources[i].application) : LearningScope::global();
      ASSERT_TRUE(memory.observe_text(sources[i].kind, scope, "ny", sources[i].value, kT0, 512, 512).value());
    }
    EXPECT_EQ(memory.preferred_text("  NY ", "X", kT0), sources[first].value) << first;
    const std::size_t first_global = sources[first].application ? first + 1 : first;
    EXPECT_EQ(memory.preferred_text("ny", std::nullopt, kT0), sources[first_global].value) << first;
    EXPECT_EQ(memory.preferred_text("ny", "Other", kT0), sources[first_global].value) << first;
  }
  EXPECT_EQ(PersonalLearningMemory().preferred_text("ny", "X", kT0), std::nullopt);

  // An entity value is passed over for the next step.
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory
                  .observe_value({LearningKind::PhrasePreference, LearningScope::global(), "ada", std::nullopt},
                                 LearnedValue::entity(EntityType::Person, "Ada Lovelace"), kT0)
                  .value());
  ASSERT_TRUE(memory.observe_spelling("ada", "Ada", kT0).value());
  EXPECT_EQ(memory.preferred_text("ADA", std::nullopt, kT0), "Ada");
  // active_record takes the subject as given.
  EXPECT_NE(memory.active_record(LearningKind::Spelling, LearningScope::global(), "ada", kT0), nullptr);
  EXPECT_EQ(memory.active_record(LearningKind::Spelling, LearningScope::global(), "Ada", kT0), nullptr);
}

TEST(LearningQueries, InactiveRecordsAreInvisibleEverywhere) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0).value());
  ASSERT_TRUE(memory.observe_spelling("recieve", "receive", kT0).value());
  ASSERT_TRUE(memory.observe_spelling("recieve", "Receive", kT0).value());  // 1 against 1: never active
  struct Case {
    std::uint64_t age_days;
    bool visible;
  };
  for (const Case c : {Case{0, true}, Case{292, true}, Case{293, false}}) {
    const std::uint64_t now = kT0 + c.age_days * kDayMs;
    EXPECT_EQ(memory.preferred_text("teh", std::nullopt, now).has_value(), c.visible) << c.age_days;
    EXPECT_EQ(memory.text_replacements(std::nullopt, now).size(), c.visible ? 1u : 0u) << c.age_days;
    EXPECT_EQ(memory.vocabulary_hints(now), c.visible ? std::vector<std::string>{"the"} : std::vector<std::string>{});
    EXPECT_EQ(memory.active_records(now).size(), c.visible ? 1u : 0u) << c.age_days;
    EXPECT_EQ(memory.preferred_text("recieve", std::nullopt, now), std::nullopt) << c.age_days;
  }
}

TEST(LearningQueries, VocabularyHintsAreDistinctInByteOrder) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("kube", "kubernetes", kT0).value());
  ASSERT_TRUE(memory.observe_terminology("k8s", "kubernetes", kT0).value());
  ASSERT_TRUE(memory.observe_phrase_preference("zed", "Zed", "X", kT0).value());
  ASSERT_TRUE(memory.observe_formatting_preference("date", "ISO", std::nullopt, kT0).value());  // contributes nothing
  ASSERT_TRUE(memory
                  .observe_value({LearningKind::Entity, LearningScope::global(), "ada", EntityType::Person},
                                 LearnedValue::entity(EntityType::Person, "Ada Lovelace"), kT0)
                  .value());
  EXPECT_EQ(memory.vocabulary_hints(kT0), (std::vector<std::string>{"Ada Lovelace", "Zed", "kubernetes"}));
  EXPECT_EQ(memory.preferred_text("ada", std::nullopt, kT0), std::nullopt);
  for (const auto& replacement : memory.text_replacements("X", kT0)) EXPECT_NE(replacement.source, "ada");
}

// The text pipeline's learned-replacement stage, over the real memory.
TEST(LearningQueries, PipelineUsesTheMemory) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_phrase_preference("pull request", "PR", "com.apple.mail", kT0).value());
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0).value());
  ASSERT_TRUE(memory.observe_phrase_preference("gonna", "going to", std::nullopt, kT0).value());
  const EmptyCorrectionMemory corrections;
  ContextSnapshot mail;
  mail.application_id = "com.apple.mail";
  ContextSnapshot notes;
  notes.application_id = "com.apple.notes";
  const PersonalLearningNormalizer now(corrections, memory, kT0 + kDayMs);
  EXPECT_EQ(now.transform("teh pull request, gonna merge", mail), Result<std::string>("The PR, going to merge"));
  EXPECT_EQ(now.transform("teh pull request", notes), Result<std::string>("The pull request"));
  const PersonalLearningNormalizer much_later(corrections, memory, kT0 + 400 * kDayMs);
  EXPECT_EQ(much_later.transform("teh pull request", mail), Result<std::string>("Teh pull request"));
}

}  // namespace
}  // namespace zuv::personal_learning
