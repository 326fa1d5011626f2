#include "zuv/context/context_assembly.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zuv/context/runtime_context.hpp"

namespace zuv {
namespace {

using context_graph::ContextGraph;
using context_graph::Entity;
using context_graph::EntityType;
using context_graph::Evidence;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kHour = 3'600'000;

Evidence evidence(std::uint16_t confidence, std::uint64_t last_seen, std::optional<std::uint64_t> expires = {},
                  std::optional<std::uint64_t> half_life = {}) {
  Evidence e;
  e.confidence = confidence;
  e.first_seen_ms = last_seen;
  e.last_seen_ms = last_seen;
  e.expires_at_ms = expires;
  e.half_life_ms = half_life;
  return e;
}

// Inputs of one assembly, with the defaults most cases need.
struct Inputs {
  FocusedApplication application;
  personalization::PersonalLexicon::Entries lexicon;
  std::vector<RecentContextRecord> recent;
  std::optional<std::string> surrounding;
  std::optional<std::string> language = "en";
  std::optional<ContextGraph> graph;
  std::optional<CompositionContext> composition;

  ContextSnapshot assemble() const {
    const RuntimeContextAssembler assembler{application, lexicon, recent, surrounding, language,
                                            graph ? &*graph : nullptr, composition, kNow};
    return assembler.assemble();
  }
};

RecentContextRecord record(std::string text, std::uint64_t age, std::optional<std::string> app = {}) {
  return RecentContextRecord{std::move(text), std::move(app), std::nullopt, std::nullopt, kNow - age};
}

std::vector<std::string> texts(const ContextSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& hint : snapshot.recent_context) out.push_back(hint.text);
  return out;
}

std::vector<std::string> names(const ContextSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& hint : snapshot.entity_hints) out.push_back(hint.canonical_name);
  return out;
}

std::string& add_entity(ContextGraph& graph, std::string name, std::uint16_t confidence,
                        std::optional<std::uint64_t> expires = {}, std::uint64_t last_seen = kNow - 10 * kHour) {
  Entity entity;
  entity.id = "ent-" + name;
  entity.entity_type = EntityType::Person;
  entity.canonical_name = std::move(name);
  entity.evidence = evidence(confidence, last_seen, expires);
  auto [it, inserted] = graph.entities.emplace(entity.id, std::move(entity));
  return it->second.id;
}

void mention(ContextGraph& graph, const std::string& id, std::uint64_t age, std::optional<std::string> app = {}) {
  graph.mentions.push_back(context_graph::MentionEvent{id, kNow - age, std::move(app), "src"});
}

TEST(ContextAssembly, RecentDictationsWithinAgeCountAndCharacters) {
  Inputs in;
  in.recent = {record("too old", 900'001), record("just in time", 900'000)};
  EXPECT_EQ(texts(in.assemble()), (std::vector<std::string>{"just in time"}));

  in.recent.clear();
  for (int i = 0; i < 7; ++i) in.recent.push_back(record(std::string(100, static_cast<char>('a' + i)), 100 - i));
  const auto seven = texts(in.assemble());
  ASSERT_EQ(seven.size(), 6u);
  EXPECT_EQ(seven.front(), std::string(100, 'g'));  // newest first
  EXPECT_EQ(seven.back(), std::string(100, 'b'));

  // Characters, not bytes: each record is 900 two-byte characters.
  std::string wide;
  for (int i = 0; i < 900; ++i) wide += "\xC3\xA9";
  in.recent = {record(wide, 3), record(wide, 2), record(wide, 1)};
  const auto cut = in.assemble();
  ASSERT_EQ(cut.recent_context.size(), 3u);
  EXPECT_EQ(cut.recent_context[0].text.size(), 1800u);
  EXPECT_EQ(cut.recent_context[1].text.size(), 1800u);
  EXPECT_EQ(cut.recent_context[2].text, wide.substr(0, 400));  // 200 characters left
}

TEST(ContextAssembly, SameApplicationRecordsComeFirst) {
  Inputs in;
  in.application.bundle_id = "com.apple.mail";
  in.recent = {record("oldest, in mail", 300, "com.apple.mail"), record("middle", 200, "com.other"),
               record("newest", 100)};
  EXPECT_EQ(texts(in.assemble()), (std::vector<std::string>{"oldest, in mail", "newest", "middle"}));
}

