#include "zuv/app/learning/personal_lists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/personalization/personalization_manager.hpp"
#include "zuv/snippets/snippet_store.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using fixtures::FixedKeyStore;
using fixtures::with;
using nlohmann::json;

CommandFailure failure(std::string_view code, std::string_view message) { return CommandFailure(code, message); }

const CommandFailure kNotAuthenticated("not_authenticated", "Sign in to Zuv first.");

class PersonalListsTest : public fixtures::AppFixture {
 protected:
  PersonalListsTest() {
    binding_ = sign_in();
    lock()->app_data_dir = dir_;
  }

  CommandResult<void> run(std::string action, const json& extra = json::object()) {
    return handle_local_command(fixtures::command(std::move(action), with(binding_, extra)), *state_, shell_);
  }

  fs::path account_dir() const { return account_runtime_dir(dir_, "acct-1"); }
  fs::path personalization_file() const { return account_dir() / kPersonalizationStateFile; }
  fs::path graph_file() const { return account_dir() / kContextGraphStateFile; }

  personalization::PersonalizationManager<StateKeyStore> manager() {
    auto opened = personalization::PersonalizationManager<StateKeyStore>::open(personalization_file(), keys_);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }
  std::set<std::string> stored_words() {
    const auto opened = manager();
    const auto& entries = opened.state().lexicon.entries();
    return {entries.begin(), entries.end()};
  }
  SnippetManager<StateKeyStore> snippets() {
    auto opened = SnippetManager<StateKeyStore>::open(account_dir() / "snippets.state", keys_);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

  // The account's stores hold a learned correction and what the graph learned from a dictation,
  // and the lists show them.
  void plant_learning() {
    fs::create_directories(account_dir());
    ASSERT_TRUE(manager().record_correction_at("teh", "the", unix_time_ms()));
    auto inner = lock();
    ASSERT_TRUE(graph_controls::observe(inner->snapshot, graph_file(), "acct-1", "Ask Ann Lee about Acme at Globex",
                                        ContextSnapshot{}, unix_time_ms(), keys_));
    ASSERT_TRUE(reconcile_learning_display(*inner));
    ASSERT_FALSE(inner->snapshot["corrections"].empty());
    ASSERT_FALSE(inner->snapshot["contextGraph"].empty());
  }

  // Every later write of the protected state fails, while the account's own stores still save.
  void block_protected_saves() {
    fs::create_directories(dir_ / (std::string(kSecureStateFileName) + ".new") / "occupied");
  }

  json binding_;
  StateKeyStore keys_{FixedKeyStore{}};
};

// ----- directories and snippet displays ------------------------------------------------------

TEST_F(PersonalListsTest, AccountDirectoriesAreDistinctSingleNamesWithoutPlus) {
  const fs::path base = "/data";
  const std::vector<std::string> ids = {"Acct", "acct", "a/b", "a+b", "?\?>>", "\xc3\xa9t\xc3\xa9"};
  std::set<fs::path> seen;
  for (const std::string& id : ids) {
    const fs::path dir = account_runtime_dir(base, id);
    EXPECT_EQ(dir.parent_path(), base / "accounts") << id;
    const std::string name = dir.filename().string();
    EXPECT_EQ(name.find_first_of("/+="), std::string::npos) << id << " -> " << name;
    seen.insert(dir);
  }
  EXPECT_EQ(seen.size(), ids.size());
  EXPECT_EQ(account_runtime_dir(base, "a+b").filename(), "YSti");
  EXPECT_EQ(account_runtime_dir(base, "?\?>>").filename(), "Pz8-Pg");
}

TEST_F(PersonalListsTest, SnippetStorePathNeedsDataDirectoryThenSession) {
  {
    auto inner = lock();
    EXPECT_EQ(snippet_store_path(*inner), CommandResult<fs::path>(account_dir() / "snippets.state"));
    inner->secure.session.reset();
    EXPECT_EQ(snippet_store_path(*inner).error(), kNotAuthenticated);
    inner->app_data_dir.reset();
    EXPECT_EQ(snippet_store_path(*inner).error(),
              failure("runtime_storage_unavailable", "Zuv cannot access its protected runtime storage."));
  }
}

TEST_F(PersonalListsTest, RefreshSnippetsFromTheStoreOrEmpty) {
  put("/snippets", json::array({{{"id", "stale"}}}));
  // No file yet: an empty list, not a failure.
  ASSERT_TRUE(refresh_snippet_snapshot(*lock()));
  EXPECT_EQ(at("/snippets"), json::array());

  fs::create_directories(account_dir());
  auto editor = snippets();
  ASSERT_TRUE(editor.create("Sig", "Best, Ada", "device-1", 5));
  ASSERT_TRUE(editor.create("addr", "1 Main St", "device-1", 6));
  ASSERT_TRUE(refresh_snippet_snapshot(*lock()));
  EXPECT_EQ(at("/snippets"), snippet_state_json(editor.state()));
  ASSERT_EQ(at("/snippets").size(), 2u);
  EXPECT_EQ(at("/snippets/0/trigger"), "addr");
  EXPECT_EQ(at("/snippets/0").size(), 3u);

  // Quarantined, or nobody signed in: empty without reading the store.
  for (const bool signed_in : {true, false}) {
    put("/snippets", json::array({{{"id", "stale"}}}));
    put("/privacyLocalReady", !signed_in ? json(true) : json(false));
    if (!signed_in) lock()->secure.session.reset();
    ASSERT_TRUE(refresh_snippet_snapshot(*lock()));
    EXPECT_EQ(at("/snippets"), json::array());
  }
}

TEST_F(PersonalListsTest, UnreadableSnippetStoreFails) {
  fs::create_directories(account_dir());
  std::ofstream(account_dir() / "snippets.state") << "not an encrypted file";
  put("/snippets", json::array({{{"id", "kept"}}}));
  auto refreshed = refresh_snippet_snapshot(*lock());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(),
            failure("snippet_state_unavailable", "Zuv could not open your protected snippets."));
}

