#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/personal_learning/personal_learning.hpp"

namespace zuv::personal_learning {
namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000;

LearningKey key_of(LearningKind kind, std::string subject, std::optional<std::string> application = std::nullopt) {
  return LearningKey{kind, LearningScope{std::move(application)}, std::move(subject), std::nullopt};
}

// Every fence id of the memory, whatever its selector.
FenceIds all_fences(const PersonalLearningMemory& memory) {
  FenceIds ids;
  for (const auto& [selector, fences] : memory.deletion_fences().events()) ids.insert(fences.begin(), fences.end());
  return ids;
}

// The fence ids `after` has and `before` had not: what one forgetting issued.
FenceIds new_fences(const PersonalLearningMemory& before, const PersonalLearningMemory& after) {
  const FenceIds old = all_fences(before);
  FenceIds added;
  for (const std::string& id : all_fences(after)) {
    if (!old.contains(id)) added.insert(id);
  }
  return added;
}

std::vector<LearningKey> keys_of(const PersonalLearningMemory& memory) {
  std::vector<LearningKey> keys;
  for (const auto& [key, record] : memory.records()) keys.push_back(key);
  return keys;
}

TEST(LearningDeletion, RemoveKeyFencesTheNormalisedKeyOnEveryDevice) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0));
  ASSERT_TRUE(memory.observe_spelling("adn", "and", kT0));
  const PersonalLearningMemory other_device = memory;  // still holds "teh", observed before

  const PersonalLearningMemory before = memory;
  memory.remove_key(key_of(LearningKind::Spelling, "  TEH "));
  EXPECT_EQ(keys_of(memory), (std::vector{key_of(LearningKind::Spelling, "adn")}));
  EXPECT_EQ(new_fences(before, memory).size(), 1u);

  memory.merge(other_device);
  EXPECT_EQ(keys_of(memory), (std::vector{key_of(LearningKind::Spelling, "adn")}));

  // Forgetting what was never learned still fences it: a copy arriving later stays out.
  PersonalLearningMemory empty;
  empty.remove_key(key_of(LearningKind::Spelling, "adn"));
  EXPECT_EQ(all_fences(empty).size(), 1u);
  EXPECT_TRUE(empty.records().empty());
  empty.merge(other_device);
  EXPECT_EQ(keys_of(empty), (std::vector{key_of(LearningKind::Spelling, "teh")}));

  // Learned again after the forgetting, on a device that knows the fence: it lives.
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0 + 10));
  memory.enforce_deletions();
  memory.merge(other_device);
  EXPECT_EQ(memory.records().size(), 2u);
  EXPECT_EQ(memory.records().at(key_of(LearningKind::Spelling, "teh")).first_seen_ms, kT0 + 10);
}

TEST(LearningDeletion, RemoteFenceRemovesLocalRecord) {
  PersonalLearningMemory local;
  ASSERT_TRUE(local.observe_terminology("kubernetes", "Kubernetes", kT0));
  ASSERT_TRUE(local.observe_spelling("teh", "the", kT0));
  PersonalLearningMemory remote = local;
  remote.remove_key(key_of(LearningKind::Terminology, "kubernetes"));
  remote.remove_key(key_of(LearningKind::Spelling, "teh"));
  ASSERT_TRUE(remote.records().empty());

  local.merge(remote);
  EXPECT_TRUE(local.records().empty());
  EXPECT_EQ(all_fences(local), all_fences(remote));
}

TEST(LearningDeletion, ClearDropsEveryCopyObservedBefore) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0));
  ASSERT_TRUE(memory.observe_phrase_preference("gonna", "going to", "com.apple.mail", kT0));
  const PersonalLearningMemory other_device = memory;

  memory.clear();
  EXPECT_TRUE(memory.records().empty());
  memory.merge(other_device);
  EXPECT_TRUE(memory.records().empty());

  // Observed after the clear: it carries the fence and survives both.
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0 + 5));
  memory.enforce_deletions();
  memory.merge(other_device);
  EXPECT_EQ(keys_of(memory), (std::vector{key_of(LearningKind::Spelling, "teh")}));
  EXPECT_EQ(memory.records().begin()->second.first_seen_ms, kT0 + 5);
}

