#include "zuv/app/learning/runtime_learning.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "command_fixtures.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/personalization/personalization_manager.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::FixedKeyStore;
using nlohmann::json;

const CorrectionLearning kSpelling{CorrectionLearning::Spelling{"teh", "the"}};

class RuntimeLearningTest : public fixtures::AppFixture {
 protected:
  RuntimeLearningTest() {
    sign_in();
    put("/account/authenticated", true);
    lock()->app_data_dir = dir_;
  }

  LearningTicket learning_ticket() { return lock()->learning_scope.ticket_if_enabled("acct-1", true); }

  RuntimeLearningOutcome commit(const LearningTicket& ticket, const CorrectionLearning& learning = kSpelling) {
    auto inner = lock();
    return commit_runtime_learning(*inner, ticket, learning, keys_);
  }

  // The learned records in the account's file (none when there is no file).
  std::size_t stored_records() {
    auto manager = personalization::PersonalizationManager<StateKeyStore>::open(
        account_runtime_dir(dir_, "acct-1") / kPersonalizationStateFile, keys_);
    EXPECT_TRUE(manager.has_value());
    return manager ? manager->state().learning.records().size() : 0;
  }

  StateKeyStore keys_{FixedKeyStore{}};
};

TEST_F(RuntimeLearningTest, LearnedCorrectionRebuildsRowsAndMarksSyncOnlyWithEncryptedSync) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted sync" : "no sync");
    put("/settings/encryptedSync", encrypted);
    put("/syncStatus", "idle");
    put("/corrections", json::array());
    const std::uint64_t generation = lock()->secure.sync_generation;
    lock()->secure.sync_dirty = false;
    const json startup_error = at("/startupError");

    const RuntimeLearningOutcome outcome = commit(learning_ticket());
    EXPECT_TRUE(outcome.learned);
    EXPECT_TRUE(outcome.emit);
    EXPECT_EQ(outcome.sync, encrypted);
    EXPECT_EQ(at("/syncStatus"), encrypted ? "syncing" : "idle");
    EXPECT_EQ(lock()->secure.sync_dirty, encrypted);
    EXPECT_EQ(lock()->secure.sync_generation, generation + (encrypted ? 1 : 0));

    const json corrections = at("/corrections");
    ASSERT_EQ(corrections.size(), 1u) << corrections.dump();
    EXPECT_EQ(corrections[0]["original"], "teh");
    EXPECT_EQ(corrections[0]["replacement"], "the");
    // The lasting snapshot parts were saved with the new rows.
    EXPECT_EQ(lock()->secure.corrections, corrections);
    EXPECT_EQ(at("/startupError"), startup_error);
  }
  EXPECT_EQ(stored_records(), 1u);
}

TEST_F(RuntimeLearningTest, LearningThatChangesNothingAsksForNothing) {
  put("/settings/encryptedSync", true);
  put("/syncStatus", "idle");
  const json before = snapshot();
  const CorrectionLearning refused{CorrectionLearning::FormattingPreference{"  ", "complete", "com.example.mail"}};
  const RuntimeLearningOutcome outcome = commit(learning_ticket(), refused);
  EXPECT_FALSE(outcome.learned || outcome.emit || outcome.sync);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(lock()->secure.sync_generation, 0u);
}

TEST_F(RuntimeLearningTest, FailedPersistIsShownAsTheStartupError) {
  break_saves();
  const RuntimeLearningOutcome outcome = commit(learning_ticket());
  EXPECT_TRUE(outcome.learned);
  EXPECT_EQ(at("/startupError"), fixtures::kProtectedStateUnavailable.message);
  EXPECT_EQ(stored_records(), 1u);
}

// Nothing of a commit is written once its ticket lapsed or the account it was taken for is no
// longer the one signed in.
TEST_F(RuntimeLearningTest, LapsedTicketOrAnotherAccountWritesNothing) {
  struct Case {
    const char* name;
    std::function<LearningTicket()> setup;
  };
  const std::vector<Case> cases = {
      {"learning cleared since the dictation started",
       [this] {
         LearningTicket ticket = learning_ticket();
         auto inner = lock();
         EXPECT_TRUE(forget_learning(*inner, "learning.clear", std::nullopt, keys_).has_value());
         return ticket;
       }},
      {"learning switched off", [this] {
         put("/settings/learnFromCorrections", false);
         return learning_ticket();
       }},
      {"ticket of another account", [this] {
         return lock()->learning_scope.ticket_if_enabled("acct-2", true);
       }},
      {"account differing in case", [this] {
         return lock()->learning_scope.ticket_if_enabled("ACCT-1", true);
       }},
      {"not authenticated", [this] {
         put("/account/authenticated", false);
         return learning_ticket();
       }},
      {"disabled ticket", [this] {
         return lock()->learning_scope.ticket_if_enabled("acct-1", false);
       }},
      {"transient dictation state reset", [this] {
         LearningTicket ticket = learning_ticket();
         reset_transient_dictation(*lock());
         return ticket;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("/settings/learnFromCorrections", true);
    put("/account/authenticated", true);
    const LearningTicket ticket = c.setup();
    const json before = at("/corrections");
    const RuntimeLearningOutcome outcome = commit(ticket);
    EXPECT_FALSE(outcome.learned || outcome.emit || outcome.sync);
    EXPECT_EQ(at("/corrections"), before);
    EXPECT_EQ(stored_records(), 0u);
  }
}

TEST_F(RuntimeLearningTest, InvalidationReachesClonesOnOtherThreadsAtOnce) {
  const LearningTicket ticket = learning_ticket();
  std::promise<void> cloned;
  std::promise<bool> saw_end;
  std::thread worker([clone = ticket, &cloned, &saw_end] {
    cloned.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clone.is_active() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    saw_end.set_value(!clone.is_active());
  });
  cloned.get_future().wait();
  EXPECT_TRUE(ticket.is_active());
  lock()->learning_scope.invalidate();
  EXPECT_TRUE(saw_end.get_future().get());
  worker.join();
  EXPECT_FALSE(ticket.is_active());
  EXPECT_TRUE(learning_ticket().is_active());
}

TEST_F(RuntimeLearningTest, SessionScopeIsRenewedOnlyByTheSessionReset) {
  const LearningTicket session = lock()->session_scope.ticket_if_enabled("acct-1", true);
  const LearningTicket learning = learning_ticket();
  lock()->learning_scope.invalidate();
  EXPECT_TRUE(session.is_active());
  EXPECT_FALSE(learning.is_active());

  const LearningTicket learning_again = learning_ticket();
  reset_transient_dictation(*lock());
  EXPECT_FALSE(session.is_active());
  EXPECT_FALSE(learning_again.is_active());
  EXPECT_TRUE(lock()->session_scope.ticket_if_enabled("acct-1", true).is_active());
}

TEST(LearningTicketResultTest, CommitAnswersItsResultOnlyWhenItRan) {
  LearningScope scope;
  const LearningTicket ticket = scope.ticket_if_enabled("acct-1", true);
  int runs = 0;
  EXPECT_EQ(ticket.commit_if_current("acct-1", [&] { return ++runs; }), std::optional<int>(1));
  EXPECT_EQ(ticket.commit_if_current("acct-1 ", [&] { return ++runs; }), std::nullopt);
  EXPECT_EQ(ticket.commit_if_current(std::string_view("acct-1\0", 7), [&] { return ++runs; }), std::nullopt);
  scope.invalidate();
  EXPECT_EQ(ticket.commit_if_current("acct-1", [&] { return ++runs; }), std::nullopt);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace zuv::app