// ----- refilling the learning lists ----------------------------------------------------------

TEST_F(PersonalListsTest, QuarantineEmptiesTheFourListsEvenWithoutASession) {
  lock()->secure.session.reset();
  for (const char* list : {"/corrections", "/learned", "/contextGraph", "/vocabulary"}) {
    put(list, json::array({{{"id", "row"}}}));
  }
  put("/privacyLocalReady", false);
  ASSERT_TRUE(reconcile_learning_display(*lock()));
  for (const char* list : {"/corrections", "/learned", "/contextGraph", "/vocabulary"}) {
    EXPECT_EQ(at(list), json::array()) << list;
  }
  // Not quarantined, the missing session is reported.
  put("/privacyLocalReady", true);
  EXPECT_EQ(reconcile_learning_display(*lock()).error(), kNotAuthenticated);
  lock()->secure.session = fixtures::session();
  lock()->app_data_dir.reset();
  EXPECT_EQ(reconcile_learning_display(*lock()).error(), fixtures::kStateUnavailable);
}

TEST_F(PersonalListsTest, RefillReportsTheLearningFailureFirstAndStillRebuildsTheGraph) {
  plant_learning();
  const CommandFailure learning_failure(
      "runtime_personalization_unavailable",
      "Zuv could not open protected learning. Its saved controls are unavailable until storage is restored.");
  const CommandFailure graph_failure(
      "context_graph_unavailable",
      "Zuv could not open protected context learning. Its saved controls are unavailable until storage is restored.");

  // Only the learning store broken: the graph rows still come back.
  fs::rename(personalization_file(), dir_ / "personalization.saved");
  std::ofstream(personalization_file()) << "garbage";
  put("/contextGraph", json::array());
  EXPECT_EQ(reconcile_learning_display(*lock()).error(), learning_failure);
  EXPECT_FALSE(at("/contextGraph").empty());
  EXPECT_EQ(at("/corrections"), json::array());

  // Both broken: the learning failure is the one returned.
  std::ofstream(graph_file(), std::ios::trunc) << "garbage";
  EXPECT_EQ(reconcile_learning_display(*lock()).error(), learning_failure);

  // Only the graph broken.
  fs::rename(dir_ / "personalization.saved", personalization_file());
  EXPECT_EQ(reconcile_learning_display(*lock()).error(), graph_failure);
  EXPECT_FALSE(at("/corrections").empty());
}

// ----- vocabulary ---------------------------------------------------------------------------

