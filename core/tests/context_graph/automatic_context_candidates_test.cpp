#include "zuv/context_graph/automatic_context_candidates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zuv/context/context.hpp"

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

constexpr std::uint64_t kHour = 3'600'000;

Evidence user_evidence(std::uint64_t time = kNow - kDay, std::optional<std::uint64_t> expires = std::nullopt) {
  return Evidence{700, time, time, expires, std::nullopt, {Provenance{SourceKind::User, "user-entry", {}}}};
}

CandidateTarget person(std::string name) { return entity(EntityType::Person, std::move(name)); }
CandidateTarget alias(std::string name, std::string other) {
  return {CandidateAlias{EntityType::Person, std::move(name), std::move(other)}};
}
CandidateTarget works_at(std::string from, std::string to) {
  return {CandidateRelation{EntityType::Person, std::move(from), "works_at", EntityType::Company, std::move(to)}};
}

// "type:Name", "type:Name aka Alias", "type:From predicate type:To": the target with its types.
std::string describe(const CandidateTarget& target) {
  const auto type = [](EntityType t) { return std::string(context_graph::entity_type_name(t)) + ":"; };
  return std::visit(
      [&](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateEntity>) return type(t.entity_type) + t.canonical_name;
        else if constexpr (std::is_same_v<T, CandidateAlias>)
          return type(t.entity_type) + t.canonical_name + " aka " + t.alias;
        else return type(t.from_type) + t.from_name + " " + t.predicate + " " + type(t.to_type) + t.to_name;
      },
      target.value);
}

// Every record of the state as "description signal", in id order.
std::vector<std::string> records_of(const AutomaticContextLearningState& state) {
  std::vector<std::string> out;
  for (const auto& [id, record] : state.candidates) {
    out.push_back(describe(record.target) + " " + std::to_string(record.strongest_signal));
  }
  std::sort(out.begin(), out.end());
  return out;
}

ContextSnapshot with_application(std::string application_id) {
  ContextSnapshot context;
  context.application_id = std::move(application_id);
  return context;
}

ContextSnapshot composing_to(std::string name, std::uint16_t confidence = 700,
                             std::optional<std::string> bound_entity = std::nullopt, bool composing = true) {
  ContextSnapshot context;
  context.composition = CompositionContext{std::move(name), std::move(bound_entity), confidence, 0, composing};
  return context;
}

// ---- tokens ---------------------------------------------------------------------------------

TEST(AutomaticObservationTokensTest, WordsKeepApostrophesHyphensAndUnderscoresAtTheirEdges) {
  const std::vector<SurfaceToken> expected = {
      {"Hello", "hello", false},  // the closing quote, not the comma, is the word's last character
      {"said", "said", false},
      {"O'Neil-Smith\u2019s", "o'neil-smith\u2019s", false},
      {"__init__", "__init__", false},
      {"--", "--", false},
      {"'quoted'", "'quoted'", true},
      {"Q3", "q3", true},
      {"ÉCOLE", "école", false},
      {"done", "done", true},
  };
  EXPECT_EQ(surface_tokens("\u201CHello,\u201D said O'Neil-Smith\u2019s  __init__ -- 'quoted';\n(Q3)? "
                           "\u00ABÉCOLE\u00BB\u3000done."),
            expected);
  EXPECT_TRUE(surface_tokens(" ?! ... \u2014 ").empty());
}

TEST(AutomaticObservationTokensTest, PhrasesNeedALetterOrDigitWithin256Bytes) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {" \t ", false},
      {"\u2014 !", false},
      {"a", true},
      {" 7 ", true},
      {std::string(256, 'x'), true},
      {"  " + std::string(256, 'x') + "\n", true},  // measured after trimming
      {std::string(257, 'x'), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(valid_phrase(text), expected) << text;
}