TEST(LearningDeletion, ForgetLegacyReplacementRemovesExactlyThatGlobalValue) {
  PersonalLearningMemory memory;
  ASSERT_TRUE(memory.observe_spelling("teh", "the", kT0));
  ASSERT_TRUE(memory.observe_phrase_preference("teh", "the", std::nullopt, kT0));
  ASSERT_TRUE(memory.observe_terminology("teh", "The", kT0));                       // other value
  ASSERT_TRUE(memory.observe_phrase_preference("teh", "the", "com.apple.mail", kT0));  // application
  // A global terminology record for "hte" holding "the" only as an alternative.
  ASSERT_TRUE(memory.observe_terminology("hte", "tea", kT0));
  ASSERT_TRUE(memory.observe_terminology("hte", "the", kT0 + 1));
  // And one for another subject with the same value.
  ASSERT_TRUE(memory.observe_spelling("thw", "the", kT0));

  PersonalLearningMemory terminology = memory;
  ASSERT_TRUE(terminology.observe_terminology("teh", "the", kT0 + 2));  // an alternative of "The"

  EXPECT_TRUE(memory.correction_deletion_context("teh", "the").empty());
  const PersonalLearningMemory before = memory;
  memory.forget_legacy_replacement(" Teh ", "the");
  EXPECT_EQ(keys_of(memory), (std::vector{key_of(LearningKind::Spelling, "thw"),
                                          key_of(LearningKind::Terminology, "hte"),
                                          key_of(LearningKind::Terminology, "teh"),
                                          key_of(LearningKind::PhrasePreference, "teh", "com.apple.mail")}));
  const FenceIds issued = new_fences(before, memory);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(memory.correction_deletion_context("teh", "the"), issued);
  EXPECT_TRUE(memory.correction_deletion_context("teh", "The").empty());

  // The record of another subject keeps its alternative; a record of this subject loses it.
  terminology.forget_legacy_replacement("teh", "the");
  const LearnedMemoryRecord& kept = terminology.records().at(key_of(LearningKind::Terminology, "teh"));
  EXPECT_EQ(kept.value, LearnedValue::text("The"));
  EXPECT_TRUE(kept.alternatives.empty());
  EXPECT_EQ(kept.contradictions, 1u);  // the counters stay as they were
  EXPECT_EQ(terminology.records().at(key_of(LearningKind::Terminology, "hte")).alternatives.size(), 1u);
}

TEST(LearningDeletion, CorrectionContextGrowsWithEachCoveringFence) {
  PersonalLearningMemory memory;
  EXPECT_TRUE(memory.correction_deletion_context("teh", "the").empty());

  PersonalLearningMemory cleared = memory;
  cleared.clear();
  EXPECT_EQ(cleared.correction_deletion_context("teh", "the"), cleared.deletion_fences().events().at("all"));

  // Forgetting the learned phrase preference (its key) covers the legacy correction too; a
  // key of another kind or subject does not.
  PersonalLearningMemory keyed = memory;
  keyed.remove_key(key_of(LearningKind::Terminology, "teh"));
  keyed.remove_key(key_of(LearningKind::PhrasePreference, "adn"));
  EXPECT_TRUE(keyed.correction_deletion_context("teh", "the").empty());
  const PersonalLearningMemory before = keyed;
  keyed.remove_key(key_of(LearningKind::PhrasePreference, "TEH"));
  EXPECT_EQ(keyed.correction_deletion_context("teh", "the"), new_fences(before, keyed));
}