TEST_F(PersonalListsTest, VocabularyLimits) {
  const std::string four_byte = "\xf0\x9f\x98\x80";
  std::string hundred_emoji;
  for (int i = 0; i < 100; ++i) hundred_emoji += four_byte;
  struct Case {
    std::string word;
    json pronunciation;  // null: not sent
    std::optional<CommandFailure> failure;
  };
  const CommandFailure too_long("invalid_word", "Keep vocabulary entries under 128 characters.");
  const CommandFailure empty("invalid_word", "Enter a word to add.");
  const CommandFailure pronunciation("invalid_pronunciation", "Keep the pronunciation under 256 characters.");
  const std::vector<Case> cases = {
      {"   ", nullptr, empty},
      {"", nullptr, empty},
      {std::string(128, 'a'), nullptr, std::nullopt},
      {"  " + std::string(128, 'b') + "  ", nullptr, std::nullopt},
      {std::string(129, 'c'), nullptr, too_long},
      {hundred_emoji, nullptr, std::nullopt},
      {std::string(130, 'd'), nullptr, too_long},
      // 129 two-byte characters: 258 bytes, too many characters.
      {[] { std::string s; for (int i = 0; i < 129; ++i) s += "\xc3\xa9"; return s; }(), nullptr, too_long},
      {"spaces", "    ", std::nullopt},
      {"exact", std::string(256, 'p'), std::nullopt},
      {"longer", std::string(257, 'p'), pronunciation},
      {"bytes", [&] { std::string s; for (int i = 0; i < 257; ++i) s += four_byte; return s; }(), pronunciation},
      // The word is checked before the pronunciation.
      {std::string(129, 'e'), std::string(257, 'p'), too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word.substr(0, 20));
    put("/vocabulary", json::array());
    json payload = {{"word", c.word}};
    if (!c.pronunciation.is_null()) payload["pronunciation"] = c.pronunciation;
    auto result = run("vocabulary.add", payload);
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.failure);
      EXPECT_EQ(at("/vocabulary"), json::array());
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    const json rows = at("/vocabulary");
    ASSERT_EQ(rows.size(), 1u);
    const std::string trimmed(trim_white_space(c.word));
    EXPECT_EQ(rows[0]["word"], trimmed);
    EXPECT_EQ(rows[0]["source"], "manual");
    EXPECT_TRUE(stored_words().contains(trimmed));
    const std::string pronunciation_text = c.pronunciation.is_string() ? c.pronunciation.get<std::string>() : "";
    if (trim_white_space(pronunciation_text).empty()) {
      EXPECT_FALSE(rows[0].contains("pronunciation"));
    } else {
      EXPECT_EQ(rows[0]["pronunciation"], pronunciation_text);
    }
  }
}

TEST_F(PersonalListsTest, VocabularyRoundTripThroughStoreAndProtectedState) {
  put("/settings/encryptedSync", true);
  ASSERT_TRUE(run("vocabulary.add", {{"word", "  Zuvvy "}, {"pronunciation", " zoo vee "}}));
  ASSERT_EQ(at("/vocabulary").size(), 1u);
  const json row = at("/vocabulary/0");
  EXPECT_EQ(row["pronunciation"], "zoo vee");
  EXPECT_EQ(stored_words(), std::set<std::string>{"Zuvvy"});
  EXPECT_EQ(lock()->secure.vocabulary, at("/vocabulary")) << "the tail saved the row";
  EXPECT_EQ(lock()->secure.sync_generation, 1u);
  EXPECT_TRUE(lock()->secure.sync_dirty);
  EXPECT_EQ(at("/privacyDeletion"), "<absent>") << "an addition deletes nothing";

  ASSERT_TRUE(run("vocabulary.remove", {{"id", row["id"]}}));
  EXPECT_EQ(at("/vocabulary"), json::array());
  EXPECT_TRUE(stored_words().empty());
  EXPECT_EQ(lock()->secure.vocabulary, json::array());
  EXPECT_EQ(at("/privacyDeletion/state"), "cloud_pending");
  EXPECT_EQ(lock()->secure.sync_generation, 2u);
}

TEST_F(PersonalListsTest, RemovingAnUnlistedWordTouchesNoStore) {
  put("/vocabulary", json::array({{{"id", "word-1"}, {"source", "manual"}}, {{"id", 7}, {"word", "x"}}}));
  for (const json& id : {json("word-9"), json("word-1"), json("7")}) {
    auto result = run("vocabulary.remove", {{"id", id}});
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), failure("item_not_found", "That word is no longer available."));
  }
  EXPECT_FALSE(fs::exists(account_dir()));
  EXPECT_EQ(lock()->secure.sync_generation, 0u);
  EXPECT_EQ(run("vocabulary.remove").error(), fixtures::value_required_failure("id"));
}

