// The speech-model preparation job end to end: the real job task on the asynchronous runtime,
// the real libcurl client against the fake Zuv Cloud serving a generated model file with its real
// SHA-256, a pinned profile naming that file at the server's address, and a signed-in protected
// state saved to a temporary directory. What the interface sees is read from the emitted
// snapshots; what reached the server from its request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fixtures.hpp"
#include "command_fixtures.hpp"
#include "models/model_profile_fixtures.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dictation/wake_listener.hpp"
#include "zuv/app/models/model_preparation.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/shell/runtime.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_model_release.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeCloudFault;

constexpr std::size_t kArtifactSize = 96 * 1024 + 5;
constexpr std::string_view kArtifactRoute = "artifacts/model.bin";

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return check();
}

class ModelPreparation : public fixtures::AppFixture {
 protected:
  ModelPreparation() {
    artifact_ = testing::generated_artifact(kArtifactSize, 11);
    release_ = testing::serve_artifact(cloud_, "model.bin", artifact_);
    const auto pinned = speech_model_profile::pinned_values(artifact_.size(), release_.artifact_sha256,
                                                            release_.artifact_url);
    data_dir_ = dir_ / "data";
    fs::create_directories(data_dir_);
    auto inner = lock();
    inner->app_data_dir = data_dir_;
    inner->pinned_model_dir = data_dir_ / "models" / std::string(speech_model_profile::kProfileName);
    inner->model_profile = speech_model_profile::PinnedProfile{model_fixtures::render_document(pinned), pinned};
    inner->cloud = fixtures::fake_cloud_client(cloud_);
    inner->spawn_task = [this](std::function<void()> task) {
      running_.fetch_add(1);
      shell::spawn([this, task = std::move(task)] {
        task();
        running_.fetch_sub(1);
      });
    };
  }
  ~ModelPreparation() override {
    cloud_.release();
    EXPECT_TRUE(eventually([&] { return running_.load() == 0; }, 60s)) << "a job task outlived its test";
    // The client goes before the server, closing its kept-alive connections.
    lock()->cloud.reset();
  }

  // The model's place in the store, as the pinned release names it.
  fs::path store_file() const {
    return data_dir_ / "models" / std::string(speech_model_profile::kProfileName) / "whisper-large-v3-turbo-q5_0" /
           "1" / "model.bin";
  }
  fs::path staging_dir() const { return data_dir_ / std::string(model_setup::kStagingDirName); }
  std::vector<fs::path> staging_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(staging_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      files.push_back(it->path());
    }
    return files;
  }

  CommandResult<std::optional<CommandEffect>> execute(std::string action, json payload = json::object()) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), std::move(payload)));
  }
  CommandResult<void> ensure() { return ensure_selected_models(*state_, shell_); }
  bool wait_idle() { return eventually([&] { return running_.load() == 0; }); }
  bool wait_state(std::string_view wanted) {
    return eventually([&] { return at("/modelSetup/state") == wanted; });
  }

  // The "/modelSetup" objects of the emitted snapshots, repeats folded.
  std::vector<json> shown_setups() {
    std::vector<json> shown;
    for (const auto& event : shell_.events()) {
      const json payload = json::parse(event.payload);
      const json setup = payload.value("modelSetup", json());
      if (shown.empty() || shown.back() != setup) shown.push_back(setup);
    }
    return shown;
  }
  std::vector<std::string> shown_states() {
    std::vector<std::string> states;
    for (const json& setup : shown_setups()) {
      const std::string word = setup.value("state", "");
      if (states.empty() || states.back() != word) states.push_back(word);
    }
    return states;
  }
  std::size_t artifact_requests() {
    std::size_t count = 0;
    for (const auto& request : cloud_.requests()) count += request.target == "/api/" + std::string(kArtifactRoute);
    return count;
  }
  void put_model_in_store(const std::string& bytes) {
    fs::create_directories(store_file().parent_path());
    std::ofstream(store_file(), std::ios::binary) << bytes;
  }
  // The artifact sent slowly: 64 pieces, 40 ms apart.
  void serve_slowly() {
    cloud_.fault("GET", kArtifactRoute, FakeCloudFault::chunked(artifact_, artifact_.size() / 64 + 1, 40ms));
  }

  testing::FakeCloud cloud_;
  std::string artifact_;
  testing::FakeRelease release_;
  fs::path data_dir_;
  std::atomic<int> running_{0};
};

