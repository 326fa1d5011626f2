#include "zuv/personalization/personalization_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zuv/personal_learning/learning_codec.hpp"

namespace zuv::personalization {
namespace {

using personal_learning::LearnedValue;
using personal_learning::LearningKey;
using personal_learning::LearningScope;
using personal_learning::PersonalLearningMemory;

constexpr std::uint64_t kNow = 1'700'000'000'000;

PersonalLexicon lexicon_of(std::initializer_list<const char*> entries) {
  PersonalLexicon lexicon;
  for (const char* entry : entries) lexicon.add(entry);
  return lexicon;
}

// The one fence id now known for the entry's own selector (there must be exactly one).
std::string entry_fence(const VocabularySyncState& sync, std::string_view entry) {
  const auto found = sync.deletion_fences.events().find(vocabulary_entry_selector(entry));
  EXPECT_NE(found, sync.deletion_fences.events().end());
  EXPECT_EQ(found->second.size(), 1u);
  return *found->second.begin();
}

// A projection of `domain` holding one verified deletion filed under `selector`.
LocalFenceProjection projection_with_event(PrivacyDomain domain, const std::string& selector,
                                           const std::string& event_id) {
  PrivacyIndexKey index_key{};
  index_key[0] = 9;
  const SelectorSpec parsed = selector_spec(domain, selector).value();
  const SelectorTag tag = selector_tag(index_key, domain, parsed.kind, parsed.body).value();
  const PrivacyFenceEvent event{domain, event_id, {tag}};
  DeletionFences fences;
  EXPECT_TRUE(fences.install_privacy(domain, index_key, std::span(&event, 1)).has_value());
  return *fences.privacy();
}

TEST(VocabularyEntrySelector, IsTheHashedEntrySelectorOfTheVocabularyDomain) {
  const std::string selector = vocabulary_entry_selector("Zuv");
  EXPECT_EQ(selector, deletion_selector("entry", {"Zuv"}));
  EXPECT_TRUE(selector_spec(PrivacyDomain::Vocabulary, selector).has_value());
  // The text is used unchanged: no trimming, case kept.
  EXPECT_NE(vocabulary_entry_selector(" Zuv"), selector);
  EXPECT_NE(vocabulary_entry_selector("zuv"), selector);
}

// Adding and removing entries on one device, then enforcing: which entries survive and what
// they remember.
TEST(VocabularySyncState, FencesDecideWhichEntriesSurvive) {
  struct Case {
    const char* name;
    std::function<void(PersonalizationState&)> steps;
    std::vector<std::string> survivors;
    std::vector<std::string> with_context;  // entries that keep a key in entry_contexts
  };
  const auto add = [](PersonalizationState& s, const char* entry) {
    s.lexicon.add(entry);
    s.vocabulary_sync.record_add(entry);
  };
  const std::vector<Case> cases = {
      {"added without any fence", [&](auto& s) { add(s, "Zuv"); }, {"Zuv"}, {}},
      {"removed, then still in the lexicon",
       [&](auto& s) {
         add(s, "Zuv");
         s.vocabulary_sync.remove("Zuv");
       },
       {},
       {}},
      {"added again after its fence",
       [&](auto& s) {
         add(s, "Zuv");
         s.lexicon.remove("Zuv");
         s.vocabulary_sync.remove("Zuv");
         add(s, "Zuv");
       },
       {"Zuv"},
       {"Zuv"}},
      {"a fence of another entry",
       [&](auto& s) {
         add(s, "Zuv");
         add(s, "Kubernetes");
         s.vocabulary_sync.remove("Kubernetes");
       },
       {"Zuv"},
       {}},
      {"the all fence, with and without contexts",
       [&](auto& s) {
         add(s, "Zuv");  // no context
         s.lexicon.remove("Old");
         s.vocabulary_sync.remove("Old");
         add(s, "Old");  // remembers the fence of "Old" only
         s.vocabulary_sync.deletion_fences.remove("all");
       },
       {},
       {}},
      {"added after the all fence",
       [&](auto& s) {
         add(s, "Zuv");
         s.vocabulary_sync.deletion_fences.remove("all");
         add(s, "Kubernetes");
       },
       {"Kubernetes"},
       {"Kubernetes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonalizationState state;
    c.steps(state);
    state.enforce_deletions();
    EXPECT_EQ(state.lexicon.entries(), PersonalLexicon::Entries(c.survivors.begin(), c.survivors.end()));
    std::vector<std::string> keys;
    for (const auto& [entry, ids] : state.vocabulary_sync.entry_contexts) keys.push_back(entry);
    EXPECT_EQ(keys, c.with_context);
  }
}

TEST(VocabularySyncState, RecordAddStoresTheCurrentContextAndForgetsAnEmptyOne) {
  VocabularySyncState sync;
  sync.entry_contexts["Zuv"] = {"stale"};
  sync.record_add("Zuv");  // no fence for "all" or the entry: the earlier key goes
  EXPECT_TRUE(sync.entry_contexts.empty());

  sync.remove("Zuv");
  const std::string own = entry_fence(sync, "Zuv");
  sync.deletion_fences.remove("all");
  const std::string all = *sync.deletion_fences.events().at("all").begin();
  sync.record_add("Zuv");
  EXPECT_EQ(sync.entry_contexts.at("Zuv"), (FenceIds{own, all}));
  // Another entry remembers only "all".
  sync.record_add("Kubernetes");
  EXPECT_EQ(sync.entry_contexts.at("Kubernetes"), FenceIds{all});
  // remove forgets the context and issues a fence on the entry selector only.
  sync.remove("Kubernetes");
  EXPECT_FALSE(sync.entry_contexts.contains("Kubernetes"));
  EXPECT_EQ(sync.deletion_fences.events().at("all").size(), 1u);
  EXPECT_TRUE(sync.deletion_fences.events().contains(vocabulary_entry_selector("Kubernetes")));
}

// Merging another device's vocabulary: a table of what each side holds.
TEST(VocabularySyncState, MergeKeepsEntriesWhoseContextsCoverTheUnitedFences) {
  struct Side {
    std::vector<std::string> entries;
    FenceContexts contexts;
    DeletionFences::Events fences;
  };
  struct Case {
    const char* name;
    Side local, remote;
    std::vector<std::string> lexicon;
    FenceContexts contexts;
  };
  const std::string entry = vocabulary_entry_selector("Zuv");
  const std::vector<Case> cases = {
      {"removed here, still held there without the fence",
       {{}, {}, {{entry, {"F"}}}},
       {{"Zuv"}, {}, {}},
       {},
       {}},
      {"added there again after the fence",
       {{}, {}, {{entry, {"F"}}}},
       {{"Zuv"}, {{"Zuv", {"F"}}}, {{entry, {"F"}}}},
       {"Zuv"},
       {{"Zuv", {"F"}}}},
      {"held on both sides: one entry, contexts united",
       {{"Zuv"}, {{"Zuv", {"F", "L"}}}, {{entry, {"F"}}}},
       {{"Zuv"}, {{"Zuv", {"F", "R"}}}, {}},
       {"Zuv"},
       {{"Zuv", {"F", "L", "R"}}}},
      {"only the side that covers the fence lends its context",
       {{"Zuv"}, {{"Zuv", {"L"}}}, {}},
       {{"Zuv"}, {{"Zuv", {"F"}}}, {{entry, {"F"}}}},
       {"Zuv"},
       {{"Zuv", {"F"}}}},
      {"no recorded context counts as empty",
       {{"Zuv", "Kubernetes"}, {}, {}},
       {{"Zuv"}, {}, {{"all", {"A"}}}},
       {},
       {}},
      {"contexts of entries in neither lexicon disappear",
       {{"Zuv"}, {{"Gone", {"X"}}}, {}},
       {{}, {{"Elsewhere", {"Y"}}}, {}},
       {"Zuv"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonalLexicon local_lexicon;
    for (const auto& e : c.local.entries) local_lexicon.add(e);
    PersonalLexicon remote_lexicon;
    for (const auto& e : c.remote.entries) remote_lexicon.add(e);
    VocabularySyncState local{DeletionFences(c.local.fences), c.local.contexts};
    const VocabularySyncState remote{DeletionFences(c.remote.fences), c.remote.contexts};
    local.merge(local_lexicon, remote_lexicon, remote);
    EXPECT_EQ(local_lexicon.entries(), PersonalLexicon::Entries(c.lexicon.begin(), c.lexicon.end()));
    EXPECT_EQ(local.entry_contexts, c.contexts);
    // The fences are the union of both sides.
    DeletionFences united(c.local.fences);
    united.merge(DeletionFences(c.remote.fences));
    EXPECT_EQ(local.deletion_fences, united);
  }
}

TEST(VocabularySyncState, AProjectionCoveringAnEntryRemovesItAtTheNextEnforcement) {
  PersonalizationState state;
  state.lexicon = lexicon_of({"Zuv", "Kubernetes"});
  state.vocabulary_sync.deletion_fences.restore_privacy(projection_with_event(
      PrivacyDomain::Vocabulary, vocabulary_entry_selector("Zuv"), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  ASSERT_TRUE(state.vocabulary_sync.deletion_fences.events().empty());
  state.enforce_deletions();
  EXPECT_EQ(state.lexicon.entries(), PersonalLexicon::Entries({"Kubernetes"}));
  // Added again, the entry remembers the projection's event and stays.
  state.lexicon.add("Zuv");
  state.vocabulary_sync.record_add("Zuv");
  EXPECT_EQ(state.vocabulary_sync.entry_contexts.at("Zuv"), FenceIds{"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"});
  state.enforce_deletions();
  EXPECT_EQ(state.lexicon.entries(), PersonalLexicon::Entries({"Kubernetes", "Zuv"}));
}

// ---- legacy corrections -----------------------------------------------------------------------

TEST(PersonalizationState, AcknowledgeCorrectionKeysByTheNormalisedPhrase) {
  PersonalizationState state;
  state.corrections.record("Teh  Cat", "the cat");
  state.learning.forget_legacy_replacement("teh cat", "the cat");  // a fence for this pair
  const FenceIds current = state.learning.correction_deletion_context("teh cat", "the cat");
  ASSERT_EQ(current.size(), 1u);

  state.acknowledge_correction("  TEH \u2003\tcat ");
  EXPECT_EQ(state.correction_deletion_contexts, (FenceContexts{{"teh cat", current}}));

  // A phrase without a correction changes nothing.
  const PersonalizationState before = state;
  state.acknowledge_correction("no such phrase");
  EXPECT_EQ(state, before);

  // Full Unicode lower-casing, beyond ASCII: "Ǆ" becomes "ǆ".
  state.corrections.record("\u01c4EMO", "demo");
  state.acknowledge_correction("\u01c4EMO");
  EXPECT_TRUE(state.correction_deletion_contexts.contains("\u01c6emo"));
}

TEST(PersonalizationState, ReconcileDropsCorrectionsWhoseContextGrew) {
  PersonalizationState state;
  state.corrections.record("teh", "the");
  state.corrections.record("recieve", "receive");
  state.corrections.record("adress", "address");
  state.acknowledge_correction("teh");      // empty context, stored as such
  state.acknowledge_correction("recieve");  // empty context too
  // "adress" has no recorded context at all.
  state.correction_deletion_contexts["orphan"] = {"kept"};

  // With no fence for any pair, every correction survives, recorded or not.
  state.reconcile_corrections();
  EXPECT_EQ(state.corrections.records().size(), 3u);

  state.learning.forget_legacy_replacement("recieve", "receive");
  state.reconcile_corrections();
  EXPECT_EQ(state.corrections.record_for("recieve"), nullptr);
  EXPECT_FALSE(state.correction_deletion_contexts.contains("recieve"));
  EXPECT_NE(state.corrections.record_for("teh"), nullptr);
  EXPECT_NE(state.corrections.record_for("adress"), nullptr);
  EXPECT_TRUE(state.correction_deletion_contexts.contains("orphan"));  // no correction: left alone
  EXPECT_EQ(state.corrections.observation(), 3u);

  // Acknowledged again after the fence, a new correction of the pair survives.
  state.corrections.record("recieve", "receive");
  state.acknowledge_correction("recieve");
  state.reconcile_corrections();
  EXPECT_NE(state.corrections.record_for("recieve"), nullptr);
}

TEST(PersonalizationState, ReconcileDropsACorrectionStoredUnderAnUnnormalisedKey) {
  // An older file may hold a key as written; the deleted correction must still go.
  PersonalizationState state;
  state.corrections = CorrectionMemory({{"Teh", CorrectionRecord{"the", 1, 0, 1}}}, 1);
  state.learning.forget_legacy_replacement("teh", "the");
  state.reconcile_corrections();
  EXPECT_TRUE(state.corrections.records().empty());
  EXPECT_EQ(state.corrections.observation(), 1u);
}

// ---- deletions across the whole state ---------------------------------------------------------

TEST(PersonalizationState, EnforceDeletionsCoversRecordsEntriesAndCorrections) {
  PersonalizationState state;
  ASSERT_TRUE(state.learning.observe_spelling("teh", "the", kNow).has_value());
  ASSERT_TRUE(state.learning.observe_spelling("zuf", "Zuv", kNow).has_value());
  state.lexicon = lexicon_of({"Zuv", "Kubernetes"});
  state.corrections.record("teh", "the");
  state.acknowledge_correction("teh");

  // Nothing fenced: nothing changes.
  const PersonalizationState untouched = state;
  state.enforce_deletions();
  EXPECT_EQ(state, untouched);

  state.learning.deletion_fences().remove("all");  // forgets every learned record and the legacy pair
  state.vocabulary_sync.remove("Kubernetes");
  state.enforce_deletions();
  EXPECT_TRUE(state.learning.records().empty());
  EXPECT_EQ(state.lexicon.entries(), PersonalLexicon::Entries({"Zuv"}));
  EXPECT_TRUE(state.corrections.records().empty());
}

TEST(PersonalizationState, RuntimeLexiconAddsLearnedHintsWithoutChangingTheState) {
  PersonalizationState state;
  state.lexicon = lexicon_of({"Zuv", "the"});
  ASSERT_TRUE(state.learning.observe_spelling("teh", "the", kNow).has_value());
  ASSERT_TRUE(state.learning.observe_terminology("cube", "Kubernetes", kNow).has_value());
  const PersonalizationState before = state;

  const PersonalLexicon runtime = state.runtime_lexicon(kNow);
  EXPECT_EQ(runtime.entries(), PersonalLexicon::Entries({"Kubernetes", "Zuv", "the"}));
  EXPECT_EQ(state, before);
  // Long after, the learned records are no longer active and only the vocabulary is left.
  EXPECT_EQ(state.runtime_lexicon(kNow + 10 * personal_learning::kLongHalfLifeMs).entries(),
            PersonalLexicon::Entries({"Zuv", "the"}));
}

TEST(PersonalizationState, ApplyLearningToContextGraphProjectsIntoACopy) {
  PersonalizationState state;
  ASSERT_TRUE(state.learning.observe_terminology("cube", "Kubernetes", kNow).has_value());
  const context_graph::ContextGraph graph;
  auto projected = state.apply_learning_to_context_graph(graph, kNow);
  ASSERT_TRUE(projected.has_value()) << projected.error().message;
  EXPECT_TRUE(graph.entities.empty());

  context_graph::ContextGraph expected = graph;
  ASSERT_TRUE(state.learning.apply_to_context_graph(expected, kNow).has_value());
  EXPECT_EQ(projected->entities.size(), 1u);
  EXPECT_EQ(*projected, expected);
}

TEST(PersonalizationState, CopiesAndEqualityCountTheProjections) {
  PersonalizationState state;
  state.lexicon = lexicon_of({"Zuv"});
  PersonalizationState other = state;
  EXPECT_EQ(other, state);

  other.vocabulary_sync.deletion_fences.restore_privacy(
      LocalFenceProjection(PrivacyDomain::Vocabulary, PrivacyIndexKey{}));
  EXPECT_NE(other, state);
  const PersonalizationState copy = other;
  EXPECT_EQ(copy, other);
  EXPECT_EQ(copy.vocabulary_sync.deletion_fences.privacy(), other.vocabulary_sync.deletion_fences.privacy());

  // Another index key, or another event, is another projection.
  PrivacyIndexKey key{};
  key[31] = 1;
  PersonalizationState rekeyed = state;
  rekeyed.vocabulary_sync.deletion_fences.restore_privacy(LocalFenceProjection(PrivacyDomain::Vocabulary, key));
  EXPECT_NE(rekeyed, other);
  PersonalizationState with_event = state;
  with_event.vocabulary_sync.deletion_fences.restore_privacy(projection_with_event(
      PrivacyDomain::Vocabulary, "all", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  PersonalizationState learning_projection = state;
  learning_projection.learning.deletion_fences().restore_privacy(
      LocalFenceProjection(PrivacyDomain::Learning, PrivacyIndexKey{}));
  EXPECT_NE(with_event, other);
  EXPECT_NE(learning_projection, state);

  // Each data member counts as well.
  PersonalizationState contexts = state;
  contexts.correction_deletion_contexts["teh"] = {};
  EXPECT_NE(contexts, state);
}

// ---- JSON ------------------------------------------------------------------------------------

TEST(VocabularySyncStateJson, WritesDeclaredOrderAndReadsStrictly) {
  VocabularySyncState sync{DeletionFences(DeletionFences::Events{{"all", {"b", "a"}}}), {{"Zuv", {"b", "a"}}, {"Ab", {}}}};
  std::string text;
  DirectWriter writer(text);
  serialize(writer, sync);
  EXPECT_EQ(text, R"({"deletion_fences":{"events":{"all":["a","b"]}},"entry_contexts":{"Ab":[],"Zuv":["a","b"]}})");
  EXPECT_EQ(json::dump(serialize_tree(sync)), text);

  auto back = deserialize_vocabulary_sync(json::parse(text).value());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, sync);

  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      {R"([{"events":{}},{"Zuv":["a","a"]}])", ""},
      {R"({"entry_contexts":{},"deletion_fences":{"events":{}},"other":1})", ""},
      {R"({"deletion_fences":{"events":{}}})", "missing field `entry_contexts` at line 1 column 33"},
      {R"({"entry_contexts":{},"entry_contexts":{}})", "duplicate field `entry_contexts` at line 1 column 37"},
      {R"([{"events":{}}])", "invalid length 1, expected struct VocabularySyncState with 2 elements at line 1 column 15"},
      {R"("sync")", "invalid type: string, expected struct VocabularySyncState at line 1 column 6"},
      {R"({"deletion_fences":{"events":{}},"entry_contexts":{"Zuv":"a"}})",
       "invalid type: string, expected a sequence at line 1 column 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = deserialize_vocabulary_sync(json::parse(c.text).value());
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace zuv::personalization
