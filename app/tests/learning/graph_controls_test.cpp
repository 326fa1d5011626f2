#include "zuv/app/learning/graph_controls.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app::graph_controls {
namespace {

namespace fs = std::filesystem;
using automatic_context_learning::AutomaticContextLearningState;
using automatic_context_learning::AutomaticContextLearningStore;
using automatic_context_learning::AutomaticLearningCandidateView;
using automatic_context_learning::CandidateEntity;
using automatic_context_learning::CandidateRecord;
using context_graph::ContextGraph;
using context_graph::ContextGraphStore;
using context_graph::EntityType;
using context_graph::Evidence;
using context_graph::Provenance;
using context_graph::SourceKind;
using testing::FakeLocalKeyStore;
using T = GraphLearningTarget;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::string_view kAccount = "acct-1";

template <class V>
ZuvError error_of(const Result<V>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

Evidence evidence(std::string_view source, SourceKind kind) {
  return Evidence{700, kNow, kNow, std::nullopt, std::nullopt, {Provenance{kind, std::string(source), {}}}};
}
Evidence learned() { return evidence("automatic-context-learning", SourceKind::Inference); }
Evidence from_user() { return evidence("user-entry", SourceKind::User); }

// What one row shows, without its id.
struct Shown {
  std::string title;
  std::string detail;
  std::string state;
  bool editable;
  GraphLearningTarget target;
  friend bool operator==(const Shown&, const Shown&) = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.title << " | " << s.detail << " | " << s.state << " | " << s.editable;
}

std::vector<Shown> shown(const std::vector<Row>& listed) {
  std::vector<Shown> out;
  for (const Row& row : listed) {
    out.push_back(Shown{row.object.at("title"), row.object.at("detail"), row.object.at("state"),
                        row.object.at("editable"), row.target});
  }
  return out;
}

// ---- Rows ------------------------------------------------------------------------------------

TEST(GraphRowsTest, RowsInOrderWithTheirTextsAndTargets) {
  EXPECT_TRUE(rows(GraphLearningView{}, kAccount).empty());

  GraphLearningView view;
  ContextGraph& graph = view.graph;
  const std::string ann = graph.upsert_entity(EntityType::Person, "Ann Lee", learned()).value();
  const std::string acme = graph.upsert_entity(EntityType::Company, "Acme", from_user()).value();
  const std::string topic = graph.upsert_entity(EntityType::Topic, "Launch", learned()).value();
  ASSERT_TRUE(graph.add_alias(ann, "Annie", std::string("com.example.chat"), learned()));
  ASSERT_TRUE(graph.add_alias(ann, "A. Lee", std::nullopt, learned()));
  ASSERT_TRUE(graph.add_alias(ann, "Mrs Lee", std::nullopt, from_user()));  // not automatic: no row
  ASSERT_TRUE(graph.add_alias(acme, "ACME Corp", std::nullopt, learned()));   // a row without its entity's
  const std::string works = graph.upsert_relation(ann, "works_at", acme, learned()).value();
  ASSERT_TRUE(graph.upsert_relation(ann, "knows", acme, from_user()));  // not automatic
  // A relation whose end has gone.
  graph.relations.emplace("rel-dangling", context_graph::Relation{"rel-dangling", ann, "leads", "ent-gone", learned()});
  view.candidate_views = {
      AutomaticLearningCandidateView{"auto-1", "entity", "person:Priya Raman", {}, kNow, kNow, 3, 500, false},
      AutomaticLearningCandidateView{"auto-0", "relation", "Ann leads Apollo", {}, kNow, kNow, 1, 200, false},
  };

  const std::string annie_key = context_graph::alias_key("Annie", "com.example.chat");
  const std::string lee_key = context_graph::alias_key("A. Lee", std::nullopt);
  const std::string acme_key = context_graph::alias_key("ACME Corp", std::nullopt);
  std::vector<Shown> expected;
  // Entities in id order; sort the three groups the way the graph orders their ids.
  std::map<std::string, std::vector<Shown>> by_entity;
  by_entity[ann] = {
      {"Ann Lee", "Person · learned from repeated dictation or your confirmation", "learned", true, T{T::Entity{ann}}},
      {"A. Lee", "Alias for Ann Lee", "learned", false, T{T::Alias{ann, lee_key}}},
      {"Annie", "Alias for Ann Lee · com.example.chat", "learned", false, T{T::Alias{ann, annie_key}}},
  };
  ASSERT_LT(lee_key, annie_key) << "aliases are listed in key order";
  by_entity[acme] = {{"ACME Corp", "Alias for Acme", "learned", false, T{T::Alias{acme, acme_key}}}};
  by_entity[topic] = {{"Launch", "Topic · learned from repeated dictation or your confirmation", "learned", true,
                       T{T::Entity{topic}}}};
  for (auto& [id, group] : by_entity) expected.insert(expected.end(), group.begin(), group.end());
  expected.push_back({"Ann Lee works at Acme", "Relationship learned from explicit repeated phrases", "learned", false,
                      T{T::Relation{works}}});
  expected.push_back({"person:Priya Raman", "3 observations · not used for recognition or synced", "pending", false,
                      T{T::Candidate{"auto-1"}}});
  expected.push_back({"Ann leads Apollo", "1 observations · not used for recognition or synced", "pending", false,
                      T{T::Candidate{"auto-0"}}});

  const std::vector<Row> listed = rows(view, kAccount);
  EXPECT_EQ(shown(listed), expected);
  for (const Row& row : listed) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"detail", "editable", "id", "state", "title"}));
    EXPECT_EQ(row.object.at("id"), row_id(kAccount, [&] {
                if (const auto* e = std::get_if<T::Entity>(&row.target.value)) return "entity:" + e->entity_id;
                if (const auto* a = std::get_if<T::Alias>(&row.target.value)) {
                  return "alias:" + a->entity_id + ":" + a->alias_key;
                }
                if (const auto* r = std::get_if<T::Relation>(&row.target.value)) return "relation:" + r->relation_id;
                return "candidate:" + std::get<T::Candidate>(row.target.value).candidate_id;
              }(), row.object.at("title").get<std::string>()));
  }
}

