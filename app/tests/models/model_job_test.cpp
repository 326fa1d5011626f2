// Job control and failures on a managed application state: the job check, stopping, finishing,
// cancelling, progress (arithmetic and one emit per whole percent), the recorded failure with
// its persistence, and the failure builders.
#include "zuv/app/models/model_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/models/model_setup.hpp"

namespace zuv::app {
namespace {

using fixtures::AppFixture;
using nlohmann::json;

ModelManifest manifest(std::string language = "multilingual") {
  return ModelManifest{.model_id = "whisper-test-q5_0",
                       .version = "3",
                       .engine = "whisper.cpp",
                       .language = std::move(language),
                       .size_bytes = 4096,
                       .sha256 = std::string(64, 'b')};
}

class ModelJobTest : public AppFixture {
 protected:
  // A signed-in state whose current job is `job_`, run by `task_`.
  void start_job() {
    sign_in();
    auto inner = lock();
    inner->model_progress = job_;
    inner->model_job = task_;
  }

  // Makes every selected language ready: an existing model file as the active model (English
  // needs no installed manifest).
  void make_selection_ready() {
    const auto file = dir_ / "model.bin";
    std::ofstream(file) << "model";
    auto inner = lock();
    inner->speech_model_path = file;
    refresh_derived_state(*inner);
  }

  std::size_t emitted() const {
    std::size_t n = 0;
    for (const auto& event : shell_.events()) n += event.event == "zuv://snapshot" ? 1 : 0;
    return n;
  }