TEST(ContextAssembly, SurroundingTextDomainAndCopiedFields) {
  Inputs in;
  in.application = FocusedApplication{"com.tinyspeck.slackmacgap", "Slack", "Roadmap meeting"};
  in.surrounding = "  " + std::string(5000, 'z') + "  ";
  in.composition = CompositionContext{"Ann", std::nullopt, 0, 0, true};
  const auto snapshot = in.assemble();
  EXPECT_EQ(snapshot.surrounding_text, std::string(4000, 'z'));
  EXPECT_EQ(snapshot.domain, "business_product");  // slack, roadmap, meeting
  EXPECT_EQ(snapshot.domain_confidence, 90);
  EXPECT_EQ(snapshot.application_id, in.application.bundle_id);
  EXPECT_EQ(snapshot.application_name, "Slack");
  EXPECT_EQ(snapshot.window_title, "Roadmap meeting");
  EXPECT_EQ(snapshot.language, "en");
  EXPECT_EQ(snapshot.composition, in.composition);
  EXPECT_TRUE(snapshot.pronunciation_hints.empty());

  in = Inputs{};
  in.surrounding = " \t ";
  const auto blank = in.assemble();
  EXPECT_EQ(blank.surrounding_text, std::nullopt);
  EXPECT_EQ(blank.domain, "general");
  EXPECT_EQ(blank.domain_confidence, 40);
  EXPECT_TRUE(blank.entity_hints.empty());
  EXPECT_TRUE(blank.writing_preferences.empty());
}

TEST(ContextAssembly, VocabularyMatchedTermsFirst) {
  Inputs in;
  std::string context;
  for (int i = 0; i < 40; ++i) {
    const std::string term = "Term" + std::to_string(10 + i);  // byte order is numeric order here
    in.lexicon.insert(term);
    if (i < 35) context += " term" + std::to_string(10 + i);  // lower case in the context
  }
  in.surrounding = context;
  auto hints = in.assemble().vocabulary_hints;
  ASSERT_EQ(hints.size(), 32u);
  EXPECT_EQ(hints.front(), "Term10");  // as stored, not lower-cased
  EXPECT_EQ(hints.back(), "Term41");

  in.surrounding = "Term45 and term12 and TERM30";
  hints = in.assemble().vocabulary_hints;
  ASSERT_EQ(hints.size(), 32u);
  EXPECT_EQ((std::vector<std::string>(hints.begin(), hints.begin() + 4)),
            (std::vector<std::string>{"Term12", "Term30", "Term45", "Term10"}));
  EXPECT_EQ(hints.back(), "Term40");  // the first 29 unmatched: Term10, 11, 13…29, 31…40

  // Full Unicode lower-casing of the context, final sigma included.
  in = Inputs{};
  in.application.window_title = "ΟΔΟΣ";
  in.lexicon = {"zzz", "οδος"};
  EXPECT_EQ(in.assemble().vocabulary_hints, (std::vector<std::string>{"οδος", "zzz"}));
}

TEST(ContextAssembly, EntityScoresAndOrder) {
  Inputs in;
  in.application = FocusedApplication{"com.apple.mail", "Mail", "Lunch with Priya"};
  ContextGraph graph;
  // Named in the window title: 1,000,000 plus weight beats any mention-only entity.
  add_entity(graph, "Priya", 100);
  // Mentioned just now in the focused application: 200,000 + 400,000 + 1000.
  mention(graph, add_entity(graph, "Omar", 1000), 0, "com.apple.mail");
  // Integer division: 17 ms ago gives (3,600,000 - 17) / 18 = 199,999, plus weight 1 = 200,000,
  // a tie with "Zed" (200,000 + 0) that recency breaks in Zed's favour.
  mention(graph, add_entity(graph, "Ann", 1), 17);
  mention(graph, add_entity(graph, "Zed", 0), 0);
  // Mentioned exactly an hour ago: counted, no bonus, still offered (weight 900).
  mention(graph, add_entity(graph, "Hour", 900), kHour);
  // Mentioned an hour and a millisecond ago and not named: not offered.
  mention(graph, add_entity(graph, "Stale", 1000), kHour + 1);
  // Expired with everything expired, named in the context, not mentioned: never offered.
  add_entity(graph, "Lunch", 1000, kNow - 1);
  // Only an alias of another application occurs: no bonus, not offered.
  {
    std::string& id = add_entity(graph, "Robert", 500);
    graph.entities[id].aliases["com.other|with"] =
        context_graph::Alias{"with", "com.other", evidence(500, kNow - kHour)};
  }
  // A global alias occurs: 800,000 plus weight.
  {
    std::string& id = add_entity(graph, "Margaret", 10);
    graph.entities[id].aliases["*|lunch"] = context_graph::Alias{"lunch", std::nullopt, evidence(20, kNow - kHour)};
  }
  in.graph = graph;
  const auto snapshot = in.assemble();
  EXPECT_EQ(names(snapshot), (std::vector<std::string>{"Priya", "Margaret", "Omar", "Zed", "Ann", "Hour"}));
  // The hint carries the weight: the highest of the entity's own evidence and its aliases.
  ASSERT_EQ(snapshot.entity_hints.size(), 6u);
  EXPECT_EQ(snapshot.entity_hints[1].confidence, 20);
  EXPECT_EQ(snapshot.entity_hints[1].entity_type, "person");
  EXPECT_EQ(snapshot.entity_hints[1].id, "ent-Margaret");
}