// Two additions in one millisecond used to share an id, and a word added twice showed twice;
// removing one row then dropped both rows or left a row without its stored word.
TEST_F(PersonalListsTest, EveryRowHasItsOwnIdAndEachWordOneRow) {
  const auto at_ms = [](std::int64_t ms) { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  const json listed = json::array({{{"id", "word-5"}}, {{"id", "word-6"}}, {{"id", "word-8"}}, {{"id", "word-0"}}});
  EXPECT_EQ(next_unlisted_word_id(listed, at_ms(4)), "word-4");
  EXPECT_EQ(next_unlisted_word_id(listed, at_ms(5)), "word-7");
  EXPECT_EQ(next_unlisted_word_id(listed, at_ms(-3)), "word-1");
  EXPECT_EQ(next_unlisted_word_id(json(nullptr), at_ms(5)), "word-5");

  // Through the command: every id the clock could give in the next minute is taken.
  json taken = json::array();
  const std::uint64_t now = unix_time_ms();
  for (std::uint64_t ms = now; ms < now + 60'000; ++ms) taken.push_back({{"id", "word-" + std::to_string(ms)}});
  put("/vocabulary", taken);
  ASSERT_TRUE(run("vocabulary.add", {{"word", "alpha"}}));
  ASSERT_TRUE(run("vocabulary.add", {{"word", "beta"}}));
  json rows = at("/vocabulary");
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r["id"].get<std::string>());
  EXPECT_EQ(ids.size(), rows.size());

  // The same word again: the command succeeds, no second row.
  put("/vocabulary", json::array());
  ASSERT_TRUE(run("vocabulary.add", {{"word", "gamma"}, {"pronunciation", "gam uh"}}));
  ASSERT_TRUE(run("vocabulary.add", {{"word", " gamma "}}));
  rows = at("/vocabulary");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["pronunciation"], "gam uh");
  ASSERT_TRUE(run("vocabulary.remove", {{"id", rows[0]["id"]}}));
  EXPECT_EQ(at("/vocabulary"), json::array());
  EXPECT_FALSE(stored_words().contains("gamma"));
}

TEST_F(PersonalListsTest, StoredWordStaysWhenTheListCannotTakeIt) {
  put("/vocabulary", nullptr);
  auto result = run("vocabulary.add", {{"word", "Zuvvy"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failure("state_unavailable", "Zuv could not update that list."));
  EXPECT_EQ(stored_words(), std::set<std::string>{"Zuvvy"});
}

TEST_F(PersonalListsTest, StoreFailuresOfVocabulary) {
  fs::create_directories(account_dir());
  std::ofstream(personalization_file()) << "garbage";
  put("/vocabulary", json::array({{{"id", "word-1"}, {"word", "Zuvvy"}}}));
  EXPECT_EQ(run("vocabulary.add", {{"word", "x"}}).error(), fixtures::kStateUnavailable);
  EXPECT_EQ(run("vocabulary.remove", {{"id", "word-1"}}).error(), fixtures::kStateUnavailable);
  EXPECT_EQ(at("/vocabulary").size(), 1u);

  // A directory where the file's new copy goes: the save fails.
  fs::remove(personalization_file());
  fs::create_directories(account_dir() / (std::string(kPersonalizationStateFile) + ".new") / "occupied");
  EXPECT_EQ(run("vocabulary.add", {{"word", "x"}}).error(),
            failure("vocabulary_save_failed", "Zuv could not save the word to protected storage."));
  EXPECT_EQ(run("vocabulary.remove", {{"id", "word-1"}}).error(),
            failure("vocabulary_remove_failed", "Zuv could not remove the word from protected storage."));
  EXPECT_EQ(at("/vocabulary").size(), 1u);
}

// ----- session, directory and binding failures -----------------------------------------------

TEST_F(PersonalListsTest, MissingSessionOrDataDirectoryUsesEachFamilysCode) {
  const CommandFailure runtime("runtime_storage_unavailable", "Zuv cannot access protected personalisation storage.");
  struct Case {
    const char* action;
    json payload;
    CommandFailure without_directory;
  };
  put("/vocabulary", json::array({{{"id", "word-1"}, {"word", "Zuvvy"}}}));
  const std::vector<Case> cases = {
      {"vocabulary.add", {{"word", "Zuvvy"}}, fixtures::kStateUnavailable},
      {"vocabulary.remove", {{"id", "word-1"}}, fixtures::kStateUnavailable},
      {"correction.remove", {{"id", "x"}}, runtime},
      {"learning.remove", {{"id", "x"}}, runtime},
      {"learning.clear", json::object(), runtime},
      {"graph.remove", {{"id", "x"}}, fixtures::kStateUnavailable},
      {"graph.correct", {{"id", "x"}, {"name", "Ann"}}, fixtures::kStateUnavailable},
  };
  lock()->app_data_dir.reset();
  for (const Case& c : cases) {
    auto result = run(c.action, c.payload);
    ASSERT_FALSE(result) << c.action;
    EXPECT_EQ(result.error(), c.without_directory) << c.action;
  }
  EXPECT_EQ(lock()->secure.sync_generation, 0u);
}

TEST_F(PersonalListsTest, BindingOfAnEarlierSignInIsRefusedBeforeAnyStore) {
  const json stale = binding_;
  // A later sign-in issued a new session generation.
  lock()->secure.session_generation = "00000000-0000-4000-8000-000000000000";
  for (const char* action : {"vocabulary.add", "learning.clear", "graph.remove", "snippet.add", "snippet.remove"}) {
    auto result = handle_local_command(
        fixtures::command(action, with(stale, {{"word", "w"}, {"id", "x"}, {"trigger", "t"}, {"expansion", "e"}})),
        *state_, shell_);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), fixtures::kAuthCancelled) << action;
  }
  EXPECT_FALSE(fs::exists(account_dir()));
}