TEST_F(ModelPreparation, DownloadsVerifiesInstallsAndActivatesThePinnedModel) {
  sign_in();
  // The wake listener waits for a speech model; once the job made one ready, the reconcile that
  // ends the job tries to start it (this test's shell cannot, which shows as the wake error).
  {
    auto inner = lock();
    set_value(inner->snapshot, "/account/authenticated", true);
    set_value(inner->snapshot, "/capabilities/wakePhraseAvailable", true);
    set_value(inner->snapshot, "/settings/wakePhraseEnabled", true);
    inner->native = NativeRuntime::create(inner->snapshot["settings"], inner->permissions);
    inner->wake_model_dir = dir_ / "wake-model";
    refresh_derived_state(*inner);
  }
  ASSERT_EQ(frontend_snapshot(*lock())["wakeListener"]["reason"], "model_unavailable");

  {
    // Held, the model-store lock keeps the job at its first blocking step: what the command
    // itself left shows.
    const std::shared_ptr<std::mutex> store_lock = lock()->job_lock;
    std::lock_guard hold(*store_lock);
    ASSERT_TRUE(ensure());
    EXPECT_EQ(at("/modelSetup"), json({{"state", "checking"}}));
    EXPECT_NE(lock()->model_progress, nullptr);
    EXPECT_TRUE(lock()->model_job.has_value());
  }
  ASSERT_TRUE(wait_idle());

  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(at("/modelVersion"), "whisper-large-v3-turbo-q5_0 \u00B7 1");
  {
    auto inner = lock();
    EXPECT_EQ(inner->speech_model_path, store_file());
    ASSERT_TRUE(inner->secure.beta_installed_model);
    EXPECT_EQ(inner->secure.beta_installed_model->sha256, release_.artifact_sha256);
    EXPECT_EQ(inner->model_progress, nullptr);
    EXPECT_FALSE(inner->model_job.has_value());
    EXPECT_TRUE(std::holds_alternative<model_download::Idle>(inner->model_download));
  }
  std::ifstream installed(store_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), artifact_);
  EXPECT_TRUE(staging_files().empty());
  // The protected state on disk records the model for the next start-up.
  auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
  ASSERT_FALSE(reopened.error) << *reopened.error;
  ASSERT_TRUE(reopened.state.beta_installed_model);
  EXPECT_EQ(reopened.state.beta_installed_model->id, "whisper-large-v3-turbo-q5_0");

  // Checking, downloading with progress, verifying, ready; in that order, each object complete.
  EXPECT_EQ(shown_states(), (std::vector<std::string>{"checking", "downloading", "verifying", "ready"}));
  const std::vector<json> setups = shown_setups();
  const json required = 2 * kArtifactSize + 67'108'864;
  EXPECT_NE(std::find(setups.begin(), setups.end(),
                      json({{"state", "checking"}, {"modelId", "whisper-large-v3-turbo-q5_0"},
                            {"totalBytes", kArtifactSize}, {"requiredBytes", required}})),
            setups.end())
      << json(setups).dump();
  std::vector<std::uint64_t> progress;
  for (const json& setup : setups) {
    if (setup.value("state", "") == "downloading") progress.push_back(setup.at("progress").get<std::uint64_t>());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_NE(std::find(setups.begin(), setups.end(), json({{"state", "checking"}, {"cacheState", "missing"}})),
            setups.end());
  EXPECT_EQ(setups[setups.size() - 2], json({{"state", "verifying"}, {"modelId", "whisper-large-v3-turbo-q5_0"},
                                             {"progress", 100}, {"downloadedBytes", kArtifactSize},
                                             {"totalBytes", kArtifactSize}, {"requiredBytes", required}}));

  // The pinned release is not asked of the cloud: one request, the artifact's.
  EXPECT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(artifact_requests(), 1u);
  // The reconcile after the job found the model ready and tried to start the listener.
  EXPECT_EQ(at("/wakeError"), std::string(kWakeListenerStartFailedMessage));
}