TEST(AutomaticObservationTokensTest, RecurringTermsAreShapedLikeNamesCodesOrAcronyms) {
  const std::pair<std::string, bool> cases[] = {
      {"Q3", true},           {"iPhone", true},      {"McDonald", true},   {"ACME", true},
      {"AT&T", true},         {"co-op", true},       {"snake_case", true}, {"ÉCOLE", true},
      {"\u00BDx", true},      // U+00BD is numeric (No) though not a decimal digit
      {"ABCDEFGHIJKLMNOP", true},
      {"ABCDEFGHIJKLMNOPQ", false},  // too long for an acronym
      {"Hello", false},       {"hello", false},      {"A", false},         {"1234", false},
      {"ops@acme.io", false}, {"HTTPServer", false}, {"xhttp2", false},
      {"a" + std::string(63, '1'), true},
      {"a" + std::string(64, '1'), false},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(looks_like_recurring_term(word), expected) << word;
}

TEST(AutomaticObservationTokensTest, CaptureTakesUpToThreeWordsUntilABoundaryOrClauseEnd) {
  struct Case {
    std::string text;
    std::size_t start;
    bool shape;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"meet Anna Maria Lopez Garcia", 1, false, "Anna Maria Lopez"},
      {"call Ann, Bob and Eve", 1, false, "Ann"},
      {"call Maria Lopez tomorrow", 1, false, "Maria Lopez"},
      {"call the team", 1, false, std::nullopt},
      {"call", 1, false, std::nullopt},
      {"call -- now", 1, false, std::nullopt},
      {"works at blue harbor", 2, true, std::nullopt},
      {"works at blue harbor", 2, false, "blue harbor"},
      {"works at the iOS team", 3, true, "iOS team"},
  };
  for (const Case& c : cases) {
    const auto tokens = surface_tokens(c.text);
    EXPECT_EQ(capture_after(tokens, c.start, c.shape), c.expected) << c.text;
  }
}

// ---- observation ----------------------------------------------------------------------------

TEST(AutomaticObservationTest, SentencesGiveTheirCandidatesAndSignals) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
    std::optional<std::string> known_person = std::nullopt;
    ContextSnapshot context = {};
  };
  const std::string long_name(300, 'R');
  const Case cases[] = {
      {"Please call Maria Lopez tomorrow.", {"person:Maria Lopez 380"}},
      {"Email them the notes", {}},
      {"Meet with Team", {}},
      {"Ping project Apollo", {"project:Apollo 520"}},  // never a person named "project …"
      {"Ask Sam about the GitHub-API migration", {"person:Sam 380", "term:GitHub-API 250"}},
      {"See the company Blue Harbor Inc. today", {"company:Blue Harbor Inc 520"}},
      {"Sarah works at Blue Harbor.",
       {"company:Blue Harbor 620", "person:Sarah 620", "person:Sarah works_at company:Blue Harbor 640"}},
      {"sarah works at blue harbor.", {}},
      {"Alice, works at Harbor Labs", {}},
      {"Dan leads the project Falcon",
       {"person:Dan 620", "person:Dan leads project:Falcon 640", "project:Falcon 620"}},
      {"Priya works on the Apollo Rollout", {"person:Priya 620", "person:Priya works_on project:Apollo Rollout 640",
                                             "project:Apollo Rollout 620"}},
      {"Robert aka Bob", {"person:Robert aka Bob 650"}, "Robert"},
      {"Robert aka Bob", {}},
      {"Bob aka bob", {}, "Bob"},
      {"Katherine also known as Kate", {"person:Katherine aka Kate 650"}, "Katherine"},
      {"Jordan leads Nova. Jordan aka JJ",
       {"person:Jordan 620", "person:Jordan aka JJ 650", "person:Jordan leads project:Nova 640",
        "project:Nova 620", "term:JJ 250"}},
      {"Q3 plan and Q3 budget", {"term:Q3 250"}},
      {"Mail ops@acme.io or see http2Server", {}},
      {"Thanks for the update", {"person:Priya Raman 560"}, std::nullopt, composing_to("  Priya Raman ")},
      {"?!", {"person:Priya Raman 560"}, std::nullopt, composing_to("Priya Raman")},
      {"Thanks", {}, std::nullopt, composing_to("Priya Raman", 699)},
      {"Thanks", {}, std::nullopt, composing_to("Priya Raman", 900, "ent-000000000000000000000001")},
      {"Thanks", {}, std::nullopt, composing_to("Priya Raman", 900, std::nullopt, false)},
      // A recipient name from another window that is no usable name is skipped, not an error.
      {"Thanks", {}, std::nullopt, composing_to(long_name)},
      {"Thanks", {}, std::nullopt, composing_to("\u2014 !")},
  };
  for (const Case& c : cases) {
    context_graph::ContextGraph graph;
    if (c.known_person) {
      ASSERT_TRUE(graph.upsert_entity(EntityType::Person, *c.known_person, user_evidence()));
    }
    AutomaticContextLearningState state;
    const auto count = state.observe_successful_use(c.text, c.context, graph, kNow);
    ASSERT_TRUE(count) << c.text << ": " << count.error().message;
    EXPECT_EQ(records_of(state), c.expected) << c.text;
    EXPECT_EQ(*count, c.expected.size()) << c.text;
  }
}