TEST(ContextAssembly, EqualEntitiesCompareNamesByBytesAndAtMostSixteen) {
  Inputs in;
  in.application.window_title = "beta";
  ContextGraph graph;
  add_entity(graph, "beta", 500);
  add_entity(graph, "Beta", 500);
  in.graph = graph;
  EXPECT_EQ(names(in.assemble()), (std::vector<std::string>{"Beta", "beta"}));

  for (int i = 0; i < 20; ++i) mention(graph, add_entity(graph, "P" + std::to_string(i), 0), 1000 + i);
  in.graph = graph;
  EXPECT_EQ(in.assemble().entity_hints.size(), 16u);
}

TEST(ContextAssembly, WritingPreferencesApplicationFirst) {
  ContextGraph graph;
  const auto put = [&](std::string map_key, std::optional<std::string> app, std::string key, nlohmann::json value,
                       Evidence e, context_graph::PreferenceKind kind = context_graph::PreferenceKind::Writing) {
    graph.preferences[std::move(map_key)] = context_graph::Preference{
        kind, context_graph::PreferenceScope{std::move(app)}, std::move(key), std::move(value), std::move(e)};
  };
  // The application's "Tone" wins over a newer global " tone ".
  put("writing|*|tone", std::nullopt, " tone ", "casual", evidence(900, kNow - 1));
  put("writing|com.apple.mail|tone", "com.apple.mail", "Tone", "formal", evidence(500, kNow - 100));
  put("writing|com.other|length", "com.other", "length", "long", evidence(900, kNow));  // other application
  put("application|*|structure", std::nullopt, "structure", "x", evidence(900, kNow),
      context_graph::PreferenceKind::Application);
  // Past 16 half-lives: weight 0, still a candidate.
  put("writing|*|decayed", std::nullopt, "decayed", true, evidence(900, kNow - 16 * kHour - 60'000, {}, kHour));
  put("writing|*|object", std::nullopt, "object", nlohmann::json{{"a", 1}}, evidence(900, kNow - 5));
  put("writing|*|expired", std::nullopt, "expired", "x", evidence(900, kNow - 5, kNow));

  Inputs in;
  in.application.bundle_id = "com.apple.mail";
  in.graph = graph;
  EXPECT_EQ(in.assemble().writing_preferences,
            (std::map<std::string, std::string>{{"Tone", "formal"}, {"decayed", "true"}, {"object", "{\"a\":1}"}}));

  // Through the context: with adaptation off the policy keeps only the global ones.
  LiveRuntimeContext context;
  context.graph = graph;
  ZuvSettings settings;
  settings.app_adaptation_enabled = true;
  EXPECT_EQ(context.assemble_with_settings(in.application, std::nullopt, settings, "en", std::nullopt, kNow)
                .writing_preferences.at("Tone"),
            "formal");
  settings.app_adaptation_enabled = false;
  EXPECT_EQ(context.assemble_with_settings(in.application, std::nullopt, settings, "en", std::nullopt, kNow)
                .writing_preferences,
            (std::map<std::string, std::string>{{" tone ", "casual"}, {"decayed", "true"}, {"object", "{\"a\":1}"}}));
}

TEST(ContextAssembly, SixteenWritingPreferencesApplicationOnesKept) {
  ContextGraph graph;
  for (int i = 0; i < 20; ++i) {
    const std::string key = "g" + std::to_string(10 + i);
    graph.preferences["writing|*|" + key] = context_graph::Preference{
        context_graph::PreferenceKind::Writing, {}, key, i, evidence(500, kNow - 100 + i)};
  }
  graph.preferences["writing|com.x|old"] = context_graph::Preference{
      context_graph::PreferenceKind::Writing, context_graph::PreferenceScope{"com.x"}, "old", 1,
      evidence(1, kNow - 10 * kHour)};
  Inputs in;
  in.application.bundle_id = "com.x";
  in.graph = graph;
  const auto preferences = in.assemble().writing_preferences;
  ASSERT_EQ(preferences.size(), 16u);
  EXPECT_TRUE(preferences.contains("old"));  // application-specific sorts first despite its age
  EXPECT_TRUE(preferences.contains("g29"));
  EXPECT_FALSE(preferences.contains("g14"));  // the oldest globals are cut
  EXPECT_TRUE(preferences.contains("g15"));
}

}  // namespace
}  // namespace zuv