  std::shared_ptr<ModelJob> job_ = std::make_shared<ModelJob>();
  AsyncTaskHandle task_;
};

TEST(ModelProgressPercentTest, WholePercentRoundedDownCappedAndSaturating) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t received, total;
    std::uint8_t percent;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 0},
           {500, 0, 0},  // no total: nothing to divide by
           {0, 200, 0},
           {1, 200, 0},
           {2, 200, 1},
           {199, 200, 99},
           {200, 200, 100},
           {201, 200, 100},  // more than announced never shows more than 100
           {max, 1, 100},
           // received × 100 saturates at the maximum instead of wrapping (which would give 49).
           {max, max / 50, 50},
       }) {
    EXPECT_EQ(model_progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST_F(ModelJobTest, TheJobCheckWantsTheCurrentUncancelledJobAndTheSameSession) {
  start_job();
  const SecretString same(token());
  EXPECT_TRUE(require_model_job(*lock(), job_, same));

  const CommandFailure paused(kModelSetupCancelledCode, kModelSetupCancelledMessage);
  const CommandFailure auth(kAuthCancelledCode, kAuthCancelledMessage);
  // Another record with the same contents is still another job.
  EXPECT_EQ(require_model_job(*lock(), std::make_shared<ModelJob>(), same).error(), paused);
  EXPECT_EQ(require_model_job(*lock(), nullptr, same).error(), paused);
  // A token that is a prefix of the session's, or longer, is another session.
  const std::string t = token();
  EXPECT_EQ(require_model_job(*lock(), job_, SecretString(t.substr(0, t.size() - 1))).error(), auth);
  EXPECT_EQ(require_model_job(*lock(), job_, SecretString(t + "x")).error(), auth);
  lock()->secure.session.reset();
  EXPECT_EQ(require_model_job(*lock(), job_, same).error(), auth);
  // Cancelled comes first, whatever the session.
  job_->cancelled = true;
  EXPECT_EQ(require_model_job(*lock(), job_, same).error(), paused);
}

TEST_F(ModelJobTest, StoppingCancelsTheJobAbortsItsTaskAndShowsIdleWithoutEmitting) {
  start_job();
  lock()->model_download = model_download::Downloading{manifest(), 40};
  put("/modelSetup", {{"state", "downloading"}, {"progress", 40}});
  stop_model_job(*lock());
  EXPECT_TRUE(job_->cancelled.load());
  EXPECT_TRUE(task_.cancelled->load());
  auto inner = lock();
  EXPECT_EQ(inner->model_progress, nullptr);
  EXPECT_FALSE(inner->model_job.has_value());
  EXPECT_TRUE(std::holds_alternative<model_download::Idle>(inner->model_download));
  EXPECT_EQ(inner->snapshot["modelSetup"], json({{"state", "idle"}}));
  EXPECT_EQ(emitted(), 0u);
}

TEST_F(ModelJobTest, ProgressIsWrittenAndEmittedOncePerWholePercent) {
  start_job();
  lock()->model_download = model_download::Downloading{manifest(), 0};
  put("/modelSetup", {{"state", "downloading"}, {"modelId", "whisper-test-q5_0"}, {"progress", 0},
                      {"downloadedBytes", 0}, {"totalBytes", 200}});

  update_model_progress(shell_, job_, 1, 200);  // still 0 %
  EXPECT_EQ(emitted(), 0u);
  EXPECT_EQ(at("/modelSetup/downloadedBytes"), 0);

  update_model_progress(shell_, job_, 2, 200);
  EXPECT_EQ(emitted(), 1u);
  EXPECT_EQ(at("/modelSetup"), json({{"state", "downloading"}, {"modelId", "whisper-test-q5_0"}, {"progress", 1},
                                     {"downloadedBytes", 2}, {"totalBytes", 200}}));
  EXPECT_EQ(std::get<model_download::Downloading>(lock()->model_download).percent, 1);

  update_model_progress(shell_, job_, 3, 200);  // 1 % again
  EXPECT_EQ(emitted(), 1u);
  update_model_progress(shell_, job_, 200, 200);
  EXPECT_EQ(emitted(), 2u);
  EXPECT_EQ(at("/modelSetup/progress"), 100);
  // The emitted snapshot carries the new value.
  EXPECT_NE(shell_.events().back().payload.find("\"progress\":100"), std::string::npos);
}

TEST_F(ModelJobTest, ProgressOfAStaleOrCancelledJobChangesNothing) {
  start_job();
  put("/modelSetup", {{"state", "downloading"}, {"progress", 0}});
  const json before = snapshot();

  update_model_progress(shell_, std::make_shared<ModelJob>(), 100, 200);
  job_->cancelled = true;
  update_model_progress(shell_, job_, 100, 200);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(emitted(), 0u);

  poison();
  update_model_progress(shell_, job_, 100, 200);  // a poisoned lock: nothing, no crash
  EXPECT_EQ(emitted(), 0u);
}

TEST_F(ModelJobTest, AFailureKeepsTheSetUpKeysAddsItsOwnAndIsSaved) {
  lock()->model_download = model_download::Downloading{manifest(), 12};
  put("/modelSetup", {{"state", "downloading"}, {"modelId", "whisper-test-q5_0"}, {"progress", 12},
                      {"cacheState", "missing"}});
  set_model_setup_failure(*lock(), CommandFailure("model_download_timeout", "It stopped."));

  const json failed = {{"state", "failed"}, {"modelId", "whisper-test-q5_0"}, {"progress", 12},
                       {"cacheState", "missing"}, {"error", "It stopped."}, {"errorCode", "model_download_timeout"}};
  EXPECT_EQ(at("/modelSetup"), failed);
  EXPECT_EQ(at("/settings/modelSetupFailure"), failed);
  auto inner = lock();
  EXPECT_EQ((*inner->secure.settings)["modelSetupFailure"], failed);
  EXPECT_EQ(std::get<model_download::Failed>(inner->model_download).manifest, manifest());
  EXPECT_EQ(inner->snapshot["online"], true);
}

TEST_F(ModelJobTest, OnlyANetworkFailureTurnsTheAppOffline) {
  for (const auto& [code, online] : std::vector<std::pair<std::string, bool>>{
           {"network_unavailable", false}, {"model_download_failed", true}, {"cloud_unavailable", true}}) {
    put("/online", true);
    set_model_setup_failure(*lock(), CommandFailure(code, "Message."));
    EXPECT_EQ(at("/online"), online) << code;
  }
}

TEST_F(ModelJobTest, AFailureBeforeAnyManifestLeavesTheDownloadIdleAndANonObjectSetUpIsReplaced) {
  put("/modelSetup", "garbage");
  set_model_setup_failure(*lock(), CommandFailure("not_authenticated", "Sign in to Zuv first."));
  EXPECT_TRUE(std::holds_alternative<model_download::Idle>(lock()->model_download));
  EXPECT_EQ(at("/modelSetup"),
            json({{"state", "failed"}, {"error", "Sign in to Zuv first."}, {"errorCode", "not_authenticated"}}));
}

TEST_F(ModelJobTest, AFailedSaveAddsPersistenceErrorAndJoinsTheMessagesOnlyWhenTheCodesDiffer) {
  break_saves();
  const std::string save_message(fixtures::kProtectedStateUnavailable.message);
  set_model_setup_failure(*lock(), CommandFailure("model_download_failed", "Download failed."));
  EXPECT_EQ(at("/modelSetup/persistenceError"), save_message);
  EXPECT_EQ(at("/modelSetup/error"), "Download failed. " + save_message);
  // What is kept for the next start has neither the joined text nor the persistence error.
  EXPECT_EQ(at("/settings/modelSetupFailure"),
            json({{"state", "failed"}, {"error", "Download failed."}, {"errorCode", "model_download_failed"}}));

  put("/modelSetup", json::object());
  set_model_setup_failure(*lock(), fixtures::kProtectedStateUnavailable);
  EXPECT_EQ(at("/modelSetup/error"), save_message);
  EXPECT_EQ(at("/modelSetup/persistenceError"), save_message);
}

TEST_F(ModelJobTest, FinishingAppliesOnlyTheCurrentJobsResult) {
  start_job();
  put("/modelSetup", {{"state", "downloading"}, {"progress", 3}});
  const json kept_failure = at("/settings/modelSetupFailure");

  // A stale job's failure is dropped.
  finish_model_job(*lock(), std::make_shared<ModelJob>(), std::unexpected(CommandFailure("x", "X.")));
  EXPECT_EQ(at("/modelSetup/state"), "downloading");
  EXPECT_EQ(lock()->model_progress, job_);

  // A cancelled job's failure is dropped too, and the job is left for whoever stops it.
  job_->cancelled = true;
  finish_model_job(*lock(), job_, std::unexpected(CommandFailure("x", "X.")));
  EXPECT_EQ(at("/modelSetup/state"), "downloading");
  EXPECT_EQ(at("/settings/modelSetupFailure"), kept_failure);

  job_->cancelled = false;
  finish_model_job(*lock(), job_, std::unexpected(CommandFailure("model_download_failed", "Download failed.")));
  auto inner = lock();
  EXPECT_EQ(inner->model_progress, nullptr);
  EXPECT_FALSE(inner->model_job.has_value());
  EXPECT_FALSE(task_.cancelled->load());  // the finishing task is not aborted
  EXPECT_EQ(inner->snapshot["modelSetup"]["state"], "failed");
  EXPECT_EQ(inner->snapshot["modelSetup"]["errorCode"], "model_download_failed");
}

TEST_F(ModelJobTest, ARecordedFailureSurvivesTheDerivedRefreshOnceNoJobRuns) {
  start_job();
  finish_model_job(*lock(), job_, std::unexpected(CommandFailure("model_download_failed", "Download failed.")));
  // As after a restart: the failure comes back from the settings.
  put("/modelSetup", {{"state", "idle"}});
  refresh_derived_state(*lock());
  EXPECT_EQ(at("/modelSetup/errorCode"), "model_download_failed");
}

TEST_F(ModelJobTest, CancellingPausesUnlessEverySelectedLanguageIsReady) {
  start_job();
  put("/settings/modelSetupFailure", {{"state", "failed"}});
  ASSERT_TRUE(cancel_model_setup(*state_));
  EXPECT_TRUE(job_->cancelled.load());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "paused"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), true);
  EXPECT_EQ(at("/settings/modelSetupFailure"), nullptr);
  EXPECT_EQ((*lock()->secure.settings)["modelSetupPaused"], true);  // saved

  make_selection_ready();
  ASSERT_TRUE(cancel_model_setup(*state_));
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), false);
}