TEST(LearningMerge, RemoteRecordsAreTakenWholeWhenTheyWin) {
  const LearningKey key = key_of(LearningKind::Spelling, "teh");
  auto record = [](std::string value, std::uint64_t observed, std::uint64_t confirmed, std::uint32_t confirmations,
                   std::uint32_t contradictions) {
    return LearnedMemoryRecord{LearnedValue::text(std::move(value)), confirmations, contradictions, kT0, confirmed,
                               observed, kLongHalfLifeMs, {}, {}};
  };
  const LearnedMemoryRecord local = record("the", kT0 + 10, kT0 + 5, 3, 1);
  struct Case {
    const char* what;
    LearnedMemoryRecord remote;
    bool remote_wins;
  };
  const Case cases[] = {
      {"later observation", record("thee", kT0 + 11, kT0, 1, 9), true},
      {"earlier observation, later confirmation", record("thee", kT0 + 9, kT0 + 9, 9, 0), false},
      {"same observation, later confirmation", record("thee", kT0 + 10, kT0 + 6, 1, 9), true},
      {"same observation, earlier confirmation", record("thee", kT0 + 10, kT0 + 4, 9, 0), false},
      {"same times, more confirmations", record("thee", kT0 + 10, kT0 + 5, 4, 9), true},
      {"same times, fewer confirmations", record("thee", kT0 + 10, kT0 + 5, 2, 0), false},
      {"same counts but fewer contradictions", record("thee", kT0 + 10, kT0 + 5, 3, 0), true},
      {"same counts but more contradictions", record("thee", kT0 + 10, kT0 + 5, 3, 2), false},
      // The direct texts differ only in the value: "thf" sorts after "the", "thd" before.
      {"full tie, greater text", record("thf", kT0 + 10, kT0 + 5, 3, 1), true},
      {"full tie, smaller text", record("thd", kT0 + 10, kT0 + 5, 3, 1), false},
  };
  for (const Case& c : cases) {
    PersonalLearningMemory::Records mine{{key, local}};
    PersonalLearningMemory::Records theirs{{key, c.remote}};
    PersonalLearningMemory memory(mine, DeletionFences());
    memory.merge(PersonalLearningMemory(theirs, DeletionFences()));
    EXPECT_EQ(memory.records().at(key), c.remote_wins ? c.remote : local) << c.what;
  }

  // Records without a counterpart come over; local ones without one stay.
  PersonalLearningMemory memory({{key, local}}, DeletionFences());
  const LearningKey other = key_of(LearningKind::Spelling, "adn");
  memory.merge(PersonalLearningMemory({{other, record("and", kT0, kT0, 1, 0)}}, DeletionFences()));
  EXPECT_EQ(keys_of(memory), (std::vector{other, key}));
}

TEST(LearningMerge, NoFencedRecordOrAlternativeComesBack) {
  PersonalLearningMemory remote;
  ASSERT_TRUE(remote.observe_terminology("teh", "The", kT0));
  ASSERT_TRUE(remote.observe_terminology("teh", "the", kT0 + 1));  // alternative "the"
  ASSERT_TRUE(remote.observe_spelling("adn", "and", kT0));

  PersonalLearningMemory local;
  local.forget_legacy_replacement("teh", "the");
  local.remove_key(key_of(LearningKind::Spelling, "adn"));
  local.merge(remote);
  ASSERT_EQ(keys_of(local), (std::vector{key_of(LearningKind::Terminology, "teh")}));
  const LearnedMemoryRecord& taken = local.records().begin()->second;
  EXPECT_TRUE(taken.alternatives.empty());
  EXPECT_EQ(taken.contradictions, 1u);
  // The pruned copy is what was compared and stored; the remote memory itself is untouched.
  EXPECT_EQ(remote.records().at(key_of(LearningKind::Terminology, "teh")).alternatives.size(), 1u);
  // The local fences now travel on with the merged memory.
  EXPECT_EQ(local.deletion_fences().events().size(), 2u);
}

}  // namespace
}  // namespace zuv::personal_learning