TEST_F(ModelPreparation, TheCloudsReleaseIsUsedWithoutAPinnedProfile) {
  sign_in();
  lock()->model_profile.reset();
  testing::route_release(cloud_, release_);
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(at("/modelVersion"), "whisper-test-q5_0 \u00B7 1");
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/releases/model");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token());
  EXPECT_EQ(requests[1].target, "/api/artifacts/model.bin");
}

TEST_F(ModelPreparation, AModelOnDiskIsActivatedWithoutAnyRequest) {
  sign_in();
  put_model_in_store(artifact_);
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(lock()->speech_model_path, store_file());
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(shown_states(), (std::vector<std::string>{"ready"}));

  // Everything ready and the file present: the next action starts nothing.
  ASSERT_TRUE(ensure());
  EXPECT_EQ(lock()->model_progress, nullptr);
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ModelPreparation, AReleaseAlreadyInTheStoreIsActivatedWithoutStagingOrDownload) {
  sign_in();
  // Without a pinned profile discovery has nothing to look for; the store check finds the
  // cloud's release installed, and a pending copy left by an interrupted install is removed.
  lock()->model_profile.reset();
  testing::route_release(cloud_, release_);
  const fs::path model = data_dir_ / "models" / std::string(speech_model_profile::kProfileName) /
                         "whisper-test-q5_0" / "1" / "model.bin";
  fs::create_directories(model.parent_path());
  std::ofstream(model, std::ios::binary) << artifact_;
  std::ofstream(model.parent_path() / "model.pending", std::ios::binary) << "half a copy";

  ASSERT_TRUE(ensure());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(lock()->speech_model_path, model);
  EXPECT_FALSE(fs::exists(model.parent_path() / "model.pending"));
  EXPECT_FALSE(fs::exists(staging_dir()));
  EXPECT_EQ(artifact_requests(), 0u);
  EXPECT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(shown_states(), (std::vector<std::string>{"checking", "ready"}));
}

TEST_F(ModelPreparation, AModelOnDiskThatDoesNotCoverTheSelectionIsNotUsed) {
  sign_in();
  put_model_in_store(artifact_);
  // The pinned model is multilingual: what it cannot serve is a selection holding a language this
  // build has disabled (Hinglish needs the transliteration bundle, which the test has none of).
  put("/settings/languageIds", {"en-IN", "hi-en"});
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(wait_idle());
  // The found model stays unused; the release (the same pinned model) then fails the check.
  EXPECT_EQ(at("/modelSetup/state"), "failed");
  EXPECT_EQ(at("/modelSetup/errorCode"), std::string(kLanguageUnavailableCode));
  EXPECT_EQ(at("/modelSetup/cacheState"), "ready");
  EXPECT_EQ(lock()->speech_model_path, std::nullopt);
  EXPECT_EQ(at("/settings/modelSetupFailure/errorCode"), std::string(kLanguageUnavailableCode));
  EXPECT_FALSE(lock()->secure.beta_installed_model.has_value());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ModelPreparation, RefusalsAreRecordedAndTheCommandSucceeds) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string code;
    bool job_started = true;
  };
  const std::vector<Case> cases = {
      {"no session", [] {}, "not_authenticated"},
      {"no session, a model on disk", [&] { put_model_in_store(artifact_); }, "not_authenticated"},
      {"no cloud", [&] { sign_in(); lock()->cloud.reset(); }, "cloud_unavailable"},
      {"no data directory", [&] { sign_in(); lock()->app_data_dir.reset(); }, "model_storage_unavailable"},
      {"dictation running",
       [&] {
         sign_in();
         lock()->native.desktop.activity = DictationActivity::Recording;
       },
       "dictation_active", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto inner = lock();
      inner->secure.session.reset();
      inner->native.desktop.activity = DictationActivity::Idle;
      inner->app_data_dir = data_dir_;
      inner->cloud = fixtures::fake_cloud_client(cloud_);
      set_value(inner->snapshot, "/settings/modelSetupFailure", nullptr);
      set_value(inner->snapshot, "/modelSetup", json{{"state", "idle"}});
    }
    std::error_code ec;
    fs::remove_all(data_dir_ / "models", ec);
    c.arrange();
    // Through the dispatcher, as the interface asks.
    ASSERT_TRUE(execute("model.ensure"));
    if (!c.job_started) {
      EXPECT_EQ(lock()->model_progress, nullptr);
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(at("/modelSetup/state"), "failed");
    EXPECT_EQ(at("/modelSetup/errorCode"), c.code);
    EXPECT_EQ(at("/settings/modelSetupFailure/errorCode"), c.code);
    EXPECT_EQ(lock()->speech_model_path, std::nullopt);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ModelPreparation, CancellingDuringTheDownloadPausesAndRemovesTheStagingFiles) {
  sign_in();
  serve_slowly();
  ASSERT_TRUE(execute("model.ensure"));
  ASSERT_TRUE(eventually([&] {
    const json progress = at("/modelSetup/progress");
    return at("/modelSetup/state") == "downloading" && progress.is_number() && progress.get<int>() > 0;
  }));
  EXPECT_EQ(staging_files().size(), 2u);

  // Another preparation action while the job runs leaves it alone.
  const std::shared_ptr<ModelJob> running = lock()->model_progress;
  ASSERT_TRUE(execute("model.ensure"));
  EXPECT_EQ(lock()->model_progress, running);
  EXPECT_EQ(at("/modelSetup/state"), "downloading");

  ASSERT_TRUE(execute("model.cancel"));
  EXPECT_EQ(at("/modelSetup"), json({{"state", "paused"}}));
  ASSERT_TRUE(wait_idle());

  EXPECT_EQ(at("/modelSetup"), json({{"state", "paused"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), true);
  EXPECT_EQ(at("/settings/modelSetupFailure"), nullptr);
  EXPECT_TRUE(staging_files().empty());
  EXPECT_FALSE(fs::exists(store_file()));
  for (const std::string& state : shown_states()) EXPECT_NE(state, "failed");
  EXPECT_EQ(artifact_requests(), 1u);

  // The next preparation action starts afresh and clears the pause.
  cloud_.clear_fault("GET", kArtifactRoute);
  ASSERT_TRUE(execute("model.ensure"));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "ready"}}));
  EXPECT_EQ(at("/settings/modelSetupPaused"), false);
}

