#include "zuv/personalization/personalization_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/base/random.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::personalization {
namespace {

namespace fs = std::filesystem;
using personal_learning::LearningKey;
using personal_learning::LearningScope;
using testing::FakeLocalKeyStore;
using Manager = PersonalizationManager<FakeLocalKeyStore>;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr int kKeychainFailure = -25308;

std::vector<char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

LearningKey key(LearningKind kind, std::string subject) {
  return LearningKey{kind, LearningScope::global(), std::move(subject), std::nullopt};
}

class PersonalizationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuv-personalization-manager-" + new_uuid_v4());
    fs::create_directories(dir_);
    path_ = dir_ / std::string(kPersonalizationFileName);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Manager open() const {
    auto manager = Manager::open(path_, keys_);
    EXPECT_TRUE(manager.has_value()) << (manager ? "" : manager.error().message);
    return std::move(manager.value());
  }

  PersonalizationState on_disk() const { return PersonalizationStore<FakeLocalKeyStore>(path_, keys_).load().value(); }

  FakeLocalKeyStore keys_;
  fs::path dir_, path_;
};

TEST_F(PersonalizationManagerTest, OpensAnAbsentFileAsTheEmptyStateAndWritesNothing) {
  const Manager manager = open();
  EXPECT_EQ(manager.state(), PersonalizationState{});
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PersonalizationManagerTest, OpenReturnsTheStoresErrorUnchanged) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"unreadable file", [](const fs::path& path) { std::ofstream(path, std::ios::binary) << "not sealed"; }},
      // A lone ".bak" must not be taken for "no file": a save would put an empty state over it.
      {"lone backup", [](const fs::path& path) { std::ofstream(fs::path(path) += ".bak", std::ios::binary) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.plant(path_);
    const auto expected = PersonalizationStore<FakeLocalKeyStore>(path_, keys_).load();
    ASSERT_FALSE(expected.has_value());
    const auto opened = Manager::open(path_, keys_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), expected.error());
  }
}

// Each operation saves exactly when it changes the state; doing it again is a no-op that does not
// touch the file; and a failed save leaves both the manager and the file as they were.
TEST_F(PersonalizationManagerTest, EachOperationSavesOnlyAChangeAndRollsBackAFailedSave) {
  using Op = std::function<Result<bool>(Manager&)>;
  const struct {
    const char* name;
    Op op;
    bool repeat_changes;  // a confirmation, or a fence issued again, is a change of its own
  } cases[] = {
      {"add_vocabulary", [](Manager& m) { return m.add_vocabulary("  Kubernetes  "); }, false},
      {"remove_vocabulary", [](Manager& m) { return m.remove_vocabulary("Zuv"); }, true},
      {"record_correction_at", [](Manager& m) { return m.record_correction_at("teh", "the", kNow); }, true},
      {"learn_terminology", [](Manager& m) { return m.learn_terminology("cube", "Kubernetes", kNow); }, true},
      {"learn_phrase_preference",
       [](Manager& m) { return m.learn_phrase_preference("gonna", "going to", "com.example.mail", kNow); }, true},
      {"learn_formatting_preference",
       [](Manager& m) { return m.learn_formatting_preference("greeting", "Hi,", std::nullopt, kNow); }, true},
      {"remove_learning_key",
       [](Manager& m) { return m.remove_learning_key(key(LearningKind::Spelling, "recieve")); }, true},
      {"remove_legacy_correction", [](Manager& m) { return m.remove_legacy_correction("recieve"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      Manager seed = open();
      ASSERT_TRUE(seed.add_vocabulary("Zuv").value());
      ASSERT_TRUE(seed.record_correction_at("recieve", "receive", kNow).value());
    }
    Manager manager = open();
    const PersonalizationState before = manager.state();
    const std::vector<char> bytes_before = file_bytes(path_);

    keys_.backend().fail_lookups(kKeychainFailure);
    const auto failed = c.op(manager);
    keys_.backend().fail_lookups(std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ZuvError::Kind::Platform);
    EXPECT_EQ(manager.state(), before);
    EXPECT_EQ(file_bytes(path_), bytes_before);

    const auto changed = c.op(manager);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_TRUE(*changed);
    EXPECT_NE(manager.state(), before);
    EXPECT_EQ(on_disk(), manager.state());

    const std::vector<char> bytes_after = file_bytes(path_);
    const auto again = c.op(manager);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, c.repeat_changes);
    if (!c.repeat_changes) {
      EXPECT_EQ(file_bytes(path_), bytes_after);
    }
    EXPECT_EQ(on_disk(), manager.state());
  }
}

TEST_F(PersonalizationManagerTest, VocabularyEntriesAreTrimmedAndAnEmptyOneIsRefused) {
  Manager manager = open();
  EXPECT_TRUE(manager.add_vocabulary("  Kubernetes  ").value());
  EXPECT_EQ(manager.state().lexicon.entries(), PersonalLexicon::Entries{"Kubernetes"});

  const auto empty = manager.add_vocabulary("   ");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ZuvError::invalid_input(std::string(kEmptyVocabularyEntry)));

  // Removing an entry that was never added still fences it, so it is a saved change.
  EXPECT_TRUE(manager.remove_vocabulary(" Missing ").value());
  EXPECT_FALSE(manager.state().vocabulary_sync.deletion_fences.events().empty());
  EXPECT_EQ(on_disk(), manager.state());
}

