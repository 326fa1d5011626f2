// Preparing the selected languages' speech model from start to end: a model already on disk is
// reused, otherwise the release is chosen (the pinned profile's, or the cloud's current one), the
// disk checked, the artifact downloaded into a staging file with progress, verified, installed
// into the model store and activated. Every step shows in "/modelSetup"; a failure is recorded
// there and in "/settings/modelSetupFailure" by finish_model_job (model_job.hpp), never as the
// result of the command that started the job.
//
// The job runs as one task on the shell's asynchronous runtime. Its blocking steps (discovery,
// the store check, staging, install) run on that same pool, which is sized for blocking work,
// each holding the model-store lock and never the state lock. Cancellation is cooperative: every
// step that locks the state runs the job check first (require_model_job), every blocking step
// checks the job's `cancelled` flag under the model-store lock, and the download reads the same
// flag after every piece. A stopped job's late result is dropped by finish_model_job.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "zuv/app/models/model_job.hpp"
#include "zuv/base/command.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

// The preparation action's body; locks the state itself (call it unlocked). Its only failure is
// kStateUnavailableCode for a poisoned lock. In order: every selected language ready and the
// active model file present: the running job is stopped and "/modelSetup" shows "ready"; a
// running, uncancelled job is left alone; during a dictation "dictation_active" is recorded; a
// remembered pause or failure is cleared and saved (a failed save puts both back and is
// recorded); then a new job becomes current, "/modelSetup" shows {"state": "checking"} and the
// job task is spawned on the asynchronous runtime. Does not emit: the command wrapper does.
CommandResult<void> ensure_selected_models(AppState& state, shell::Shell& shell);

// The job itself (runs on the asynchronous runtime, never holding the state lock across a
// wait). `task_aborted` is the flag of the task handle; a set flag ends the job at its next wait.
// Answers the job's result, which the task hands to finish_model_job.
CommandResult<void> prepare_selected_models(shell::Shell& shell, const std::shared_ptr<ModelJob>& job,
                                            std::uint64_t consent_epoch,
                                            const std::shared_ptr<std::atomic<bool>>& task_aborted);

// "/modelSetup" while the release's storage is checked: {"state": "checking", "modelId",
// "totalBytes", "requiredBytes"}; requiredBytes is null when 2 × size + 64 MiB overflows.
nlohmann::json model_setup_checking(const ModelManifest& manifest);
// {"state": "downloading", "modelId", "progress": 0, "downloadedBytes": 0, "totalBytes",
// "requiredBytes"}.
nlohmann::json model_setup_downloading(const ModelManifest& manifest);
// {"state": "verifying", "modelId", "progress": 100, "downloadedBytes" and "totalBytes" the
// size, "requiredBytes"}.
nlohmann::json model_setup_verifying(const ModelManifest& manifest);

}  // namespace zuv::app
