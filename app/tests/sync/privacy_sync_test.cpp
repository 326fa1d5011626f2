#include "zuv/app/sync/privacy_sync.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"

namespace zuv::app {
namespace {

class PrivacySyncTest : public ::testing::Test {
 protected:
  PrivacySyncTest() {
    inner_.snapshot = initial_snapshot(false, false);
    inner_.secure = SecureState::create();
  }
  AppStateInner inner_;
};

TEST_F(PrivacySyncTest, MarkingDirtyCountsAndSyncsOnlyWithEncryptedSyncOn) {
  mark_sync_dirty_locked(inner_);
  EXPECT_EQ(inner_.secure.sync_generation, 1u);
  EXPECT_FALSE(inner_.secure.sync_dirty);
  EXPECT_FALSE(inner_.snapshot.contains("syncStatus"));

  inner_.snapshot["settings"]["encryptedSync"] = "true";  // only the boolean counts
  mark_sync_dirty_locked(inner_);
  EXPECT_FALSE(inner_.secure.sync_dirty);

  inner_.snapshot["settings"]["encryptedSync"] = true;
  mark_sync_dirty_locked(inner_);
  EXPECT_EQ(inner_.secure.sync_generation, 3u);
  EXPECT_TRUE(inner_.secure.sync_dirty);
  EXPECT_EQ(inner_.snapshot["syncStatus"], "syncing");

  inner_.secure.sync_generation = std::numeric_limits<std::uint64_t>::max();
  mark_sync_dirty_locked(inner_);
  EXPECT_EQ(inner_.secure.sync_generation, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PrivacySyncTest, QuarantineBlanksThePersonalListsAndEndsTheLearningGeneration) {
  inner_.snapshot["vocabulary"] = nlohmann::json::array({"Zuv"});
  inner_.snapshot["learned"] = nlohmann::json::array({{{"id", "l1"}}});
  inner_.snapshot["syncCloudError"] = "cloud failed";
  const LearningTicket before = inner_.learning_scope.ticket_if_enabled("acct-1", true);
  quarantine_display(inner_, CommandFailure("privacy_journal_invalid", "Zuv could not verify your data."));
  for (const char* key : {"vocabulary", "corrections", "learned", "contextGraph", "snippets"}) {
    EXPECT_EQ(inner_.snapshot[key], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(inner_.snapshot["privacyLocalReady"], false);
  // Kept as the local error, which is shown before the cloud one.
  EXPECT_EQ(inner_.snapshot["syncLocalError"], "Zuv could not verify your data.");
  EXPECT_EQ(inner_.snapshot["syncError"], "Zuv could not verify your data.");
  EXPECT_EQ(inner_.snapshot["syncErrorScope"], "local");
  EXPECT_EQ(inner_.snapshot["syncCloudError"], "cloud failed");
  EXPECT_EQ(inner_.snapshot["syncStatus"], "needs_attention");
  EXPECT_FALSE(before.is_active());
  EXPECT_TRUE(inner_.learning_scope.ticket_if_enabled("acct-1", true).is_active());
}

TEST_F(PrivacySyncTest, LocalDeletionInvalidatesLearningAndShowsThePendingCloudDeletion) {
  const auto before = inner_.learning_scope.current();
  local_deleted(inner_);
  EXPECT_FALSE(before->load());
  EXPECT_TRUE(inner_.learning_scope.current()->load());
  EXPECT_EQ(inner_.snapshot["privacyDeletion"]["state"], "cloud_pending");
  EXPECT_EQ(inner_.snapshot["privacyDeletion"]["message"], std::string(kLocalDeletionPendingMessage));
}

}  // namespace
}  // namespace zuv::app
