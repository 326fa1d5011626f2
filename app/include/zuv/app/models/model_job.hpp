// Control of a speech-model preparation job from outside and inside, and the failures it can end
// with.
//
// A job is one ModelJob record shared by the job's task and the application state. It is
// current while the state's `model_progress` is this very record (pointer identity, never
// equality); a job whose record was replaced or removed is stale, and a stale or cancelled job's
// results and progress are dropped. `cancelled` goes from false to true once, so blocking steps
// can read it without the state lock.
//
// Locking: stop_model_job, finish_model_job and set_model_setup_failure run with the state
// locked by their caller and neither emit nor lock; cancel_model_setup and update_model_progress
// lock it themselves (update_model_progress emits only after unlocking).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/models/model_recovery.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;
struct AppStateInner;

struct ModelJob {
  std::atomic<bool> cancelled{false};
};

inline constexpr std::string_view kModelSetupCancelledCode = "model_setup_cancelled";
inline constexpr std::string_view kModelSetupCancelledMessage = "Language setup was paused.";
// A changed session is kAuthCancelledCode with its message (account.hpp).
// A preparation asked for while a dictation runs ("dictation_active").
inline constexpr std::string_view kPrepareDuringDictationMessage = "Stop dictation to finish preparing your languages.";
inline constexpr std::string_view kModelStorageAccessMessage =
    "Zuv cannot access its speech-model storage. Check folder access and try again.";
inline constexpr std::string_view kModelInsufficientStorageMessage =
    "Zuv needs at least {} MB of free storage to prepare these languages. Free some space or check your storage "
    "quota, then retry.";
inline constexpr std::string_view kInvalidModelSizeMessage = "Zuv Cloud returned an invalid speech-model size.";
inline constexpr std::string_view kModelCacheInvalidCode = "model_cache_invalid";
inline constexpr std::string_view kModelCacheInvalidMessage =
    "The saved speech model failed its size or integrity check, and no replacement is available for this build. "
    "Your existing files have been kept. Try again after a compatible model release is available.";
inline constexpr std::string_view kModelProfileIncompatibleCode = "model_profile_incompatible";
inline constexpr std::string_view kModelProfileIncompatibleMessage =
    "Your saved speech model belongs to a different Zuv build profile. This build has no compatible model release. "
    "Install the matching Zuv update; your existing model has been kept.";
inline constexpr std::string_view kModelReleaseUnavailableCode = "model_release_unavailable";
inline constexpr std::string_view kModelReleaseUnavailableMessage =
    "No compatible speech model release is available for this Zuv build. Try again after an update; repeating "
    "setup cannot fix an unavailable release.";
inline constexpr std::string_view kModelLanguageMismatchCode = "model_language_mismatch";
inline constexpr std::string_view kModelLanguageMismatchMessage =
    "The available speech model does not support all your selected languages.";
inline constexpr std::string_view kModelVerificationFailedCode = "model_verification_failed";
inline constexpr std::string_view kModelVerificationFailedMessage =
    "Zuv could not verify and install the speech model. Check free storage and try again.";

// Whether `job` is the state's current job (identity).
bool is_current_model_job(const AppStateInner& state, const std::shared_ptr<ModelJob>& job);

// The job check: cancelled or stale is kModelSetupCancelledCode; then no signed-in session, or
// one whose token differs from `session_token` (contents or length), is kAuthCancelledCode.
CommandResult<void> require_model_job(const AppStateInner& state, const std::shared_ptr<ModelJob>& job,
                                      const SecretString& session_token);

// Cancels the current job (flag set, record removed), aborts and drops its task handle, sets
// ModelDownload to Idle and "/modelSetup" to {"state": "idle"}. Neither refreshes nor emits.
void stop_model_job(AppStateInner& state);

// Applies a job's result: nothing for a cancelled or stale job; otherwise the job and its task
// handle are removed, a failure is recorded with set_model_setup_failure, and the derived state
// is refreshed.
void finish_model_job(AppStateInner& state, const std::shared_ptr<ModelJob>& job, const CommandResult<void>& result);

// The cancel action's body: stops the job and shows "ready" when every selected language is
// ready, else "paused" (and remembers the pause in "/settings/modelSetupPaused"); clears the
// recorded failure and saves the persisted settings, whose result it answers.
// kStateUnavailableCode for a poisoned lock.
CommandResult<void> cancel_model_setup(AppState& state);

// received × 100 / total rounded down and capped at 100 (saturating), 0 for a total of 0.
std::uint8_t model_progress_percent(std::uint64_t received, std::uint64_t total);

// The download's progress callback: for the current, uncancelled job whose "/modelSetup/
// progress" is not already this whole percentage, writes the percentage (and the Downloading
// state's), "downloadedBytes" and "totalBytes", refreshes, unlocks and emits. Otherwise, or
// with a poisoned lock or no managed state, nothing.
void update_model_progress(shell::Shell& shell, const std::shared_ptr<ModelJob>& job, std::uint64_t received,
                           std::uint64_t total);

// Records a failure: ModelDownload carrying a manifest becomes Failed with it; "/modelSetup"
// keeps its keys and gains "state": "failed", "error" and "errorCode", and the same object goes
// to "/settings/modelSetupFailure"; the settings are copied into the protected state and saved.
// A failed save adds "persistenceError" to "/modelSetup" (and, when its code differs, joins the
// two messages in "error" with one space). "network_unavailable" also sets "/online" to false.
// Refreshes the derived state.
void set_model_setup_failure(AppStateInner& state, const CommandFailure& failure);

// The failure of a staging refusal code for a model of `size_bytes`.
CommandFailure model_storage_failure_for_size(std::string_view code, std::uint64_t size_bytes);

// The failure for "the cloud has no release", by what discovery found on disk.
CommandFailure unavailable_model_release(model_recovery::RecoveryStatus discovery);

// The selected languages (language_catalog::selected_ids) checked with validate_selection
// ("language_unavailable" with its message), then each, in order, parsed as a language
// profile and covered by the manifest (else kModelLanguageMismatchCode).
CommandResult<void> validate_model_languages(const nlohmann::json& snapshot, const ModelManifest& manifest);

}  // namespace zuv::app