TEST(AutomaticObservationTest, BlankTextRecordsNothingAndPrunesNothing) {
  AutomaticContextLearningState state;
  add(state, record(person("Old Friend"), 620, 1, kNow - 100 * kDay));
  const context_graph::ContextGraph graph;
  EXPECT_EQ(state.observe_successful_use(" \n\t", composing_to("Priya Raman"), graph, kNow), 0u);
  EXPECT_EQ(state.candidates.size(), 1u) << "a blank text neither observes nor prunes";

  // Text without words still observes the recipient, and then prunes.
  EXPECT_EQ(state.observe_successful_use("...", composing_to("Priya Raman"), graph, kNow), 1u);
  EXPECT_EQ(records_of(state), std::vector<std::string>{"person:Priya Raman 560"});
}

TEST(AutomaticObservationTest, RecordsCountSightingsKeepTheStrongestSpellingAndCollectApplications) {
  const context_graph::ContextGraph graph;
  AutomaticContextLearningState state;
  const std::string id = candidate_id(entity(EntityType::Company, "acme")).value();
  const auto observe = [&](std::string_view text, const ContextSnapshot& context, std::uint64_t now) {
    ASSERT_TRUE(state.observe_successful_use(text, context, graph, now));
  };
  using Apps = std::set<std::string, std::less<>>;

  observe("the company Acme", with_application(" org.mail "), kNow);
  CandidateRecord acme = state.candidates.at(id);
  EXPECT_EQ(describe(acme.target), "company:Acme");
  EXPECT_EQ(std::tie(acme.observations, acme.strongest_signal, acme.confirmed, acme.first_seen_ms, acme.last_seen_ms),
            std::make_tuple(1u, std::uint16_t{520}, false, kNow, kNow));
  EXPECT_EQ(acme.applications, Apps{"org.mail"});

  // An equal signal with more capitals takes over the spelling; fewer capitals do not.
  observe("the company ACME", with_application("org.chat"), kNow + kHour);
  observe("the company acme", with_application("   "), kNow + 2 * kHour);
  acme = state.candidates.at(id);
  EXPECT_EQ(describe(acme.target), "company:ACME");
  EXPECT_EQ(std::tie(acme.observations, acme.first_seen_ms, acme.last_seen_ms),
            std::make_tuple(3u, kNow, kNow + 2 * kHour));
  EXPECT_EQ(acme.applications, (Apps{"org.chat", "org.mail"}));

  // A stronger signal wins whatever the capitals.
  observe("Pat works at Acme", {}, kNow + 3 * kHour);
  acme = state.candidates.at(id);
  EXPECT_EQ(describe(acme.target), "company:Acme");
  EXPECT_EQ(acme.strongest_signal, 620);

  // A clock that went back counts the sighting but keeps the latest time and the strongest
  // signal's spelling.
  observe("the company ACME", {}, kNow);
  acme = state.candidates.at(id);
  EXPECT_EQ(describe(acme.target), "company:Acme");
  EXPECT_EQ(std::tie(acme.observations, acme.strongest_signal, acme.last_seen_ms),
            std::make_tuple(5u, std::uint16_t{620}, kNow + 3 * kHour));

  state.candidates.at(id).observations = std::numeric_limits<std::uint32_t>::max();
  observe("the company Acme", {}, kNow + 4 * kHour);
  EXPECT_EQ(state.candidates.at(id).observations, std::numeric_limits<std::uint32_t>::max());
}