TEST(GraphRowsTest, RowIdsDigestAccountKeyAndTitleWithLittleEndianLengths) {
  // Reference values from an independent implementation (Python hashlib with struct "<Q").
  EXPECT_EQ(row_id("acct-1", "entity:ent-0123", "Ada Lovelace"),
            "graph-fafbd1249688200215329da53a7bc463e7c835e57698112dfcfee82926f72b2b");
  EXPECT_EQ(row_id("", "", ""), "graph-9d908ecfb6b256def8b49a7c504e6c889c4b0e41fe6ce3e01863dd7b61a20aa0");

  GraphLearningView view;
  const std::string ada = view.graph.upsert_entity(EntityType::Person, "Ada Lovelace", learned()).value();
  const auto first = rows(view, "acct-1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(rows(view, "acct-1")[0].object["id"], first[0].object["id"]) << "stable for one account";
  EXPECT_NE(rows(view, "acct-2")[0].object["id"], first[0].object["id"]) << "different across accounts";
  view.graph.entities.at(ada).canonical_name = "ada lovelace";
  EXPECT_NE(rows(view, "acct-1")[0].object["id"], first[0].object["id"]) << "the title is part of the digest";
}

TEST(GraphRowsTest, ObservationContextKeepsOnlyTheApplicationAndTheComposition) {
  ContextSnapshot full;
  full.vocabulary_hints = {"Zuv"};
  full.application_id = "com.example.mail";
  full.application_name = "Mail";
  full.window_title = "Inbox";
  full.surrounding_text = "Dear Ann";
  full.language = "en";
  full.domain = "email";
  full.writing_preferences = {{"tone", "formal"}};
  full.domain_confidence = 80;
  full.recent_context = {RecentContextHint{"earlier", "com.example.mail", "en", std::nullopt, kNow}};
  full.composition = CompositionContext{"Ann Lee", std::nullopt, 900, 800, true};

  ContextSnapshot expected;
  expected.application_id = full.application_id;
  expected.composition = full.composition;
  EXPECT_EQ(observation_context(full), expected);
  EXPECT_EQ(observation_context(ContextSnapshot{}), ContextSnapshot{});
}

TEST(GraphRowsTest, CorrectedNamesAreTrimmedAndBoundedInBytes) {
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "é";  // 256 bytes
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {" \t Ann  Lee \n", "Ann  Lee"},
      {std::string(256, 'a'), std::string(256, 'a')},
      {"  " + std::string(256, 'a') + "  ", std::string(256, 'a')},
      {accented, accented},
      {std::string(257, 'a'), std::nullopt},
      {accented + "a", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto name = corrected_name(c.name ? std::optional<std::string_view>(*c.name) : std::nullopt);
    if (c.expected) {
      EXPECT_EQ(name, Result<std::string>(*c.expected));
    } else {
      EXPECT_EQ(error_of(name), ZuvError::invalid_input("enter a name under 256 bytes")) << c.name.value_or("<none>");
    }
  }
}

// ---- The controls on the account's files -----------------------------------------------------

class GraphControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-graph-controls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    graph_path_ = dir_ / "context-graph.state";

    ContextGraph graph;
    ann_ = graph.upsert_entity(EntityType::Person, "Ann Lee", learned()).value();
    acme_ = graph.upsert_entity(EntityType::Company, "Acme", learned()).value();
    // Acme is anchored by the user's alias; Ann is learned only automatically.
    EXPECT_TRUE(graph.add_alias(acme_, "Acme Corporation", std::nullopt, from_user()));
    EXPECT_TRUE(graph.upsert_relation(ann_, "works_at", acme_, learned()));
    ASSERT_TRUE(ContextGraphStore<FakeLocalKeyStore>(graph_path_, keys_).save(graph));

    AutomaticContextLearningState state;
    state.reconcile_graph(graph);
    for (const char* name : {"Priya Raman", "Omar Haddad"}) {
      CandidateRecord record;
      record.target = {CandidateEntity{EntityType::Person, name}};
      record.id = automatic_context_learning::candidate_id(record.target).value();
      record.observations = 1;
      record.strongest_signal = 400;
      record.first_seen_ms = record.last_seen_ms = kNow;
      state.candidates.emplace(record.id, record);
    }
    ASSERT_TRUE(AutomaticContextLearningStore<FakeLocalKeyStore>(
                    context_graph::automatic_learning_path(graph_path_), keys_)
                    .save(state));
    snapshot_ = nlohmann::json{{"contextGraph", nullptr}, {"contextGraphError", "stale"}};
    ASSERT_TRUE(restore());
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result<void> restore() { return restore_display(snapshot_, graph_path_, kAccount, kNow, keys_); }
  Result<void> act(std::string_view action, std::optional<std::string_view> id,
                   std::optional<std::string_view> name = std::nullopt) {
    return mutate(snapshot_, graph_path_, kAccount, action, id, name, kNow, keys_);
  }
  const nlohmann::json& list() const { return snapshot_.at("contextGraph"); }
  std::string id_of(std::string_view title) const {
    for (const auto& row : list()) {
      if (row.at("title") == title) return row.at("id");
    }
    ADD_FAILURE() << "no row titled " << title;
    return {};
  }
  // The titles of entity rows, given with their ids, in the order of the ids.
  static std::vector<std::string> in_id_order(std::map<std::string, std::string> by_id) {
    std::vector<std::string> out;
    for (auto& [id, title] : by_id) out.push_back(title);
    return out;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& row : list()) out.push_back(row.at("title"));
    return out;
  }

  fs::path dir_;
  fs::path graph_path_;
  FakeLocalKeyStore keys_;
  nlohmann::json snapshot_;
  std::string ann_, acme_;
};

