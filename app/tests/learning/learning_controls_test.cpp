#include "zuv/app/learning/learning_controls.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/base/json.hpp"
#include "zuv/base/random.hpp"
#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app::learning_controls {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using personal_learning::EntityType;
using personal_learning::LearnedValue;
using personal_learning::LearningScope;
using personal_learning::PersonalLearningMemory;
using personalization::CorrectionMemory;
using personalization::PersonalizationManager;
using testing::FakeLocalKeyStore;
using Manager = PersonalizationManager<FakeLocalKeyStore>;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::string_view kAccount = "acct-1";

LearningKey key(LearningKind kind, std::string subject, std::optional<std::string> application = std::nullopt,
                std::optional<EntityType> type = std::nullopt) {
  return LearningKey{kind, application ? LearningScope::application(*application) : LearningScope::global(),
                     std::move(subject), type};
}

LearnedMemoryRecord record(LearnedValue value, personal_learning::FenceIds context = {}) {
  LearnedMemoryRecord r;
  r.value = std::move(value);
  r.confirmations = 1;
  r.first_seen_ms = r.last_confirmed_ms = r.last_observed_ms = kNow;
  r.half_life_ms = personal_learning::kLongHalfLifeMs;
  r.deletion_context = std::move(context);
  return r;
}

PersonalizationState state_with(PersonalLearningMemory::Records records, CorrectionMemory corrections = {}) {
  PersonalizationState state;
  state.learning = PersonalLearningMemory(std::move(records), DeletionFences());
  state.corrections = std::move(corrections);
  return state;
}

json fixture() {
  std::ifstream in(fs::path(ZUV_LEARNING_FIXTURES_DIR) / "learning_row_ids.json", std::ios::binary);
  EXPECT_TRUE(in.good());
  return json::parse(in);
}