// ----- learning and the graph ----------------------------------------------------------------

TEST_F(PersonalListsTest, ClearingLearningEmptiesLearnedItemsAndTheGraph) {
  plant_learning();
  const LearningTicket ticket = lock()->learning_scope.ticket_if_enabled("acct-1", true);
  ASSERT_TRUE(run("learning.clear"));
  EXPECT_EQ(at("/corrections"), json::array());
  EXPECT_EQ(at("/learned"), json::array());
  EXPECT_EQ(at("/contextGraph"), json::array());
  EXPECT_EQ(manager().state().corrections.record_for("teh"), nullptr);
  EXPECT_TRUE(manager().state().learning.records().empty());
  EXPECT_EQ(at("/privacyDeletion/state"), "cloud_pending");
  EXPECT_EQ(lock()->secure.sync_generation, 1u);
  EXPECT_EQ(lock()->secure.corrections, json::array());
  EXPECT_FALSE(ticket.is_active()) << "learning begun before the clear must not commit";
  // A fresh read of the stores agrees.
  ASSERT_TRUE(reconcile_learning_display(*lock()));
  EXPECT_EQ(at("/corrections"), json::array());
  EXPECT_EQ(at("/contextGraph"), json::array());
}

TEST_F(PersonalListsTest, GraphStaysClearedWhenForgettingFails) {
  plant_learning();
  std::ofstream(personalization_file(), std::ios::trunc) << "garbage";
  const LearningTicket ticket = lock()->learning_scope.ticket_if_enabled("acct-1", true);
  auto result = run("learning.clear");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            failure("learning_remove_failed", "Zuv could not remove protected learning. Please try again."));
  EXPECT_EQ(at("/contextGraph"), json::array());
  EXPECT_FALSE(at("/corrections").empty());
  EXPECT_FALSE(ticket.is_active());
  EXPECT_EQ(lock()->secure.sync_generation, 0u);
  auto inner = lock();
  ASSERT_TRUE(graph_controls::restore_display(inner->snapshot, graph_file(), "acct-1", unix_time_ms(), keys_));
  EXPECT_EQ(inner->snapshot["contextGraph"], json::array());
}

TEST_F(PersonalListsTest, GraphClearFailureStopsBeforeForgetting) {
  plant_learning();
  std::ofstream(graph_file(), std::ios::trunc) << "garbage";
  auto result = run("learning.clear");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            failure("graph_remove_failed", "Zuv could not clear protected context learning. Please try again."));
  EXPECT_FALSE(at("/corrections").empty());
  EXPECT_NE(manager().state().corrections.record_for("teh"), nullptr);
}