TEST_F(GraphControlsTest, RestoreListsTheFilesAndAFailedRebuildLeavesAnEmptyList) {
  std::vector<std::string> expected = in_id_order({{ann_, "Ann Lee"}, {acme_, "Acme"}});
  expected.insert(expected.end(), {"Ann Lee works at Acme", "person:Omar Haddad", "person:Priya Raman"});
  EXPECT_EQ(titles(), expected);
  ASSERT_EQ(list().size(), 5u);
  EXPECT_EQ(list()[3].at("state"), "pending");
  EXPECT_EQ(list()[4].at("state"), "pending");

  nlohmann::json empty_account = nlohmann::json::object();
  ASSERT_TRUE(restore_display(empty_account, dir_ / "other" / "context-graph.state", kAccount, kNow, keys_));
  EXPECT_EQ(empty_account.at("contextGraph"), nlohmann::json::array());

  std::ofstream(graph_path_, std::ios::trunc) << "not an encrypted graph";
  EXPECT_FALSE(restore());
  EXPECT_EQ(list(), nlohmann::json::array());
}

TEST_F(GraphControlsTest, RemoveAndCorrectActOnAFreshRowAndRefuseAStaleOne) {
  const std::string ann_row = id_of("Ann Lee");
  ASSERT_TRUE(act("graph.correct", ann_row, "  Anne Lee  "));
  const std::string anne_row = id_of("Anne Lee");
  EXPECT_NE(anne_row, ann_row) << "a rename gives the row a new id";
  const std::string anne = context_graph::graph_entity_id(EntityType::Person, "Anne Lee");
  std::vector<std::string> expected = in_id_order({{anne, "Anne Lee"}, {acme_, "Acme"}});
  expected.push_back("Anne Lee works at Acme");
  EXPECT_EQ(titles(), expected) << "the correction's fence drops the pending candidates";

  // The old id is stale now: refused, and the shown list stays as it was.
  const nlohmann::json before = list();
  EXPECT_EQ(error_of(act("graph.correct", ann_row, "Ann Lee")),
            ZuvError::invalid_input("graph row has changed; refresh before editing"));
  EXPECT_EQ(error_of(act("graph.remove", ann_row)),
            ZuvError::invalid_input("graph row has changed; refresh before editing"));
  EXPECT_EQ(error_of(act("graph.remove", std::nullopt)),
            ZuvError::invalid_input("graph row has changed; refresh before editing"));
  EXPECT_EQ(list(), before);

  ASSERT_TRUE(act("graph.remove", anne_row));
  EXPECT_EQ(titles(), std::vector<std::string>{"Acme"}) << "the entity and its relation are gone";
}