// The ids are part of what devices exchange: they must stay byte for byte the same.
TEST(LearningRowIdTest, MatchesTheCommittedGoldenIds) {
  const json golden = fixture();
  ASSERT_EQ(golden["records"].size(), 4u);
  for (const json& c : golden["records"]) {
    SCOPED_TRACE(c.dump());
    const auto read_key = personal_learning::deserialize_key_tree(c["key"]);
    ASSERT_TRUE(read_key.has_value());
    const auto parsed = zuv::json::parse(c["value"].dump());
    ASSERT_TRUE(parsed.has_value());
    const auto value = personal_learning::deserialize_value(*parsed);
    ASSERT_TRUE(value.has_value());
    personal_learning::FenceIds context;
    for (const json& id : c["deletion_context"]) context.insert(id.get<std::string>());
    LearnedMemoryRecord r = record(*value, context);
    EXPECT_EQ(record_row_id(c["account"].get<std::string>(), *read_key, r), c["id"].get<std::string>());
    // Counters and times are not part of the identity.
    r.confirmations = 9;
    r.last_observed_ms = kNow + 5;
    EXPECT_EQ(record_row_id(c["account"].get<std::string>(), *read_key, r), c["id"].get<std::string>());
  }
  ASSERT_EQ(golden["legacy"].size(), 2u);
  for (const json& c : golden["legacy"]) {
    SCOPED_TRACE(c.dump());
    const json& r = c["record"];
    const CorrectionRecord legacy{r["replacement"].get<std::string>(), r["confirmations"].get<std::uint32_t>(),
                                  r["contradictions"].get<std::uint32_t>(), r["last_observation"].get<std::uint64_t>()};
    EXPECT_EQ(legacy_row_id(c["account"].get<std::string>(), c["original"].get<std::string>(), legacy),
              c["id"].get<std::string>());
  }
  EXPECT_EQ(row_id(""), golden["empty_identity"].get<std::string>());
  EXPECT_EQ(row_id(""), "learning-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LearningRowIdTest, ChangesWithValueContextAccountAndLegacyCounters) {
  const LearningKey k = key(LearningKind::Spelling, "teh");
  const std::string base = record_row_id(kAccount, k, record(LearnedValue::text("the")));
  EXPECT_NE(record_row_id(kAccount, k, record(LearnedValue::text("then"))), base);
  EXPECT_NE(record_row_id(kAccount, k, record(LearnedValue::text("the"), {"f1"})), base);
  EXPECT_NE(record_row_id("acct-2", k, record(LearnedValue::text("the"))), base);
  EXPECT_NE(record_row_id(kAccount, key(LearningKind::Spelling, "teh", "app"), record(LearnedValue::text("the"))),
            base);
  const CorrectionRecord legacy{"the", 1, 0, 1};
  EXPECT_NE(legacy_row_id(kAccount, "teh", CorrectionRecord{"the", 2, 0, 2}), legacy_row_id(kAccount, "teh", legacy));
}

TEST(LearningDisplayTest, ListsEachKindOfRecordAsTheInterfaceGroupsThem) {
  PersonalLearningMemory::Records records;
  records[key(LearningKind::Spelling, "teh")] = record(LearnedValue::text("the"));
  records[key(LearningKind::Terminology, "cube")] = record(LearnedValue::text("Kubernetes"));
  records[key(LearningKind::Entity, "zuv", std::nullopt, EntityType::Product)] =
      record(LearnedValue::entity(EntityType::Product, "Zuv"));
  records[key(LearningKind::Alias, "annie", std::nullopt, EntityType::Person)] =
      record(LearnedValue::entity(EntityType::Person, "Anna"));
  records[key(LearningKind::FormattingPreference, "punctuation", "com.example.mail")] =
      record(LearnedValue::text("complete"));
  records[key(LearningKind::FormattingPreference, "structure")] = record(LearnedValue::text("plain"));
  records[key(LearningKind::PhrasePreference, "gonna", "com.example.mail")] = record(LearnedValue::text("going to"));
  // "teh" -> "the" duplicates the global learned row and is not listed; "gonna" -> "going to"
  // stands next to an application-scoped row only and is listed.
  const CorrectionMemory legacy({{"gonna", CorrectionRecord{"going to", 1, 0, 1}},
                                 {"teh", CorrectionRecord{"the", 1, 0, 2}}},
                                2);
  const PersonalizationState state = state_with(records, legacy);
  json snapshot = {{"corrections", json::array({1, 2})}};
  reconcile_display(snapshot, state, kAccount);

  const auto id_of = [&](const LearningKey& k) { return record_row_id(kAccount, k, records.at(k)); };
  const LearningKey teh = key(LearningKind::Spelling, "teh");
  const LearningKey cube = key(LearningKind::Terminology, "cube");
  const LearningKey gonna = key(LearningKind::PhrasePreference, "gonna", "com.example.mail");
  const auto tree = [](const auto& v) { return personal_learning::serialize_tree(v); };
  const json expected_corrections = json::array({
      {{"id", id_of(teh)}, {"original", "teh"}, {"replacement", "the"}, {"learningKey", tree(teh)},
       {"learningValue", tree(records.at(teh).value)}},
      {{"id", id_of(cube)}, {"original", "cube"}, {"replacement", "Kubernetes"}, {"learningKey", tree(cube)},
       {"learningValue", tree(records.at(cube).value)}},
      {{"id", id_of(gonna)}, {"original", "gonna"}, {"replacement", "going to"}, {"learningKey", tree(gonna)},
       {"learningValue", tree(records.at(gonna).value)}, {"application", "com.example.mail"}},
      {{"id", legacy_row_id(kAccount, "gonna", legacy.records().at("gonna"))}, {"original", "gonna"},
       {"replacement", "going to"}},
  });
  EXPECT_EQ(snapshot["corrections"], expected_corrections);

  struct Shown {
    const char* title;
    const char* detail;
    const char* kind;
    bool scoped;
  };
  const std::vector<Shown> expected_learned = {
      {"Kubernetes", "Preferred term for cube", "term", false},
      {"Zuv", "Product", "term", false},
      {"Anna", "Alias: annie", "person", false},
      {"structure", "plain", "writing", false},
      {"punctuation", "complete", "application", true},
  };
  ASSERT_EQ(snapshot["learned"].size(), expected_learned.size()) << snapshot["learned"].dump();
  for (std::size_t i = 0; i < expected_learned.size(); ++i) {
    const json& row = snapshot["learned"][i];
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["title"], expected_learned[i].title);
    EXPECT_EQ(row["detail"], expected_learned[i].detail);
    EXPECT_EQ(row["kind"], expected_learned[i].kind);
    EXPECT_EQ(row.contains("application"), expected_learned[i].scoped);
    EXPECT_TRUE(row.contains("learningKey") && row.contains("learningValue"));
  }
  // A terminology record is one item in both lists.
  EXPECT_EQ(snapshot["learned"][0]["id"], snapshot["corrections"][1]["id"]);
}