TEST_F(PersonalListsTest, RemovingOneCorrectionAndAGraphRow) {
  plant_learning();
  const json correction = at("/corrections/0");
  const std::size_t graph_rows = at("/contextGraph").size();
  const std::string graph_row = at("/contextGraph/0/id");

  EXPECT_EQ(run("correction.remove", {{"id", "learning-unknown"}}).error(),
            failure("learning_remove_failed", "Zuv could not remove protected learning. Please try again."));
  ASSERT_TRUE(run("correction.remove", {{"id", correction["id"]}}));
  EXPECT_EQ(at("/corrections"), json::array());
  EXPECT_EQ(manager().state().corrections.record_for("teh"), nullptr);

  EXPECT_EQ(run("graph.remove", {{"id", "graph-unknown"}}).error(),
            failure("graph_edit_failed", "Zuv could not change this protected learning. Refresh and try again."));
  ASSERT_TRUE(run("graph.remove", {{"id", graph_row}}));
  EXPECT_EQ(at("/contextGraph").size(), graph_rows - 1);
  for (const auto& row : at("/contextGraph")) EXPECT_NE(row["id"], graph_row);
  EXPECT_EQ(at("/privacyDeletion/state"), "cloud_pending");
  EXPECT_EQ(lock()->secure.sync_generation, 2u);
}