TEST_F(ModelJobTest, CancellingAnswersTheSaveAndAPoisonedLock) {
  break_saves();
  auto unsaved = cancel_model_setup(*state_);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), fixtures::kProtectedStateUnavailable);
  poison();
  auto poisoned = cancel_model_setup(*state_);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), fixtures::kStateUnavailable);
}

TEST_F(ModelJobTest, TheCancelActionReachesTheJobThroughTheDispatcher) {
  start_job();
  auto result = execute_command_inner(*state_, shell_, fixtures::command("model.cancel"));
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_TRUE(job_->cancelled.load());
  EXPECT_TRUE(task_.cancelled->load());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "paused"}}));
}

TEST(ModelFailureBuildersTest, StorageRefusalsBecomeTheirSentences) {
  const std::string access(kModelStorageAccessMessage);
  struct Case {
    std::string_view code;
    std::uint64_t size;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {model_setup::kModelInsufficientStorageCode, 574'041'195,
            "Zuv needs at least 1216 MB of free storage to prepare these languages. Free some space or check your "
            "storage quota, then retry."},
           // 2 × 1 + 64 MiB = 67108866 bytes: rounded up, never down.
           {model_setup::kModelInsufficientStorageCode, 1,
            "Zuv needs at least 68 MB of free storage to prepare these languages. Free some space or check your "
            "storage quota, then retry."},
           // Past the arithmetic the largest 64-bit count is asked for.
           {model_setup::kModelInsufficientStorageCode, std::numeric_limits<std::uint64_t>::max(),
            "Zuv needs at least 18446744073710 MB of free storage to prepare these languages. Free some space or "
            "check your storage quota, then retry."},
           {model_setup::kInvalidModelReleaseCode, 0, "Zuv Cloud returned an invalid speech-model size."},
           {model_setup::kModelStorageUnavailableCode, 4096, access},
       }) {
    const CommandFailure failure = model_storage_failure_for_size(c.code, c.size);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message) << c.code << " " << c.size;
  }
}