TEST(AutomaticObservationTest, RefusesTimeZeroAndUnusableNamesAfterReconcilingWithTheGraph) {
  context_graph::ContextGraph graph;
  graph.deletion_fences.remove("graph-record:ent-anything");
  AutomaticContextLearningState state;
  add(state, record(person("Grace Hopper"), 620, 1));

  auto zero = state.observe_successful_use("Call Maria", {}, graph, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ(zero.error().message, kObservationTimeZero);
  EXPECT_TRUE(state.candidates.empty()) << "the graph's new fence dropped the candidates before the time check";

  // A graph read from disk is not re-checked: a known name over 256 bytes cannot make an alias.
  const std::string huge(300, 'A');
  context_graph::Entity known{"ent-huge", EntityType::Person, huge, user_evidence(), {}, {}};
  graph.entities.emplace(known.id, known);
  auto invalid = state.observe_successful_use(huge + " aka Bob", {}, graph, kNow);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ(invalid.error().message, kCandidateInvalid);
}

TEST(AutomaticObservationTest, TargetsTheGraphForgotOrSuppressedAreNotObserved) {
  context_graph::ContextGraph graph;
  const std::string maria = graph.upsert_entity(EntityType::Person, "Maria Lopez", user_evidence()).value();
  ASSERT_TRUE(graph.forget_entity(maria));
  graph.deletion_fences.remove(context_graph::graph_auto_suppression_selector(
      context_graph::graph_entity_id(EntityType::Company, "Blue Harbor")));

  AutomaticContextLearningState state;
  EXPECT_EQ(state.observe_successful_use("Please call Maria Lopez tomorrow.", {}, graph, kNow), 0u);
  // The company and the relation to it are refused; the person is still learned.
  EXPECT_EQ(state.observe_successful_use("Sarah works at Blue Harbor.", {}, graph, kNow), 1u);
  EXPECT_EQ(records_of(state), std::vector<std::string>{"person:Sarah 620"});
}

// ---- promotion ------------------------------------------------------------------------------

// A graph with the people and the company that aliases and relations point at.
class AutomaticPromotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robert_ = graph_.upsert_entity(EntityType::Person, "Robert", user_evidence()).value();
    sarah_ = graph_.upsert_entity(EntityType::Person, "Sarah", user_evidence()).value();
    harbor_ = graph_.upsert_entity(EntityType::Company, "Blue Harbor", user_evidence()).value();
  }

  // A fresh graph with the fixture's records and an empty state.
  void reset() {
    graph_ = {};
    state_ = {};
    SetUp();
  }

  // Adds the record and promotes; the promotion must succeed.
  PromotionSummary promote(CandidateRecord r) {
    add(state_, std::move(r));
    auto summary = state_.promote_ready(graph_, kNow);
    EXPECT_TRUE(summary) << summary.error().message;
    return summary.value_or(PromotionSummary{});
  }

  context_graph::ContextGraph graph_;
  AutomaticContextLearningState state_;
  std::string robert_, sarah_, harbor_;
};

Evidence automatic_evidence(const CandidateRecord& r, std::uint16_t confidence) {
  const bool confirmed = r.confirmed;
  return Evidence{confidence,
                  r.last_seen_ms,
                  r.last_seen_ms,
                  std::nullopt,
                  kPromotionHalfLifeMs,
                  {Provenance{confirmed ? SourceKind::User : SourceKind::Inference,
                              std::string(confirmed ? kConfirmationSourceId : kLearningSourceId), r.id}}};
}