TEST_F(GraphControlsTest, RefusalsOfTheActionOrTheNameChangeNothing) {
  const std::string candidate_row = id_of("person:Priya Raman");
  const std::string ann_row = id_of("Ann Lee");
  const nlohmann::json before = list();
  struct Case {
    std::string_view action;
    std::string id;
    std::optional<std::string_view> name;
    std::string_view message;
  };
  const std::string too_long(257, 'x');
  const std::vector<Case> cases = {
      {"graph.correct", candidate_row, "Priya", "only entity names can be corrected; forget other claims"},
      {"graph.correct", ann_row, too_long, "enter a name under 256 bytes"},
      {"graph.correct", ann_row, "   ", "enter a name under 256 bytes"},
      {"graph.correct", ann_row, std::nullopt, "enter a name under 256 bytes"},
      {"graph.rename", ann_row, "Ann", "invalid graph action"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(act(c.action, c.id, c.name)), ZuvError::invalid_input(std::string(c.message))) << c.action;
    EXPECT_EQ(list(), before);
  }
  ASSERT_TRUE(restore());
  EXPECT_EQ(list(), before) << "nothing was saved";

  ASSERT_TRUE(act("graph.correct", ann_row, std::string(256, 'x')));
  EXPECT_FALSE(id_of(std::string(256, 'x')).empty()) << "a name of exactly 256 bytes is accepted";
}

TEST_F(GraphControlsTest, RemovingACandidateDropsEveryPendingRow) {
  ASSERT_TRUE(act("graph.remove", id_of("person:Priya Raman")));
  for (const auto& row : list()) EXPECT_EQ(row.at("state"), "learned") << row.at("title");
  EXPECT_EQ(list().size(), 3u);
}

TEST_F(GraphControlsTest, ClearIgnoresTheRowIdAndKeepsOnlyAnchoredEntities) {
  ASSERT_TRUE(act("graph.clear", std::nullopt));
  EXPECT_EQ(titles(), std::vector<std::string>{"Acme"}) << "the user's alias anchors Acme";
  ASSERT_TRUE(act("graph.clear", "graph-not-a-row"));
  EXPECT_EQ(titles(), std::vector<std::string>{"Acme"});
}

TEST_F(GraphControlsTest, ObserveLearnsRebuildsTheListAndClearsTheError) {
  ContextSnapshot context;
  context.application_id = "com.example.mail";
  context.surrounding_text = "never reaches the graph";
  auto outcome = observe(snapshot_, graph_path_, kAccount, "Ask Ann Lee about Acme", context, kNow, keys_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(snapshot_.at("contextGraphError").is_null());
  const auto graph = ContextGraphStore<FakeLocalKeyStore>(graph_path_, keys_).load().value().value();
  ASSERT_EQ(graph.mentions.size(), 2u);
  EXPECT_EQ(graph.mentions[0].application_id, "com.example.mail");
  EXPECT_EQ(graph.mentions[0].source_id, "live-dictation");
  EXPECT_FALSE(list().empty());

  snapshot_["contextGraphError"] = "stale";
  EXPECT_EQ(error_of(observe(snapshot_, graph_path_, kAccount, "Ann", context, 0, keys_)),
            ZuvError::invalid_input("automatic context learning requires a non-zero observation time"));
  EXPECT_EQ(snapshot_.at("contextGraphError"), "stale") << "the caller reports a failure";
}

}  // namespace
}  // namespace zuv::app::graph_controls