TEST(ModelFailureBuildersTest, NoReleaseIsExplainedByWhatIsOnDisk) {
  using model_recovery::RecoveryStatus;
  EXPECT_EQ(unavailable_model_release(RecoveryStatus::Corrupt),
            CommandFailure(kModelCacheInvalidCode, kModelCacheInvalidMessage));
  EXPECT_EQ(unavailable_model_release(RecoveryStatus::Incompatible),
            CommandFailure(kModelProfileIncompatibleCode, kModelProfileIncompatibleMessage));
  for (const RecoveryStatus status : {RecoveryStatus::Missing, RecoveryStatus::Ready}) {
    EXPECT_EQ(unavailable_model_release(status),
              CommandFailure(kModelReleaseUnavailableCode, kModelReleaseUnavailableMessage));
  }
}

TEST_F(ModelJobTest, TheManifestMustCoverEverySelectedLanguage) {
  const CommandFailure mismatch(kModelLanguageMismatchCode, kModelLanguageMismatchMessage);
  put("/settings/languageIds", {"en-IN", "hi-IN"});
  EXPECT_TRUE(validate_model_languages(snapshot(), manifest("multilingual")));
  // The first is covered, the second not.
  EXPECT_EQ(validate_model_languages(snapshot(), manifest("en")).error(), mismatch);
  EXPECT_EQ(validate_model_languages(snapshot(), manifest("english")).error(), mismatch);

  // Without the array, the single identifier counts.
  put("/settings/languageIds", nullptr);
  put("/settings/languageId", "en-IN");
  EXPECT_TRUE(validate_model_languages(snapshot(), manifest("en")));

  // A selection the catalog refuses is unavailable, with the catalog's sentence.
  put("/settings/languageIds", {"en-IN", "en-IN"});
  EXPECT_EQ(validate_model_languages(snapshot(), manifest()).error(),
            CommandFailure("language_unavailable", "Choose each language only once."));
  put("/settings/languageIds", {"hi-en"});  // Hinglish is disabled without a transliteration model
  EXPECT_EQ(validate_model_languages(snapshot(), manifest()).error(),
            CommandFailure("language_unavailable", "That language is currently unavailable."));
}

}  // namespace
}  // namespace zuv::app