TEST_F(AutomaticPromotionTest, ReadinessNeedsSightingsPerKindAScoreOf700AndFreshness) {
  struct Case {
    CandidateRecord record;
    bool ready;
  };
  const Case cases[] = {
      {record(person("Maria Lopez"), 620, 2), false},  // raw 790, but only two sightings
      {record(person("Maria Lopez"), 620, 3), true},
      {record(person("Maria Lopez"), 359, 3), false},  // 699
      {record(person("Maria Lopez"), 360, 3), true},   // 700
      {record(entity(EntityType::Term, "Q3"), 900, 3), false},
      {record(entity(EntityType::Term, "Q3"), 900, 4), true},
      {record(entity(EntityType::Term, "Q3"), 250, 4), true},  // 730
      {record(alias("Robert", "Bob"), 1000, 1), false},
      {record(alias("Robert", "Bob"), 519, 2), false},  // 699
      {record(alias("Robert", "Bob"), 520, 2), true},
      {record(works_at("Sarah", "Blue Harbor"), 640, 1), false},
      {record(works_at("Sarah", "Blue Harbor"), 640, 2), true},
      // 950 fades to 713 after 15 days and to 697 after 16.
      {record(person("Maria Lopez"), 950, 3, kNow - 15 * kDay), true},
      {record(person("Maria Lopez"), 950, 3, kNow - 16 * kDay), false},
      {record(person("Maria Lopez"), 620, 3, kNow + kDay), true},  // seen "after" now: age 0
      {record(person("Maria Lopez"), 0, 1, kNow - 400 * kDay, /*confirmed=*/true), true},
  };
  for (const Case& c : cases) {
    reset();
    const std::string label = describe(c.record.target) + " " + std::to_string(c.record.strongest_signal) + " x" +
                              std::to_string(c.record.observations) + " at " + std::to_string(c.record.last_seen_ms);
    EXPECT_EQ(is_ready(c.record, graph_, kNow), c.ready) << label;
    const PromotionSummary summary = promote(c.record);
    EXPECT_EQ(summary.entities + summary.aliases + summary.relations, c.ready ? 1u : 0u) << label;
    EXPECT_EQ(summary.remaining, c.ready ? 0u : 1u) << label;
  }
}

TEST_F(AutomaticPromotionTest, PromotedRecordsCarryTheCandidatesEvidence) {
  const CandidateRecord ada = record(person("Ada Lovelace"), 620, 3, kNow - kHour);
  const CandidateRecord countess = record(alias("Ada Lovelace", "Countess"), 700, 2, kNow - 2 * kHour);
  const CandidateRecord acme = record(entity(EntityType::Company, "ACME"), 100, 1, kNow - kDay, true);
  add(state_, ada);
  add(state_, countess);
  add(state_, acme);
  ASSERT_LT(countess.id, ada.id) << "the alias sorts first, so only the kind order lets it find its entity";

  const auto summary = state_.promote_ready(graph_, kNow);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (PromotionSummary{2, 1, 0, 0}));
  EXPECT_TRUE(state_.candidates.empty());

  const context_graph::Entity& promoted = graph_.entities.at(context_graph::graph_entity_id(EntityType::Person, "Ada Lovelace"));
  EXPECT_EQ(promoted.canonical_name, "Ada Lovelace");
  EXPECT_EQ(promoted.evidence, automatic_evidence(ada, 950));
  EXPECT_TRUE(promoted.evidence.is_automatic_learning());
  const context_graph::Alias& alias_record = promoted.aliases.at(context_graph::alias_key("Countess", std::nullopt));
  EXPECT_EQ(alias_record.evidence, automatic_evidence(countess, 880));
  EXPECT_FALSE(alias_record.application_id.has_value());

  const context_graph::Entity& confirmed = graph_.entities.at(context_graph::graph_entity_id(EntityType::Company, "ACME"));
  EXPECT_EQ(confirmed.evidence, automatic_evidence(acme, 1000));
  EXPECT_TRUE(confirmed.evidence.is_automatic_learning());
}

// What a ready candidate did to the graph and the state.
enum class Expect { Promoted, SettledWithWrite, SettledWithoutWrite, Kept, Inconsistent };

std::string_view name_of(Expect e) {
  switch (e) {
    case Expect::Promoted: return "promoted";
    case Expect::SettledWithWrite: return "settled with a write";
    case Expect::SettledWithoutWrite: return "settled without a write";
    case Expect::Kept: return "kept";
    case Expect::Inconsistent: return "counts, state and graph disagree";
  }
  return "?";
}