TEST_F(PersonalizationManagerTest, CorrectionIsASpellingForOneWordEachSideAndAPhrasePreferenceOtherwise) {
  const struct {
    const char* original;
    const char* corrected;
    LearningKind kind;
    const char* subject;
  } cases[] = {
      {"teh", "the", LearningKind::Spelling, "teh"},
      {"teh", "the end", LearningKind::PhrasePreference, "teh"},
      {"new york", "New York", LearningKind::PhrasePreference, "new york"},
      {"  teh ", " the\t", LearningKind::Spelling, "teh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.original) + " -> " + c.corrected);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Manager manager = open();
    ASSERT_TRUE(manager.record_correction_at(c.original, c.corrected, kNow).value());
    const auto& records = manager.state().learning.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->first, key(c.kind, c.subject));
    // The legacy correction is recorded and its deletion context acknowledged.
    EXPECT_NE(manager.state().corrections.record_for(c.original), nullptr);
    EXPECT_TRUE(manager.state().correction_deletion_contexts.contains(c.subject));
  }
}

TEST_F(PersonalizationManagerTest, RefusedObservationRestoresTheCopyAndWritesNothing) {
  Manager manager = open();
  const struct {
    const char* name;
    std::function<Result<bool>(Manager&)> op;
  } cases[] = {
      {"correction at time zero", [](Manager& m) { return m.record_correction_at("teh", "the", 0); }},
      {"terminology without a term", [](Manager& m) { return m.learn_terminology("cube", "  ", kNow); }},
      {"formatting without a subject", [](Manager& m) { return m.learn_formatting_preference(" ", "x", {}, kNow); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.op(manager).has_value());
    EXPECT_EQ(manager.state(), PersonalizationState{});
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST_F(PersonalizationManagerTest, RemovingALearnedRecordTakesItsLegacyDuplicateAlong) {
  Manager manager = open();
  ASSERT_TRUE(manager.record_correction_at("teh", "the", kNow).value());
  ASSERT_TRUE(manager.record_correction_at("adn", "and", kNow).value());
  ASSERT_TRUE(manager.remove_learning_key(key(LearningKind::Spelling, "teh")).value());
  EXPECT_EQ(manager.state().corrections.record_for("teh"), nullptr);
  EXPECT_NE(manager.state().corrections.record_for("adn"), nullptr);
  EXPECT_EQ(manager.state().learning.records().size(), 1u);
  EXPECT_EQ(on_disk(), manager.state());
}

TEST_F(PersonalizationManagerTest, RemovingALegacyCorrectionForgetsItsReplacementAndNormalisedContext) {
  Manager manager = open();
  ASSERT_TRUE(manager.record_correction_at("Teh Cat", "The cat", kNow).value());
  ASSERT_TRUE(manager.state().correction_deletion_contexts.contains("teh cat"));

  ASSERT_TRUE(manager.remove_legacy_correction("  Teh   Cat ").value());
  EXPECT_EQ(manager.state().corrections.record_for("teh cat"), nullptr);
  EXPECT_FALSE(manager.state().correction_deletion_contexts.contains("teh cat"));
  // The learning memory forgot the replacement too.
  EXPECT_TRUE(manager.state().learning.records().empty());

  // Without a legacy record only a lone context would go; with none either, nothing changes.
  manager.state().correction_deletion_contexts["lone"] = {};
  EXPECT_TRUE(manager.remove_legacy_correction("Lone").value());
  EXPECT_FALSE(manager.state().correction_deletion_contexts.contains("lone"));
  EXPECT_FALSE(manager.remove_legacy_correction("Lone").value());
}

}  // namespace
}  // namespace zuv::personalization