// Every command that takes learning back ends the learning generation before its own work, so
// even one whose work then fails leaves no earlier dictation able to learn; through the
// dispatcher, as the window sends them.
TEST_F(PersonalListsTest, CommandsThatTakeLearningBackEndTheGenerationFirst) {
  struct Case {
    const char* action;
    json payload;
    std::function<void()> arrange;
    std::optional<std::string> failure;  // the code of the work's own failure; none when it succeeds
    bool ends_generation;
  };
  const std::vector<Case> cases = {
      {"graph.remove", {{"id", "graph-unknown"}}, [] {}, "graph_edit_failed", true},
      {"graph.correct", {{"id", "graph-unknown"}, {"name", "Ann Lee"}}, [] {}, "graph_edit_failed", true},
      {"learning.remove", {{"id", "learning-unknown"}}, [] {}, "learning_remove_failed", true},
      {"correction.remove", {{"id", "learning-unknown"}}, [] {}, "learning_remove_failed", true},
      {"learning.clear", json::object(),
       [this] { std::ofstream(graph_file(), std::ios::trunc) << "garbage"; }, "graph_remove_failed", true},
      {"settings.set_boolean", {{"key", "learnFromCorrections"}, {"enabled", true}}, [] {}, std::nullopt, true},
      {"transcript.delete", {{"id", "t-unknown"}}, [] {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    fs::remove_all(account_dir());
    plant_learning();
    c.arrange();
    const LearningTicket ticket = lock()->learning_scope.ticket_if_enabled("acct-1", true);
    auto result = execute_command_inner(*state_, shell_, fixtures::command(c.action, with(binding_, c.payload)));
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, *c.failure);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
    EXPECT_EQ(ticket.is_active(), !c.ends_generation);
    EXPECT_TRUE(lock()->learning_scope.ticket_if_enabled("acct-1", true).is_active());
  }
}

// ----- transcripts --------------------------------------------------------------------------

TEST_F(PersonalListsTest, DeletingTheRecoveryTranscriptClearsEveryRecoveryField) {
  lock()->secure.session.reset();
  put("/transcripts", json::array({{{"id", "t1"}}, {{"id", "t2"}}, {{"id", "t1"}}}));
  put("/currentDraftId", "t1");
  put("/currentDraftLanguageId", "en");
  const std::vector<std::string> recovery = {"/recoveryText", "/recoveryApplication", "/recoveryKind",
                                             "/recoveryMessage", "/recoveryId", "/recoveryLanguageId",
                                             "/recoveryTranscriptId", "/recoveryDelivery",
                                             "/recoveryRouteDiagnostic"};
  for (const std::string& field : recovery) put(field, "pending");
  put("/recoveryTranscriptId", "t1");
  lock()->native.desktop.recoverable_failure = true;

  // Another transcript: only it goes.
  ASSERT_TRUE(handle_local_command(fixtures::command("transcript.delete", {{"id", "t2"}}), *state_, shell_));
  EXPECT_EQ(at("/transcripts").size(), 2u);
  EXPECT_EQ(at("/recoveryText"), "pending");
  EXPECT_TRUE(lock()->native.desktop.recoverable_failure);

  ASSERT_TRUE(handle_local_command(fixtures::command("transcript.delete", {{"id", "t1"}}), *state_, shell_));
  EXPECT_EQ(at("/transcripts"), json::array());
  EXPECT_EQ(lock()->secure.transcripts, json::array());
  for (const std::string& field : recovery) EXPECT_TRUE(at(field).is_null()) << field;
  EXPECT_TRUE(at("/currentDraftId").is_null());
  EXPECT_TRUE(at("/currentDraftLanguageId").is_null());
  EXPECT_FALSE(lock()->native.desktop.recoverable_failure);
  EXPECT_EQ(lock()->secure.sync_generation, 0u) << "transcripts are not synchronised";
  // An unknown id is no error.
  EXPECT_TRUE(handle_local_command(fixtures::command("transcript.delete", {{"id", "gone"}}), *state_, shell_));
}

// ----- snippets -----------------------------------------------------------------------------

TEST_F(PersonalListsTest, SnippetActionsChangeTheStoreAndTheList) {
  put("/onboarding/notice", "kept");
  ASSERT_TRUE(run("snippet.add", {{"trigger", "sig"}, {"expansion", "Best, Ada"}}));
  ASSERT_EQ(at("/snippets").size(), 1u);
  const std::string id = at("/snippets/0/id");
  EXPECT_EQ(at("/snippets/0/expansion"), "Best, Ada");
  EXPECT_EQ(snippets().state().get(id)->device_id, lock()->secure.device_id);
  EXPECT_EQ(at("/privacyDeletion"), "<absent>");
  EXPECT_EQ(lock()->secure.sync_generation, 1u);
  EXPECT_EQ(at("/onboarding/notice"), "kept") << "the snippet path runs none of the common tail";

  ASSERT_TRUE(run("snippet.update", {{"id", id}, {"trigger", "sign"}, {"expansion", "Ada"}}));
  EXPECT_EQ(at("/snippets"), json::array({{{"id", id}, {"trigger", "sign"}, {"expansion", "Ada"}}}));
  EXPECT_EQ(snippets().state().get(id)->trigger, "sign");
  EXPECT_EQ(at("/privacyDeletion"), "<absent>");

  ASSERT_TRUE(run("snippet.remove", {{"id", id}}));
  EXPECT_EQ(at("/snippets"), json::array());
  EXPECT_EQ(snippets().state().get(id), nullptr);
  EXPECT_EQ(at("/privacyDeletion/state"), "cloud_pending");
  EXPECT_EQ(lock()->secure.sync_generation, 3u);
}

TEST_F(PersonalListsTest, SnippetFailures) {
  ASSERT_TRUE(run("snippet.add", {{"trigger", "sig"}, {"expansion", "Best"}}));
  const std::string id = at("/snippets/0/id");
  const CommandFailure save_failed("snippet_update_failed",
                                   "Zuv could not save that snippet. Check the trigger and expansion and try again.");
  struct Case {
    const char* action;
    json payload;
    CommandFailure expected;
  };
  const std::vector<Case> cases = {
      {"snippet.add", {{"trigger", "x"}}, fixtures::value_required_failure("expansion")},
      {"snippet.add", {{"expansion", "x"}}, fixtures::value_required_failure("trigger")},
      {"snippet.add", {{"trigger", "SIG"}, {"expansion", "taken trigger"}}, save_failed},
      {"snippet.add", {{"trigger", "  "}, {"expansion", "x"}}, save_failed},
      // An unknown snippet is reported before the missing trigger.
      {"snippet.update", {{"id", "nope"}}, failure("item_not_found", "Zuv could not find that snippet.")},
      {"snippet.update", {{"id", id}, {"expansion", "x"}}, fixtures::value_required_failure("trigger")},
      {"snippet.update", {{"id", id}, {"trigger", "sig"}, {"expansion", ""}}, save_failed},
      {"snippet.remove", json::object(), fixtures::value_required_failure("id")},
      {"snippet.remove", {{"id", "   "}}, failure("snippet_update_failed", "Zuv could not delete that snippet.")},
  };
  const json before = snapshot();
  for (const Case& c : cases) {
    auto result = run(c.action, c.payload);
    ASSERT_FALSE(result) << c.action << " " << c.payload;
    EXPECT_EQ(result.error(), c.expected) << c.action << " " << c.payload;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(snippets().state().active().size(), 1u);

  // An unreadable store.
  std::ofstream(account_dir() / "snippets.state", std::ios::trunc) << "garbage";
  EXPECT_EQ(run("snippet.add", {{"trigger", "a"}, {"expansion", "b"}}).error(),
            failure("snippet_state_unavailable", "Zuv could not open your protected snippets."));
  // Without a data directory.
  lock()->app_data_dir.reset();
  EXPECT_EQ(run("snippet.remove", {{"id", id}}).error(),
            failure("runtime_storage_unavailable", "Zuv cannot access its protected runtime storage."));
}

TEST_F(PersonalListsTest, QuarantinedSnippetChangeIsSavedButNotShown) {
  put("/privacyLocalReady", false);
  put("/settings/encryptedSync", true);
  ASSERT_TRUE(run("snippet.add", {{"trigger", "sig"}, {"expansion", "Best"}}));
  EXPECT_EQ(at("/snippets"), json::array());
  EXPECT_EQ(snippets().state().active().size(), 1u);
  EXPECT_TRUE(lock()->secure.sync_dirty);
}

TEST_F(PersonalListsTest, SnippetChangeStaysInTheStoreWhenTheProtectedSaveFails) {
  block_protected_saves();
  auto result = run("snippet.add", {{"trigger", "sig"}, {"expansion", "Best"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "protected_state_save_failed");
  EXPECT_EQ(snippets().state().active().size(), 1u);
  EXPECT_EQ(at("/snippets").size(), 1u);
}

// ----- quarantine and the protected state ----------------------------------------------------

// Quarantine blanks the lists; a later save used to copy the blank lists over the saved
// vocabulary rows and pronunciations, which exist nowhere else.
TEST_F(PersonalListsTest, SavesDuringQuarantineKeepTheSavedLists) {
  ASSERT_TRUE(run("vocabulary.add", {{"word", "Zuvvy"}, {"pronunciation", "zoo vee"}}));
  const std::optional<json> saved_vocabulary = lock()->secure.vocabulary;
  ASSERT_TRUE(saved_vocabulary && saved_vocabulary->size() == 1u);
  put("/corrections", json::array({{{"id", "learning-1"}, {"original", "teh"}}}));
  put("/learned", json::array({{{"id", "learning-2"}, {"title", "Ann"}}}));
  ASSERT_TRUE(persist_snapshot(*lock(), false));
  const std::optional<json> saved_corrections = lock()->secure.corrections;
  const std::optional<json> saved_learned = lock()->secure.learned;

  quarantine_display(*lock(), CommandFailure("privacy_failed", "The privacy journal could not be read."));
  ASSERT_TRUE(reconcile_learning_display(*lock()));
  // A settings change saves the protected state through the local frame.
  ASSERT_TRUE(run("settings.set_boolean", {{"key", "useNearbyText"}, {"enabled", false}}));
  EXPECT_EQ(at("/vocabulary"), json::array());
  EXPECT_EQ(lock()->secure.vocabulary, saved_vocabulary);
  EXPECT_EQ(lock()->secure.corrections, saved_corrections);
  EXPECT_EQ(lock()->secure.learned, saved_learned);
  EXPECT_EQ((*lock()->secure.vocabulary)[0]["pronunciation"], "zoo vee");

  // Once the lists are back, saves copy them again.
  put("/privacyLocalReady", true);
  put("/vocabulary", json::array());
  ASSERT_TRUE(persist_snapshot(*lock(), false));
  EXPECT_EQ(lock()->secure.vocabulary, json::array());
}

// The dispatcher sends the personal-list and snippet actions through the local frame.
TEST_F(PersonalListsTest, TheDispatcherRunsTheActions) {
  const auto dispatch = [&](std::string action, const json& extra) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), with(binding_, extra)));
  };
  ASSERT_TRUE(dispatch("vocabulary.add", {{"word", "Zuvvy"}}));
  ASSERT_TRUE(dispatch("snippet.add", {{"trigger", "sig"}, {"expansion", "Best"}}));
  EXPECT_EQ(stored_words(), std::set<std::string>{"Zuvvy"});
  EXPECT_EQ(at("/snippets").size(), 1u);
  EXPECT_EQ(snippets().state().active().size(), 1u);
  auto missing = dispatch("snippet.update", {{"id", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), failure("item_not_found", "Zuv could not find that snippet."));
}

}  // namespace
}  // namespace zuv::app