TEST_F(AutomaticPromotionTest, EachKindIsPromotedSettledOrKeptByWhatTheGraphKnows) {
  struct Case {
    std::string label;
    std::function<void(context_graph::ContextGraph&)> graph;
    CandidateRecord record;
    Expect expected;
  };
  const auto nothing = [](context_graph::ContextGraph&) {};
  const auto entity_named = [](EntityType type, std::string name) {
    return [type, name](context_graph::ContextGraph& g) { ASSERT_TRUE(g.upsert_entity(type, name, user_evidence())); };
  };
  const auto alias_of = [](std::string name, std::string value, std::optional<std::string> app,
                           std::optional<std::uint64_t> expires = std::nullopt) {
    return [=](context_graph::ContextGraph& g) {
      const std::string id = context_graph::graph_entity_id(EntityType::Person, name);
      ASSERT_TRUE(g.add_alias(id, value, app, user_evidence(kNow - kDay, expires)));
    };
  };
  const auto both = [](auto first, auto second) {
    return [=](context_graph::ContextGraph& g) {
      first(g);
      second(g);
    };
  };
  const auto sarah_works_at_harbor = [](std::optional<std::uint64_t> expires) {
    return [=](context_graph::ContextGraph& g) {
      ASSERT_TRUE(g.upsert_relation(context_graph::graph_entity_id(EntityType::Person, "Sarah"), "works_at",
                                    context_graph::graph_entity_id(EntityType::Company, "Blue Harbor"),
                                    user_evidence(kNow - kDay, expires)));
    };
  };
  const Case cases[] = {
      // Entities.
      {"new person", nothing, record(person("Maria Lopez"), 620, 3), Expect::Promoted},
      {"same name, other spelling", entity_named(EntityType::Person, "maria lopez"),
       record(person("Maria Lopez"), 620, 3), Expect::SettledWithWrite},
      {"known through a global alias", alias_of("Robert", "Bob", std::nullopt), record(person("bob"), 620, 3),
       Expect::SettledWithoutWrite},
      {"two people of that name",
       both(entity_named(EntityType::Person, "Alex Kim"),
            both(entity_named(EntityType::Person, "Alexander Kim"), alias_of("Alexander Kim", "Alex Kim", std::nullopt))),
       record(person("Alex Kim"), 620, 3), Expect::Kept},
      {"term that names a person", nothing, record(entity(EntityType::Term, "Robert"), 900, 4),
       Expect::SettledWithoutWrite},
      {"new term", nothing, record(entity(EntityType::Term, "Q3"), 900, 4), Expect::Promoted},
      {"company that names a person", nothing, record(entity(EntityType::Company, "Robert"), 620, 3), Expect::Kept},
      {"confirmed company that names a person", nothing,
       record(entity(EntityType::Company, "Robert"), 620, 1, kNow, true), Expect::Promoted},
      // Aliases.
      {"new alias", nothing, record(alias("Robert", "Bob"), 650, 2), Expect::Promoted},
      {"alias of an unknown entity", nothing, record(alias("Roberta", "Bob"), 650, 2), Expect::Kept},
      {"alias naming another person", entity_named(EntityType::Person, "Bobby"),
       record(alias("Robert", "Bobby"), 650, 2), Expect::Kept},
      {"alias that is another person's alias",
       both(entity_named(EntityType::Person, "Roberta"), alias_of("Roberta", "Bert", std::nullopt)),
       record(alias("Robert", "Bert"), 650, 2), Expect::Kept},
      {"alias the entity had, expired", alias_of("Robert", "Rob", std::nullopt, kNow - 1),
       record(alias("Robert", "Rob"), 650, 2), Expect::SettledWithWrite},
      {"alias the entity has in one application", alias_of("Robert", "Robbie", "org.chat", kNow - 1),
       record(alias("Robert", "Robbie"), 650, 2), Expect::SettledWithoutWrite},
      // Relations.
      {"new relation", nothing, record(works_at("Sarah", "Blue Harbor"), 640, 2), Expect::Promoted},
      {"relation to an unknown company", nothing, record(works_at("Sarah", "Red Harbor"), 640, 2), Expect::Kept},
      {"relation from an ambiguous person",
       both(entity_named(EntityType::Person, "Sara"), alias_of("Sara", "Sarah", std::nullopt)),
       record(works_at("Sarah", "Blue Harbor"), 640, 2), Expect::Kept},
      {"relation the graph has", sarah_works_at_harbor(std::nullopt), record(works_at("Sarah", "Blue Harbor"), 640, 2),
       Expect::SettledWithWrite},
      {"relation the graph had, expired", sarah_works_at_harbor(kNow),
       record(works_at("Sarah", "Blue Harbor"), 640, 2), Expect::Promoted},
  };
  for (const Case& c : cases) {
    reset();
    c.graph(graph_);
    ASSERT_TRUE(is_ready(c.record, graph_, kNow)) << c.label;
    const context_graph::ContextGraph before = graph_;
    const PromotionSummary summary = promote(c.record);

    const std::uint64_t promoted = summary.entities + summary.aliases + summary.relations;
    const auto kind = c.record.target.kind_rank();
    const std::uint64_t by_kind = kind == 0 ? summary.entities : kind == 1 ? summary.aliases : summary.relations;
    Expect actual = Expect::Inconsistent;
    if (promoted == 1 && by_kind == 1 && state_.candidates.empty() && graph_ != before) {
      actual = Expect::Promoted;
    } else if (promoted == 0 && state_.candidates.empty()) {
      actual = graph_ == before ? Expect::SettledWithoutWrite : Expect::SettledWithWrite;
    } else if (promoted == 0 && state_.candidates.size() == 1 && graph_ == before) {
      actual = Expect::Kept;
    }
    EXPECT_EQ(name_of(actual), name_of(c.expected)) << c.label;
    EXPECT_EQ(summary.remaining, c.expected == Expect::Kept ? 1u : 0u) << c.label;
  }
}

