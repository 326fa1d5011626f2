#include "zuv/app/models/model_preparation.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/models/model_activation.hpp"
#include "zuv/app/models/model_release.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/models/model_manager.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModelInstallOperation = "model.install";
constexpr std::string_view kDictationActiveCode = "dictation_active";

CommandFailure setup_cancelled() { return CommandFailure(kModelSetupCancelledCode, kModelSetupCancelledMessage); }
CommandFailure storage_unavailable() {
  return CommandFailure(model_setup::kModelStorageUnavailableCode, kModelStorageAccessMessage);
}

nlohmann::json required_bytes_value(const ModelManifest& manifest) {
  const std::optional<std::uint64_t> required = model_setup::required_bytes(manifest.size_bytes);
  return required ? nlohmann::json(*required) : nlohmann::json(nullptr);
}

bool is_regular_file(const std::optional<fs::path>& path) {
  if (!path) return false;
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

bool dictation_running(AppStateInner& state) {
  if (dictation_is_active(state)) return true;
  const std::uint8_t status = state.native.desktop.status();
  return status == kStatusRecording || status == kStatusProcessing;
}

// One preparation job's context: what every step needs to reach the state and to check that the
// job is still current.
class JobRun {
 public:
  JobRun(shell::Shell& shell, std::shared_ptr<AppState> state, std::shared_ptr<ModelJob> job,
         std::shared_ptr<std::atomic<bool>> task_aborted)
      : shell_(shell), state_(std::move(state)), job_(std::move(job)), task_aborted_(std::move(task_aborted)) {}

  AppState& state() { return *state_; }
  shell::Shell& shell() { return shell_; }
  const std::shared_ptr<ModelJob>& job() const { return job_; }
  SecretString& token() { return token_; }

  // A wait point: an aborted task or a cancelled job goes no further.
  bool stopped() const { return (task_aborted_ && task_aborted_->load()) || job_->cancelled.load(); }

  // Runs `step` with the state locked, after the job check. The step answers a CommandResult.
  template <class Step>
  auto locked(Step&& step) -> decltype(step(std::declval<AppStateInner&>())) {
    if (stopped()) return std::unexpected(setup_cancelled());
    auto guard = state_->lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_model_job(*guard, job_, token_); !current) {
      return std::unexpected(std::move(current.error()));
    }
    return std::forward<Step>(step)(*guard);
  }

  // Runs a blocking step under the model-store lock, never with the state lock; the job's
  // cancelled flag is checked once the lock is held. A step that throws ends without a result.
  template <class Step>
  auto blocking(const std::shared_ptr<std::mutex>& store_lock, Step&& step) -> decltype(step()) {
    try {
      std::lock_guard hold(*store_lock);
      if (stopped()) return std::unexpected(setup_cancelled());
      return std::forward<Step>(step)();
    } catch (...) {
      return state_unavailable_error();
    }
  }

  void emit() { emit_snapshot(shell_); }

 private:
  shell::Shell& shell_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<ModelJob> job_;
  std::shared_ptr<std::atomic<bool>> task_aborted_;
  SecretString token_;
};

CommandResult<void> activate(JobRun& run, const ModelManifest& manifest, const fs::path& path,
                             std::uint64_t consent_epoch) {
  if (run.stopped()) return std::unexpected(setup_cancelled());
  return activate_prepared_model(run.state(), run.job(), run.token(), manifest, path, consent_epoch);
}