TEST_F(ModelPreparation, AChangedSessionEndsTheJobWithAuthCancelled) {
  sign_in();
  serve_slowly();
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(eventually([&] { return at("/modelSetup/state") == "downloading"; }));
  lock()->secure.session->token = SecretString("another-token");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup/state"), "failed");
  EXPECT_EQ(at("/modelSetup/errorCode"), std::string(kAuthCancelledCode));
  EXPECT_EQ(lock()->speech_model_path, std::nullopt);
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_TRUE(staging_files().empty());
}

TEST_F(ModelPreparation, AStoppedJobsLateResultIsNeverApplied) {
  sign_in();
  serve_slowly();
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(eventually([&] { return at("/modelSetup/state") == "downloading"; }));
  // Stopped without the cancel action's pause: the job's record is gone.
  {
    auto inner = lock();
    stop_model_job(*inner);
    set_value(inner->snapshot, "/modelSetup", json{{"state", "idle"}});
  }
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup"), json({{"state", "idle"}}));
  EXPECT_EQ(at("/settings/modelSetupFailure"), nullptr);
  EXPECT_EQ(lock()->speech_model_path, std::nullopt);
  EXPECT_TRUE(staging_files().empty());
}

TEST_F(ModelPreparation, ADamagedDownloadFailsVerificationAndLeavesNothingBehind) {
  sign_in();
  std::string damaged = artifact_;
  damaged[damaged.size() / 2] ^= 0x01;
  cloud_.fault("GET", kArtifactRoute, FakeCloudFault::status(200, damaged, "application/octet-stream"));
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(at("/modelSetup/state"), "failed");
  EXPECT_EQ(at("/modelSetup/errorCode"), std::string(kModelVerificationFailedCode));
  EXPECT_EQ(at("/modelSetup/modelId"), "whisper-large-v3-turbo-q5_0");
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_TRUE(std::holds_alternative<model_download::Failed>(lock()->model_download));
}

}  // namespace
}  // namespace zuv::app