TEST(LearningDisplayTest, CacheKeepsTheFirst500RowsOfAnArrayOnly) {
  json snapshot = {{"learned", json::array()}, {"corrections", "not a list"}};
  for (int i = 0; i < 600; ++i) snapshot["learned"].push_back(i);
  const json cached = display_cache(snapshot, "/learned");
  ASSERT_EQ(cached.size(), 500u);
  EXPECT_EQ(cached.front(), 0);
  EXPECT_EQ(cached.back(), 499);
  EXPECT_EQ(display_cache(snapshot, "/corrections"), json::array());
  EXPECT_EQ(display_cache(snapshot, "/missing"), json::array());
}

class LearningForgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuv-learning-controls-" + new_uuid_v4());
    fs::create_directories(dir_);
    path_ = dir_ / "personalization.state";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Saves `state` as the account's file and shows it.
  void store(const PersonalizationState& state) {
    auto manager = Manager::open(path_, keys_).value();
    const PersonalizationState before = manager.state();
    manager.state() = state;
    ASSERT_TRUE(manager.persist_or_restore(before).has_value());
    reconcile_display(snapshot_, state, kAccount);
  }
  // Changes the file behind the shown lists, as a synchronisation could.
  void change_behind(const std::function<void(PersonalizationState&)>& change) {
    auto manager = Manager::open(path_, keys_).value();
    const PersonalizationState before = manager.state();
    change(manager.state());
    ASSERT_TRUE(manager.persist_or_restore(before).has_value());
  }
  PersonalizationState on_disk() { return Manager::open(path_, keys_).value().state(); }
  Result<void> forget_row(std::string_view action, std::optional<std::string> id) {
    return forget(snapshot_, path_, kAccount, action, id, keys_);
  }
  std::string id_at(const char* list, std::size_t i) { return snapshot_[list][i]["id"].get<std::string>(); }

  FakeLocalKeyStore keys_;
  fs::path dir_, path_;
  json snapshot_ = json::object();
};