CommandResult<void> prepare(JobRun& run, std::uint64_t consent_epoch) {
  // 1. The session the job works for.
  auto token = session_token(run.state());
  if (!token) return std::unexpected(std::move(token.error()));
  run.token() = std::move(*token);

  // 2. What discovery needs, copied out of the state.
  struct DiscoveryInputs {
    fs::path data_dir;
    std::optional<StoredModel> beta_installed_model;
    std::optional<StoredModel> installed_model;
    std::optional<speech_model_profile::PinnedProfile> profile;
    std::shared_ptr<std::mutex> store_lock;
  };
  auto inputs = run.locked([](AppStateInner& inner) -> CommandResult<DiscoveryInputs> {
    if (!inner.app_data_dir) return std::unexpected(storage_unavailable());
    return DiscoveryInputs{*inner.app_data_dir, inner.secure.beta_installed_model, inner.secure.installed_model,
                           inner.model_profile, inner.job_lock};
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  // 3. Discovery.
  auto discovered = run.blocking(inputs->store_lock, [&]() -> CommandResult<model_recovery::Recovery> {
    return model_recovery::discover(inputs->data_dir, inputs->beta_installed_model, inputs->installed_model,
                                    inputs->profile);
  });
  if (!discovered) return std::unexpected(std::move(discovered.error()));

  // 4. A model on disk that covers the selection is used as it is.
  if (discovered->found) {
    auto covered = run.locked([&](AppStateInner& inner) -> CommandResult<bool> {
      return validate_model_languages(inner.snapshot, discovered->found->manifest).has_value();
    });
    if (!covered) return std::unexpected(std::move(covered.error()));
    if (*covered) return activate(run, discovered->found->manifest, discovered->found->path, consent_epoch);
  }

  // 5. What discovery saw.
  const std::string_view cache_state = model_recovery::status_word(discovered->status);
  auto shown = run.locked([&](AppStateInner& inner) -> CommandResult<void> {
    set_value(inner.snapshot, "/modelSetup/cacheState", std::string(cache_state));
    return {};
  });
  if (!shown) return shown;
  run.emit();

  // 6-8. The release and its manifest.
  if (run.stopped()) return std::unexpected(setup_cancelled());
  auto client = configured_cloud(run.state());
  if (!client) return std::unexpected(std::move(client.error()));
  auto release = choose_release(*client, run.token(), discovered->status, inputs->profile, &run.job()->cancelled);
  if (!release) return std::unexpected(std::move(release.error()));
  auto manifest_read = model_manifest(*release);
  if (!manifest_read) return std::unexpected(std::move(manifest_read.error()));
  const ModelManifest manifest = std::move(*manifest_read);

  // 9. Checking the storage for this release.
  struct StoreInputs {
    fs::path store_root;
    fs::path staging_dir;
    std::shared_ptr<std::mutex> store_lock;
  };
  auto store = run.locked([&](AppStateInner& inner) -> CommandResult<StoreInputs> {
    if (auto valid = validate_model_languages(inner.snapshot, manifest); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (!inner.pinned_model_dir || !inner.app_data_dir) return std::unexpected(storage_unavailable());
    inner.model_download = model_download::Checking{manifest};
    set_value(inner.snapshot, "/modelSetup", model_setup_checking(manifest));
    refresh_derived_state(inner);
    return StoreInputs{*inner.pinned_model_dir, *inner.app_data_dir / model_setup::kStagingDirName, inner.job_lock};
  });
  if (!store) return std::unexpected(std::move(store.error()));
  run.emit();

  // 10. The store check: a model of this release already installed is activated as it is.
  auto installed = run.blocking(store->store_lock, [&]() -> CommandResult<std::optional<fs::path>> {
    const ModelStore model_store(store->store_root);
    auto path = model_store.model_path(manifest);
    if (!path) return std::unexpected(storage_unavailable());
    std::error_code ec;
    fs::remove(path->parent_path() / kPendingModelFileName, ec);
    if (ec) return std::unexpected(storage_unavailable());
    if (model_store.state(manifest) == ModelInstallState::Installed) return std::optional<fs::path>(*path);
    return std::optional<fs::path>();
  });
  if (!installed) return std::unexpected(std::move(installed.error()));
  if (*installed) return activate(run, manifest, **installed, consent_epoch);

  // 11. Staging: the download file and the reserve for the install copy.
  auto staged = run.blocking(store->store_lock, [&]() -> CommandResult<model_setup::StagedModel> {
    auto prepared = model_setup::StagedModel::prepare(store->staging_dir, manifest.size_bytes);
    if (!prepared) return std::unexpected(model_storage_failure_for_size(prepared.error(), manifest.size_bytes));
    // Cancelled while the files were made: they go with the StagedModel.
    if (run.stopped()) return std::unexpected(setup_cancelled());
    return std::move(*prepared);
  });
  if (!staged) return std::unexpected(std::move(staged.error()));

  // 12. Downloading.
  auto downloading = run.locked([&](AppStateInner& inner) -> CommandResult<void> {
    if (auto valid = validate_model_languages(inner.snapshot, manifest); !valid) return valid;
    inner.model_download = model_download::Downloading{manifest, 0};
    set_value(inner.snapshot, "/modelSetup", model_setup_downloading(manifest));
    refresh_derived_state(inner);
    return {};
  });
  if (!downloading) return downloading;
  run.emit();

  // 13. The artifact into the staging file, progress after every piece.
  {
    const std::shared_ptr<ModelJob> job = run.job();
    shell::Shell& shell = run.shell();
    auto downloaded = client->download_release(
        *release, staged->download(),
        [&shell, job](std::uint64_t received, std::uint64_t total) {
          update_model_progress(shell, job, received, total);
        },
        &job->cancelled, kModelDownloadTimeLimit);
    if (!downloaded) return std::unexpected(cloud_failure(std::move(downloaded.error())));
  }

  // 14. Verifying.
  auto verifying = run.locked([&](AppStateInner& inner) -> CommandResult<void> {
    inner.model_download = model_download::Verifying{manifest};
    set_value(inner.snapshot, "/modelSetup", model_setup_verifying(manifest));
    refresh_derived_state(inner);
    return {};
  });
  if (!verifying) return verifying;
  run.emit();

  // 15. Install: the reserve gives its space back, then the verified copy enters the store. The
  // staging files are removed when the step ends, whatever its outcome.
  auto model_path = run.blocking(store->store_lock, [&]() -> CommandResult<fs::path> {
    const model_setup::StagedModel files = std::move(*staged);
    std::error_code ec;
    fs::remove(files.reserve(), ec);
    if (ec) return std::unexpected(storage_unavailable());
    auto path = ModelStore(store->store_root).install_verified(files.download(), manifest);
    if (!path) return std::unexpected(CommandFailure(kModelVerificationFailedCode, kModelVerificationFailedMessage));
    return std::move(*path);
  });
  if (!model_path) return std::unexpected(std::move(model_path.error()));

  // 16. Activation.
  return activate(run, manifest, *model_path, consent_epoch);
}

}  // namespace

nlohmann::json model_setup_checking(const ModelManifest& manifest) {
  return nlohmann::json{{"state", "checking"},
                        {"modelId", manifest.model_id},
                        {"totalBytes", manifest.size_bytes},
                        {"requiredBytes", required_bytes_value(manifest)}};
}

nlohmann::json model_setup_downloading(const ModelManifest& manifest) {
  return nlohmann::json{{"state", "downloading"},
                        {"modelId", manifest.model_id},
                        {"progress", 0},
                        {"downloadedBytes", 0},
                        {"totalBytes", manifest.size_bytes},
                        {"requiredBytes", required_bytes_value(manifest)}};
}

nlohmann::json model_setup_verifying(const ModelManifest& manifest) {
  return nlohmann::json{{"state", "verifying"},
                        {"modelId", manifest.model_id},
                        {"progress", 100},
                        {"downloadedBytes", manifest.size_bytes},
                        {"totalBytes", manifest.size_bytes},
                        {"requiredBytes", required_bytes_value(manifest)}};
}

CommandResult<void> prepare_selected_models(shell::Shell& shell, const std::shared_ptr<ModelJob>& job,
                                            std::uint64_t consent_epoch,
                                            const std::shared_ptr<std::atomic<bool>>& task_aborted) {
  std::shared_ptr<AppState> state = shell.state<AppState>();
  if (!state || !job) return state_unavailable_error();
  JobRun run(shell, std::move(state), job, task_aborted);
  // The token copy inside `run` is wiped when `run` ends, whatever the outcome.
  return prepare(run, consent_epoch);
}

namespace {

void run_job_task(shell::Shell& shell, std::shared_ptr<AppState> state, std::shared_ptr<ModelJob> job,
                  std::uint64_t consent_epoch, std::optional<OperationSpan> operation, AsyncTaskHandle handle) {
  CommandResult<void> result = prepare_selected_models(shell, job, consent_epoch, handle.cancelled);
  bool applied = false;
  {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      guard->observability.finish_operation(std::move(operation),
                                            result ? std::nullopt : std::optional<std::string_view>(result.error().code));
      finish_model_job(*guard, job, result);
      applied = true;
    }
  }
  if (applied) {
    emit_snapshot(shell);
    // A model that just became ready may let the wake listener start.
    reconcile_wake(shell);
  }
  handle.finished->store(true);
}

}  // namespace

CommandResult<void> ensure_selected_models(AppState& state, shell::Shell& shell) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;

  // Everything is in place already.
  if (language_catalog::all_selected_ready(inner.snapshot) && is_regular_file(inner.speech_model_path)) {
    stop_model_job(inner);
    set_value(inner.snapshot, "/modelSetup", nlohmann::json{{"state", "ready"}});
    refresh_derived_state(inner);
    return {};
  }

  // A running job goes on; a cancelled one is stopped before its replacement starts.
  if (inner.model_progress) {
    if (!inner.model_progress->cancelled.load()) return {};
    stop_model_job(inner);
  }

  if (dictation_running(inner)) {
    set_model_setup_failure(inner, CommandFailure(kDictationActiveCode, kPrepareDuringDictationMessage));
    return {};
  }

  // A new preparation clears the remembered pause and failure, and saves that when it changes
  // what the next start-up would show.
  const nlohmann::json* paused_value = resolve_pointer(inner.snapshot, "/settings/modelSetupPaused");
  const bool was_paused = paused_value != nullptr && paused_value->is_boolean() && paused_value->get<bool>();
  const nlohmann::json* failure_value = resolve_pointer(inner.snapshot, "/settings/modelSetupFailure");
  const nlohmann::json previous_failure = failure_value != nullptr ? *failure_value : nlohmann::json(nullptr);
  const nlohmann::json previous_paused = paused_value != nullptr ? *paused_value : nlohmann::json(nullptr);
  const bool had_paused_key = paused_value != nullptr;
  const bool had_failure_key = failure_value != nullptr;
  set_value(inner.snapshot, "/settings/modelSetupPaused", false);
  set_value(inner.snapshot, "/settings/modelSetupFailure", nullptr);
  if (was_paused || !previous_failure.is_null()) {
    if (auto saved = persist_snapshot(inner, false); !saved) {
      if (had_paused_key) set_value(inner.snapshot, "/settings/modelSetupPaused", previous_paused);
      if (had_failure_key) set_value(inner.snapshot, "/settings/modelSetupFailure", previous_failure);
      const nlohmann::json* settings = resolve_pointer(inner.snapshot, "/settings");
      inner.secure.settings = settings != nullptr ? *settings : nlohmann::json::object();
      set_model_setup_failure(inner, saved.error());
      return {};
    }
  }

  auto job = std::make_shared<ModelJob>();
  inner.model_progress = job;
  const std::uint64_t consent_epoch = inner.observability.consent_epoch();
  inner.model_download = model_download::Idle{};
  set_value(inner.snapshot, "/modelSetup", nlohmann::json{{"state", "checking"}});
  std::optional<OperationSpan> operation = inner.observability.begin_operation(kModelInstallOperation);
  refresh_derived_state(inner);

  // A previous handle is dropped without aborting its task: that job is no longer current, and
  // its own checks end it.
  AsyncTaskHandle handle;
  inner.model_job = handle;
  std::shared_ptr<AppState> managed = shell.state<AppState>();
  if (!managed) {
    // Without the managed state the task could reach nothing: the job ends here.
    inner.model_progress.reset();
    inner.model_job.reset();
    set_model_setup_failure(inner, state_unavailable_failure());
    return {};
  }
  inner.spawn_task([&shell, managed = std::move(managed), job = std::move(job), consent_epoch,
                operation = std::move(operation), handle]() mutable {
    run_job_task(shell, std::move(managed), std::move(job), consent_epoch, std::move(operation), std::move(handle));
  });
  return {};
}

}  // namespace zuv::app