TEST_F(AutomaticPromotionTest, SettlingAKnownRecordAddsTheAutomaticEvidenceUnderItsOwnSpelling) {
  const std::string maria = graph_.upsert_entity(EntityType::Person, "maria lopez", user_evidence()).value();
  const CandidateRecord r = record(person("Maria  Lopez!"), 620, 3);
  EXPECT_EQ(promote(r), (PromotionSummary{0, 0, 0, 0}));
  const context_graph::Entity& stored = graph_.entities.at(maria);
  EXPECT_EQ(stored.canonical_name, "maria lopez");
  ASSERT_EQ(stored.evidence.provenance.size(), 2u);
  EXPECT_EQ(stored.evidence.provenance[1], automatic_evidence(r, 950).provenance[0]);
  EXPECT_EQ(stored.evidence.confidence, 950);
  EXPECT_FALSE(stored.evidence.is_automatic_learning()) << "the user's own evidence still anchors it";

  // An expired alias written again keeps its value and gains the new sighting.
  ASSERT_TRUE(graph_.add_alias(robert_, "Rob", std::nullopt, user_evidence(kNow - 10 * kDay, kNow - 1)));
  const CandidateRecord rob = record(alias("Robert", "ROB"), 650, 2);
  EXPECT_EQ(promote(rob), (PromotionSummary{0, 0, 0, 0}));
  const context_graph::Alias& alias_record = graph_.entities.at(robert_).aliases.at(context_graph::alias_key("Rob", std::nullopt));
  EXPECT_EQ(alias_record.value, "Rob");
  EXPECT_EQ(alias_record.evidence.last_seen_ms, kNow);
  EXPECT_EQ(alias_record.evidence.expires_at_ms, std::nullopt) << "the newer automatic evidence has no expiry";
}

