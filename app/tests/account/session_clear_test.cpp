// The local sign-out reset and the session clearing built on it, on a headless application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/sync/runtime_personalisation.hpp"
#include "zuv/app/sync/sync_error_state.hpp"
#include "zuv/app/dictation/dictation_start.hpp"

namespace zuv::app {
namespace {

using fixtures::AppFixture;

class SessionClear : public AppFixture {
 protected:
  // A signed-in state with every target of the reset holding a signed-in value.
  void plant_signed_in_state() {
    auto inner = lock();
    inner->secure = fixtures::valid_state();
    inner->secure.account_analytics_state = {.account_id = "acct-1", .consent = std::nullopt, .message = "pending"};
    inner->recovery_running = {.running = true, .request_id = "restore-1"};
    inner->mfa_request_counter = 7;
    inner->model_job = AsyncTaskHandle{};
    inner->model_progress = std::make_shared<ModelJob>();
    inner->model_download = model_download::Downloading{};
    const AuthTicket reset = inner->password_reset.flows.begin("reset-1", "ada@example.com");
    inner->password_reset.verified(reset, SecretString("grant"));
    inner->reset_link_token = SecretString("link-token");
    const AuthTicket flow = inner->auth_flows.begin("flow-1", "ada@example.com");
    inner->auth_flows.committed(flow);
    inner->transient_dictation_marker = 3;
    auto& s = inner->snapshot;
    set_value(s, "/settings/analytics", true);
    set_value(s, "/security", {{"mfaEnabled", true}});
    set_value(s, "/modelSetup", {{"state", "downloading"}, {"progress", 40}});
    set_value(s, "/recoveryText", "words of the old session");
    set_value(s, "/account", {{"authenticated", true}, {"email", "ada@example.com"}, {"emailVerified", true},
                              {"mfaEnabled", true}, {"displayName", "Ada"}});
    set_value(s, "/onboarding/complete", true);
    set_value(s, "/onboarding/step", "recovery_kit");
    set_value(s, "/onboarding/notice", "hello");
    set_value(s, "/devices", nlohmann::json::array({{{"id", "device_1"}}}));
    set_value(s, "/currentDeviceKeyStatus", "active");
    set_value(s, "/capabilities/deviceKeyBound", true);
    set_value(s, "/syncLocalError", "local");
    set_value(s, "/syncCloudError", "cloud");
    sync_error_state::project(s);
    set_value(s, "/contextGraphError", "broken");
    set_value(s, "/privacyDeletion", {{"state", "complete"}});
    set_value(s, "/privacyLocalReady", true);
    for (const char* list : {"/transcripts", "/vocabulary", "/corrections", "/learned", "/contextGraph",
                             "/applications", "/snippets"}) {
      set_value(s, list, nlohmann::json::array({"item"}));
    }
  }
};

TEST_F(SessionClear, ResetsEveryAccountBoundValueAndKeepsTheDevice) {
  plant_signed_in_state();
  const SecureState before = lock()->secure;
  const std::uint64_t wake_generation = lock()->wake.generation();
  const std::uint64_t flow_counter = lock()->auth_flows.counter;
  const std::uint64_t reset_counter = lock()->password_reset.flows.counter;
  const auto task = *lock()->model_job;
  const std::shared_ptr<ModelJob> job = lock()->model_progress;
  const LearningTicket dictation = lock()->session_scope.ticket_if_enabled("acct-1", true);

  stage_local_session_clear(*lock());

  auto inner = lock();
  const SecureState& after = inner->secure;
  const nlohmann::json& s = inner->snapshot;
  EXPECT_EQ(after.account_analytics_state, account_analytics::State{});
  EXPECT_NE(after.telemetry_installation_id, before.telemetry_installation_id);
  EXPECT_EQ(s["settings"]["analytics"], false);
  EXPECT_EQ((*after.settings)["analytics"], false);
  EXPECT_EQ((*after.settings)["languageIds"], (*before.settings)["languageIds"]);
  EXPECT_FALSE(inner->recovery_running.running);
  EXPECT_FALSE(inner->recovery_running.request_id.has_value());
  EXPECT_EQ(inner->mfa_request_counter, 8u);
  EXPECT_EQ(s["security"], nlohmann::json::object());
  EXPECT_TRUE(task.cancelled->load());
  // The job itself is cancelled, so its blocking steps stop without the state lock.
  EXPECT_TRUE(job->cancelled.load());
  EXPECT_TRUE(std::holds_alternative<model_download::Idle>(inner->model_download));
  EXPECT_FALSE(inner->model_job.has_value());
  EXPECT_EQ(inner->model_progress, nullptr);
  EXPECT_EQ(s["modelSetup"], nlohmann::json({{"state", "idle"}}));
  EXPECT_EQ(inner->transient_dictation_marker, 0u);
  EXPECT_TRUE(s["recoveryText"].is_null());
  EXPECT_FALSE(dictation.is_active());
  EXPECT_FALSE(inner->password_reset.flows.active.has_value());
  EXPECT_FALSE(inner->password_reset.reset_token.has_value());
  EXPECT_EQ(inner->password_reset.flows.counter, reset_counter + 1);
  EXPECT_EQ(inner->password_reset.reset_generation, 1u);
  EXPECT_FALSE(inner->reset_link_token.has_value());
  EXPECT_FALSE(inner->auth_flows.active.has_value());
  EXPECT_EQ(inner->auth_flows.counter, flow_counter + 1);
  EXPECT_GT(inner->wake.generation(), wake_generation);
  EXPECT_FALSE(after.session.has_value());
  EXPECT_NE(after.session_generation, before.session_generation);
  EXPECT_EQ(after.session_generation.size(), 36u);
  EXPECT_EQ(s["account"], nlohmann::json({{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}}));
  EXPECT_EQ(s["onboarding"]["complete"], false);
  EXPECT_EQ(s["onboarding"]["step"], "welcome");
  EXPECT_TRUE(s["onboarding"]["notice"].is_null());
  EXPECT_EQ(s["devices"], nlohmann::json::array());
  EXPECT_TRUE(s["currentDeviceKeyStatus"].is_null());
  EXPECT_EQ(s["capabilities"]["deviceKeyBound"], false);
  for (const char* key : {"syncError", "syncErrorScope", "syncLocalError", "syncPrivacyError", "syncCloudError",
                          "contextGraphError", "privacyDeletion", "privacyLocalReady"}) {
    EXPECT_TRUE(s[key].is_null()) << key;
  }
  EXPECT_EQ(s["syncStatus"], "local_only");
  for (const char* key : {"transcripts", "vocabulary", "corrections", "learned", "contextGraph", "applications",
                          "snippets"}) {
    EXPECT_EQ(s[key], nlohmann::json::array()) << key;
  }

  // What belongs to the installation, and the protected copies, stay.
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_EQ(after.device_credential, before.device_credential);
  EXPECT_EQ(after.device_secrets, before.device_secrets);
  EXPECT_EQ(after.device_account_id, before.device_account_id);
  EXPECT_EQ(after.sync_key, before.sync_key);
  EXPECT_EQ(after.transcripts, before.transcripts);
  EXPECT_EQ(after.vocabulary, before.vocabulary);
  EXPECT_EQ(after.corrections, before.corrections);
  EXPECT_EQ(after.learned, before.learned);
  EXPECT_EQ(after.applications, before.applications);
  EXPECT_EQ(after.onboarding_email, before.onboarding_email);
  EXPECT_EQ(after.onboarding_step, before.onboarding_step);
  // Nothing was saved.
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSecureStateFileName));
}