TEST_F(LearningForgetTest, RefusesRowsThatNoLongerDesignateExactlyOneItem) {
  const LearningKey teh = key(LearningKind::Spelling, "teh");
  const LearningKey cube = key(LearningKind::Terminology, "cube");
  PersonalLearningMemory::Records records;
  records[teh] = record(LearnedValue::text("the"));
  records[cube] = record(LearnedValue::text("Kubernetes"));
  const CorrectionMemory legacy({{"adn", CorrectionRecord{"and", 1, 0, 1}}}, 1);
  const PersonalizationState base = state_with(records, legacy);

  using Change = std::function<void(PersonalizationState&)>;
  using RowEdit = std::function<void(json&)>;
  const Change none = [](PersonalizationState&) {};
  const RowEdit as_shown = [](json&) {};
  struct Case {
    const char* name;
    const char* action;
    const char* list;
    std::size_t row;
    RowEdit edit_row;         // the shown row, before the request
    Change change;            // the store, behind the shown lists
    std::string_view error;   // empty: the removal succeeds
  };
  const std::vector<Case> cases = {
      {"learned correction as shown", "correction.remove", "corrections", 0, as_shown, none, ""},
      {"learned term from the learned list", "learning.remove", "learned", 0, as_shown, none, ""},
      {"record confirmed again since",
       "learning.remove", "learned", 0, as_shown,
       [](PersonalizationState& s) { ASSERT_TRUE(s.learning.observe_terminology("cube", "Kubernetes", kNow + 1).value()); },
       ""},
      {"value taken over since", "learning.remove", "learned", 0, as_shown,
       [&](PersonalizationState& s) {
         auto r = s.learning.records();
         r[cube] = record(LearnedValue::text("K8s"));
         s.learning = PersonalLearningMemory(r, DeletionFences());
       },
       kLearnedRowChanged},
      {"learned row under another id", "learning.remove", "learned", 0,
       [](json& row) { row["id"] = "learning-other"; }, none, kLearnedRowChanged},
      {"learned row without a title", "learning.remove", "learned", 0, [](json& row) { row.erase("title"); }, none,
       kRowHasNoSubject},
      {"correction without an original", "correction.remove", "corrections", 0,
       [](json& row) { row["original"] = 3; }, none, kRowHasNoSubject},
      {"correction row with another replacement", "correction.remove", "corrections", 0,
       [](json& row) { row["replacement"] = "then"; }, none, kCorrectionRowChanged},
      {"learned correction row that lost its key", "correction.remove", "corrections", 0,
       [&](json& row) {
         row.erase("learningKey");
         row.erase("learningValue");
       },
       none, kCorrectionRowChanged},
      {"application-scoped row whose record is gone", "correction.remove", "corrections", 0,
       [](json& row) { row["application"] = "com.example.mail"; }, none, kCorrectionRowChanged},
      {"legacy correction as shown", "correction.remove", "corrections", 2, as_shown, none, ""},
      {"legacy correction recorded again since", "correction.remove", "corrections", 2, as_shown,
       [](PersonalizationState& s) { s.corrections.record("adn", "and"); }, kCorrectionRowChanged},
      {"legacy correction gone since", "correction.remove", "corrections", 2, as_shown,
       [](PersonalizationState& s) { s.corrections.remove("adn"); }, kCorrectionRowChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store(base);
    change_behind(c.change);
    json& row = snapshot_[c.list][c.row];
    c.edit_row(row);
    const std::string id = row.contains("id") ? row["id"].get<std::string>() : "";
    const json shown = snapshot_;
    const PersonalizationState before = on_disk();

    const auto result = forget_row(c.action, id);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_NE(on_disk(), before);
      // The lists were rebuilt from the saved state: the id is gone from both.
      for (const char* list : {"corrections", "learned"}) {
        for (const json& r : snapshot_[list]) EXPECT_NE(r["id"], id);
      }
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), ZuvError::invalid_input(std::string(c.error)));
      EXPECT_EQ(on_disk(), before);
      EXPECT_EQ(snapshot_, shown);
    }
  }
}

TEST_F(LearningForgetTest, EitherListForgetsATermRecordAndItsLegacyDuplicate) {
  for (const char* action : {"learning.remove", "correction.remove"}) {
    SCOPED_TRACE(action);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      auto manager = Manager::open(path_, keys_).value();
      ASSERT_TRUE(manager.record_correction_at("teh", "the", kNow).value());
      ASSERT_TRUE(manager.learn_terminology("cube", "Kubernetes", kNow).value());
      reconcile_display(snapshot_, manager.state(), kAccount);
    }
    const std::string list = std::string(action) == "learning.remove" ? "learned" : "corrections";
    const std::string cube_id = id_at("learned", 0);
    ASSERT_TRUE(forget_row(action, cube_id).has_value());
    EXPECT_EQ(on_disk().learning.records().size(), 1u);

    // The spelling's legacy record goes with its learned record.
    ASSERT_TRUE(forget_row("correction.remove", id_at("corrections", 0)).has_value());
    const PersonalizationState left = on_disk();
    EXPECT_TRUE(left.learning.records().empty());
    EXPECT_TRUE(left.corrections.records().empty());
    EXPECT_EQ(snapshot_["corrections"], json::array());
    EXPECT_EQ(snapshot_["learned"], json::array());
  }
}

