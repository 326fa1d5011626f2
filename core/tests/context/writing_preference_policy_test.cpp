#include "zuv/context/writing_preference_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuv {
namespace {

using context_graph::ContextGraph;
using context_graph::Evidence;
using context_graph::Preference;
using context_graph::PreferenceKind;
using context_graph::PreferenceScope;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kHour = 3'600'000;

// Stores a preference under `map_key` as a graph read from disk or another device may hold it
// (the map key decides the visiting order).
void put(ContextGraph& graph, std::string map_key, PreferenceKind kind, std::optional<std::string> app,
         std::string key, nlohmann::json value, std::uint16_t confidence, std::uint64_t last_seen,
         std::optional<std::uint64_t> half_life = {}, std::optional<std::uint64_t> expires = {}) {
  Evidence e;
  e.confidence = confidence;
  e.first_seen_ms = last_seen;
  e.last_seen_ms = last_seen;
  e.half_life_ms = half_life;
  e.expires_at_ms = expires;
  graph.preferences[std::move(map_key)] =
      Preference{kind, PreferenceScope{std::move(app)}, std::move(key), std::move(value), e};
}

TEST(WritingPreferencePolicy, GlobalPreferencesDeduplicatedSortedAndCut) {
  ContextGraph graph;
  // Keys equal once trimmed and lower-cased, same last-seen and weight: the later in map order wins.
  put(graph, "writing|*|tone#a", PreferenceKind::Writing, {}, "Tone", "formal", 800, kNow - 10);
  put(graph, "writing|*|tone#b", PreferenceKind::Writing, {}, " tone ", "casual", 800, kNow - 10);
  // Same key, older: dropped although visited last.
  put(graph, "writing|*|tone#c", PreferenceKind::Writing, {}, "TONE", "old", 1000, kNow - 20);
  // Expiring exactly now: ignored.
  put(graph, "writing|*|gone", PreferenceKind::Writing, {}, "gone", "x", 900, kNow - 1, {}, kNow);
  // Not global, or not writing: never taken.
  put(graph, "writing|com.app|structure", PreferenceKind::Writing, "com.app", "structure", "bullets", 900, kNow);
  put(graph, "application|*|punctuation", PreferenceKind::Application, {}, "punctuation", "none", 900, kNow);
  // Blank key: skipped.
  put(graph, "writing|*|", PreferenceKind::Writing, {}, "  ", "blank", 900, kNow);
  // Decayed past 16 half-lives: weight 0 but still takes part.
  put(graph, "writing|*|decayed", PreferenceKind::Writing, {}, "decayed", true, 900, kNow - 16 * kHour - 60'000,
      kHour);
  // Ranking by weight with equal last-seen, then by key.
  put(graph, "writing|*|w1", PreferenceKind::Writing, {}, "b-key", nlohmann::json{{"x", 1}}, 300, kNow - 100);
  put(graph, "writing|*|w2", PreferenceKind::Writing, {}, "a-key", 5, 300, kNow - 100);
  put(graph, "writing|*|w3", PreferenceKind::Writing, {}, "c-key", "heavy", 600, kNow - 100);

  const auto out = global_writing_preferences(graph, kNow);
  const std::map<std::string, std::string> expected = {
      {" tone ", "casual"}, {"decayed", "true"}, {"a-key", "5"}, {"b-key", "{\"x\":1}"}, {"c-key", "heavy"}};
  EXPECT_EQ(out, expected);
}

TEST(WritingPreferencePolicy, KeepsOnlyTheFirstSixteenInRankOrder) {
  ContextGraph graph;
  // 14 recent ones take the first places; of three older ones with one last-seen time, the
  // heavier comes first, then the lighter with the smaller key; the third is cut.
  for (int i = 0; i < 14; ++i) {
    const std::string key = "k" + std::to_string(100 + i);
    put(graph, "writing|*|" + key, PreferenceKind::Writing, {}, key, i, 100, kNow - 1000 + i);
  }
  put(graph, "writing|*|x1", PreferenceKind::Writing, {}, "b-light", 1, 400, kNow - 5000);
  put(graph, "writing|*|x2", PreferenceKind::Writing, {}, "a-light", 2, 400, kNow - 5000);
  put(graph, "writing|*|x3", PreferenceKind::Writing, {}, "z-heavy", 3, 600, kNow - 5000);
  const auto out = global_writing_preferences(graph, kNow);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_TRUE(out.contains("k100"));
  EXPECT_TRUE(out.contains("z-heavy"));
  EXPECT_TRUE(out.contains("a-light"));
  EXPECT_FALSE(out.contains("b-light"));
}

TEST(WritingPreferencePolicy, AdaptationDecidesWhetherTheSnapshotIsReplaced) {
  ContextGraph graph;
  put(graph, "writing|*|tone", PreferenceKind::Writing, {}, "tone", "formal", 800, kNow);
  ContextSnapshot snapshot;
  snapshot.writing_preferences = {{"structure", "bullets"}};  // application-scoped, chosen by assembly

  ContextSnapshot adapted = snapshot;
  apply_writing_preference_policy(adapted, graph, true, kNow);
  EXPECT_EQ(adapted.writing_preferences, snapshot.writing_preferences);

  apply_writing_preference_policy(snapshot, graph, false, kNow);
  EXPECT_EQ(snapshot.writing_preferences, (std::map<std::string, std::string>{{"tone", "formal"}}));

  apply_writing_preference_policy(snapshot, ContextGraph{}, false, kNow);
  EXPECT_TRUE(snapshot.writing_preferences.empty());
}

TEST(WritingPreferencePolicy, ValueTextOfEveryJsonKind) {
  EXPECT_EQ(preference_value_text("plain text"), "plain text");
  EXPECT_EQ(preference_value_text(true), "true");
  EXPECT_EQ(preference_value_text(nullptr), "null");
  EXPECT_EQ(preference_value_text(nlohmann::json::array({1, "a"})), "[1,\"a\"]");
  // Ill-formed UTF-8 inside a non-string value must not throw.
  EXPECT_NO_THROW(preference_value_text(nlohmann::json::array({std::string("\xff")})));
}

}  // namespace
}  // namespace zuv