TEST_F(SessionClear, ClearsOnlyTheSessionItWasGiven) {
  sign_in();
  const SecretString current(token());
  auto control = lock()->dictation.begin();
  ASSERT_TRUE(control);
  const nlohmann::json before = snapshot();
  const std::string generation = lock()->secure.session_generation;

  auto stale = clear_session_if_current(*state_, SecretString("another-token"), "Your Zuv session expired. Sign in again.");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), fixtures::kAuthCancelled);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(lock()->secure.session_generation, generation);
  EXPECT_FALSE((*control)->cancelled.load());

  ASSERT_TRUE(clear_session_if_current(*state_, current, "Your Zuv session expired. Sign in again."));
  EXPECT_TRUE((*control)->cancelled.load());
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/complete"), false);
  EXPECT_EQ(at("/onboarding/notice"), "Your Zuv session expired. Sign in again.");
  auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
  ASSERT_FALSE(reopened.error.has_value()) << *reopened.error;
  EXPECT_FALSE(reopened.state.session.has_value());
  EXPECT_EQ(reopened.state.onboarding_step, "sign_in");

  // Once cleared, the same token is stale.
  auto again = clear_session_if_current(*state_, current, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fixtures::kAuthCancelled);
}

TEST_F(SessionClear, WithoutANoticeTheStepIsWelcomeAndAFailedSaveStillCancels) {
  sign_in();
  const SecretString current(token());
  auto control = lock()->dictation.begin();
  ASSERT_TRUE(control);
  put("/onboarding/step", "sign_in");
  put("/onboarding/notice", "old notice");
  break_saves();

  auto result = clear_session_if_current(*state_, current, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_EQ(at("/onboarding/step"), "welcome");
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
  EXPECT_TRUE((*control)->cancelled.load());
}

TEST_F(SessionClear, PoisonedStateChangesNothing) {
  sign_in();
  const SecretString current(token());
  poison();
  auto result = clear_session_if_current(*state_, current, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kStateUnavailable);
}

// ----- removal of a deleted account's files ------------------------------------------------------

class AccountFiles : public ::testing::Test {
 protected:
  AccountFiles() : data_(std::filesystem::temp_directory_path() / ("zuv-account-files-" + new_session_generation())) {
    std::filesystem::create_directories(data_);
  }
  ~AccountFiles() override { std::filesystem::remove_all(data_); }

  static void write(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  std::filesystem::path data_;
};

TEST_F(AccountFiles, DeletedAccountLeavesNothingAndOthersStay) {
  const auto gone = account_runtime_dir(data_, "acct-1");
  const auto kept = account_runtime_dir(data_, "acct-2");
  const auto outside = data_ / "outside" / "keep.txt";
  for (const char* name : {"personalization.state", "context-graph.state", "context-graph.state.auto-learning",
                           "context-graph.state.bak", "snippets.state.new", "recent-context.state",
                           "privacy-journal.state", "privacy-journal.state.bak", "context-graph.state.lock",
                           "nested/other.bin"}) {
    write(gone / name);
    write(kept / name);
  }
  write(outside);
  std::filesystem::create_directory_symlink(outside.parent_path(), gone / "link-out");

  EXPECT_FALSE(delete_account_stores_failed(data_, "acct-1"));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(kept / "personalization.state"));
  EXPECT_TRUE(std::filesystem::exists(kept / "privacy-journal.state"));
  EXPECT_TRUE(std::filesystem::exists(kept / "nested/other.bin"));

  // Without the directory or the account, nothing is touched.
  EXPECT_FALSE(delete_account_stores_failed(std::nullopt, "acct-2"));
  EXPECT_FALSE(delete_account_stores_failed(data_, std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(kept / "personalization.state"));
}

TEST_F(AccountFiles, StoreRemovalStopsAtTheFirstFailure) {
  const auto dir = account_runtime_dir(data_, "acct-1");
  write(dir / "personalization.state");
  write(dir / "context-graph.state" / "blocker");  // a directory with content cannot be removed as a file
  for (const char* name : {"context-graph.state.auto-learning", "snippets.state", "recent-context.state",
                           "privacy-journal.state"}) {
    write(dir / name);
  }
  EXPECT_FALSE(delete_runtime_personalisation(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "personalization.state"));
  for (const char* name : {"context-graph.state.auto-learning", "snippets.state", "recent-context.state",
                           "privacy-journal.state"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  // The account deletion still clears the directory, and reports the failure.
  EXPECT_TRUE(delete_account_stores_failed(data_, "acct-1"));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(AccountFiles, OnlyTheStoreFilesGoWhenTheyAreAlone) {
  const auto dir = account_runtime_dir(data_, "acct-1");
  write(dir / "snippets.state");
  write(dir / "snippets.state.bak");
  write(dir / "privacy-journal.state");
  ASSERT_TRUE(delete_runtime_personalisation(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "snippets.state"));
  EXPECT_FALSE(std::filesystem::exists(dir / "snippets.state.bak"));
  EXPECT_TRUE(std::filesystem::exists(dir / "privacy-journal.state"));
}

// ----- the sync error fields ------------------------------------------------------------------

TEST(SyncErrorState, RecordsProjectByPriorityAndClearAccountEmptiesAll) {
  nlohmann::json s = nlohmann::json::object();
  s["syncStatus"] = "synced";
  sync_error_state::record_cloud(s, "cloud failed");
  EXPECT_EQ(s["syncError"], "cloud failed");
  EXPECT_EQ(s["syncErrorScope"], "cloud");
  EXPECT_EQ(s["syncStatus"], "needs_attention");
  sync_error_state::record_privacy(s, "privacy failed");
  EXPECT_EQ(s["syncError"], "privacy failed");
  EXPECT_EQ(s["syncErrorScope"], "privacy");
  // A local error outranks both; a slot holding a number counts as empty.
  s["syncLocalError"] = 5;
  sync_error_state::project(s);
  EXPECT_EQ(s["syncErrorScope"], "privacy");
  s["syncLocalError"] = "local failed";
  sync_error_state::record_cloud(s, "cloud again");
  EXPECT_EQ(s["syncError"], "local failed");
  EXPECT_EQ(s["syncCloudError"], "cloud again");

  sync_error_state::clear_account(s);
  for (const char* key : {"syncError", "syncErrorScope", "syncLocalError", "syncPrivacyError", "syncCloudError"}) {
    EXPECT_TRUE(s[key].is_null()) << key;
  }
  EXPECT_EQ(s["syncStatus"], "local_only");
  // With nothing set, project without a fallback leaves the status alone.
  s["syncStatus"] = "synced";
  sync_error_state::project(s);
  EXPECT_EQ(s["syncStatus"], "synced");
  sync_error_state::project(s, "local_only");
  EXPECT_EQ(s["syncStatus"], "local_only");
}

TEST(SyncErrorState, VerifiedClearsItsSlotAndReprojectsOnlyWhenSomethingWent) {
  struct Case {
    const char* name;
    nlohmann::json before;
    nlohmann::json after;
  };
  const auto fields = [](nlohmann::json local, nlohmann::json cloud, nlohmann::json error, nlohmann::json scope,
                         const char* status) {
    return nlohmann::json{{"syncLocalError", std::move(local)}, {"syncPrivacyError", nullptr},
                          {"syncCloudError", std::move(cloud)}, {"syncError", std::move(error)},
                          {"syncErrorScope", std::move(scope)}, {"syncStatus", status}};
  };
  const std::vector<Case> cases = {
      {"a cloud error left behind shows next", fields("local failed", "cloud failed", "local failed", "local", "needs_attention"),
       fields(nullptr, "cloud failed", "cloud failed", "cloud", "needs_attention")},
      {"the last error goes, even while syncing", fields("local failed", nullptr, "local failed", "local", "syncing"),
       fields(nullptr, nullptr, nullptr, nullptr, "local_only")},
      {"nothing of this scope: only the slot is written", fields(nullptr, "cloud failed", "cloud failed", "cloud", "synced"),
       fields(nullptr, "cloud failed", "cloud failed", "cloud", "synced")},
      {"a slot that is no text counts as empty", fields(7, nullptr, nullptr, nullptr, "synced"),
       fields(nullptr, nullptr, nullptr, nullptr, "synced")},
      {"a visible error of this scope is cleared though its slot is empty",
       fields(nullptr, nullptr, "stale", "local", "needs_attention"), fields(nullptr, nullptr, nullptr, nullptr, "local_only")},
  };
  for (const Case& c : cases) {
    nlohmann::json s = c.before;
    sync_error_state::verified(s, "local", "syncLocalError");
    EXPECT_EQ(s, c.after) << c.name;
  }
  // record_local takes the slot of the highest priority.
  nlohmann::json s = fields(nullptr, "cloud failed", "cloud failed", "cloud", "needs_attention");
  sync_error_state::record_local(s, "local failed");
  EXPECT_EQ(s, fields("local failed", "cloud failed", "local failed", "local", "needs_attention"));
}

}  // namespace
}  // namespace zuv::app