TEST_F(LearningForgetTest, RefusesUnknownActionsAndMissingRows) {
  struct Case {
    const char* name;
    json snapshot;
    const char* action;
    std::optional<std::string> id;
    std::string_view error;
  };
  const json row_with_id = {{"id", "learning-a"}, {"title", "x"}};
  const std::vector<Case> cases = {
      {"unknown action", json::object(), "learning.forget", std::nullopt, kInvalidAction},
      {"list missing", json::object(), "learning.remove", "learning-a", kRowNotFound},
      {"list not an array", {{"learned", "x"}}, "learning.remove", "learning-a", kRowNotFound},
      {"list empty", {{"learned", json::array()}}, "learning.remove", "learning-a", kRowNotFound},
      {"no row with the id", {{"learned", {row_with_id}}}, "learning.remove", "learning-b", kRowNotFound},
      {"no id when every row has one", {{"learned", {row_with_id}}}, "learning.remove", std::nullopt, kRowNotFound},
      {"row without an id matches nothing stored", {{"corrections", {{{"original", "x"}}}}}, "correction.remove",
       std::nullopt, kCorrectionRowChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json snapshot = c.snapshot;
    const auto result = forget(snapshot, path_, kAccount, c.action, c.id, keys_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ZuvError::invalid_input(std::string(c.error)));
    EXPECT_EQ(snapshot, c.snapshot);
  }
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LearningForgetTest, ClearEmptiesLearningAndLegacyCorrectionsEvenWithoutAFile) {
  ASSERT_TRUE(forget_row("learning.clear", std::nullopt).has_value());
  EXPECT_EQ(snapshot_["corrections"], json::array());
  EXPECT_EQ(snapshot_["learned"], json::array());

  {
    auto manager = Manager::open(path_, keys_).value();
    ASSERT_TRUE(manager.record_correction_at("teh", "the", kNow).value());
    ASSERT_TRUE(manager.add_vocabulary("Zuv").value());
    reconcile_display(snapshot_, manager.state(), kAccount);
  }
  ASSERT_TRUE(forget_row("learning.clear", std::nullopt).has_value());
  const PersonalizationState left = on_disk();
  EXPECT_TRUE(left.learning.records().empty());
  EXPECT_TRUE(left.corrections.records().empty());
  EXPECT_TRUE(left.correction_deletion_contexts.empty());
  EXPECT_FALSE(left.lexicon.entries().empty());
  EXPECT_EQ(snapshot_["corrections"], json::array());
}

TEST_F(LearningForgetTest, FailedSaveLeavesTheFileAndTheListsAsTheyWere) {
  {
    auto manager = Manager::open(path_, keys_).value();
    ASSERT_TRUE(manager.record_correction_at("teh", "the", kNow).value());
    reconcile_display(snapshot_, manager.state(), kAccount);
  }
  const PersonalizationState before = on_disk();
  const json shown = snapshot_;
  // The open reads the key; the save that follows cannot.
  int lookups = 0;
  keys_.backend().before_lookup([&] {
    if (++lookups == 2) keys_.backend().fail_lookups(-25308);
  });
  for (const char* action : {"correction.remove", "learning.clear"}) {
    SCOPED_TRACE(action);
    lookups = 0;
    keys_.backend().fail_lookups(std::nullopt);
    const auto result = forget_row(action, id_at("corrections", 0));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ZuvError::Kind::Platform);
    EXPECT_EQ(snapshot_, shown);
  }
  keys_.backend().before_lookup(nullptr);
  keys_.backend().fail_lookups(std::nullopt);
  EXPECT_EQ(on_disk(), before);
}

TEST_F(LearningForgetTest, RestoreShowsTheStoreOrNothing) {
  snapshot_ = {{"corrections", {1}}, {"learned", {2}}};
  ASSERT_TRUE(restore_display(snapshot_, path_, kAccount, keys_).has_value());
  EXPECT_EQ(snapshot_["corrections"], json::array());
  EXPECT_EQ(snapshot_["learned"], json::array());

  {
    auto manager = Manager::open(path_, keys_).value();
    ASSERT_TRUE(manager.learn_terminology("cube", "Kubernetes", kNow).value());
  }
  ASSERT_TRUE(restore_display(snapshot_, path_, kAccount, keys_).has_value());
  EXPECT_EQ(snapshot_["learned"].size(), 1u);

  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "damaged";
  EXPECT_FALSE(restore_display(snapshot_, path_, kAccount, keys_).has_value());
  EXPECT_EQ(snapshot_["corrections"], json::array());
  EXPECT_EQ(snapshot_["learned"], json::array());
}

}  // namespace
}  // namespace zuv::app::learning_controls