TEST_F(AutomaticPromotionTest, TargetsTheGraphForgotOrSuppressedStayPending) {
  const std::string maria = graph_.upsert_entity(EntityType::Person, "Maria Lopez", user_evidence()).value();
  ASSERT_TRUE(graph_.forget_entity(maria));
  graph_.deletion_fences.remove(context_graph::graph_auto_suppression_selector(
      context_graph::graph_relation_id(sarah_, "works_at", harbor_)));
  graph_.deletion_fences.remove(context_graph::graph_auto_suppression_selector(
      context_graph::graph_alias_id(robert_, context_graph::alias_key("Bob", std::nullopt))));
  state_.reconcile_graph(graph_);  // as if these candidates had been gathered after the fences
  const context_graph::ContextGraph before = graph_;

  const CandidateRecord candidates[] = {
      record(person("Maria Lopez"), 620, 1, kNow, /*confirmed=*/true),
      record(works_at("Sarah", "Blue Harbor"), 640, 5),
      record(alias("Robert", "Bob"), 650, 5),
  };
  for (const CandidateRecord& r : candidates) {
    EXPECT_FALSE(is_ready(r, graph_, kNow)) << describe(r.target);
    add(state_, r);
  }
  const auto summary = state_.promote_ready(graph_, kNow);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (PromotionSummary{0, 0, 0, 3}));
  EXPECT_EQ(graph_, before);
}

TEST_F(AutomaticPromotionTest, WithNothingReadyOnlyReconcilesAndPrunes) {
  add(state_, record(person("Old Friend"), 620, 2, kNow - 91 * kDay));
  add(state_, record(person("New Friend"), 620, 1));
  const context_graph::ContextGraph before = graph_;
  const auto summary = state_.promote_ready(graph_, kNow);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (PromotionSummary{0, 0, 0, 1}));
  EXPECT_EQ(records_of(state_), std::vector<std::string>{"person:New Friend 620"});
  EXPECT_EQ(graph_, before);
}

// Observation and promotion as the populator runs them after each delivered dictation.
TEST(AutomaticLearningFlowTest, ARelationWaitsForItsEntitiesAndArrivesWithThemOnTheThirdSighting) {
  context_graph::ContextGraph graph;
  AutomaticContextLearningState state;
  const auto dictate = [&](std::string_view text, std::uint64_t now) {
    auto observed = state.observe_successful_use(text, with_application("org.mail"), graph, now);
    EXPECT_TRUE(observed);
    auto promoted = state.promote_ready(graph, now);
    EXPECT_TRUE(promoted);
    return promoted.value_or(PromotionSummary{});
  };

  EXPECT_EQ(dictate("Sarah works at Blue Harbor.", kNow), (PromotionSummary{0, 0, 0, 3}));
  // The relation is ready now (640 + 180), its people are not.
  EXPECT_EQ(dictate("Sarah works at Blue Harbor.", kNow + kHour), (PromotionSummary{0, 0, 0, 3}));
  EXPECT_TRUE(graph.entities.empty());
  EXPECT_EQ(dictate("Sarah works at Blue Harbor!", kNow + 2 * kHour), (PromotionSummary{2, 0, 1, 0}));

  const std::string sarah = context_graph::graph_entity_id(EntityType::Person, "Sarah");
  const std::string harbor = context_graph::graph_entity_id(EntityType::Company, "Blue Harbor");
  ASSERT_TRUE(graph.entities.contains(sarah));
  ASSERT_TRUE(graph.entities.contains(harbor));
  const context_graph::Relation& works = graph.relations.at(context_graph::graph_relation_id(sarah, "works_at", harbor));
  EXPECT_EQ(works.predicate, "works_at");
  EXPECT_EQ(works.evidence.confidence, 950);
  EXPECT_EQ(works.evidence.provenance.at(0).source_id, kLearningSourceId);
  EXPECT_EQ(graph.entities.at(sarah).evidence.confidence, 950);

  // Known names now anchor aliases; the promoted names start over as new candidates.
  EXPECT_EQ(dictate("Sarah aka Sally", kNow + 3 * kHour), (PromotionSummary{0, 0, 0, 1}));
  EXPECT_EQ(dictate("Sarah aka Sally. Sarah works at Blue Harbor.", kNow + 4 * kHour), (PromotionSummary{0, 1, 0, 3}));
  EXPECT_TRUE(graph.entities.at(sarah).aliases.contains(context_graph::alias_key("Sally", std::nullopt)));
}

}  // namespace
}  // namespace zuv::automatic_context_learning
