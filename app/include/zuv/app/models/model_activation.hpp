// The last step of every successful preparation job: a verified model file becomes the speech
// model that dictation uses, and is recorded in the protected state so that the next start-up
// finds it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "zuv/app/models/model_job.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::app {

// Between the model identifier and the version in "/modelVersion": a space, U+00B7, a space.
inline constexpr std::string_view kModelVersionSeparator = " \u00B7 ";

// Locks the state itself (call it unlocked; kStateUnavailableCode when poisoned), then under
// that one lock: the job check (require_model_job), the languages against the manifest
// (validate_model_languages), and the record: `beta_installed_model` from the manifest,
// "/settings/modelSetupFailure" null and the settings copied, saved. A failed save puts the
// three back and answers the save's failure; nothing else changes. After a successful save the
// file becomes the active speech model, the beta record is no longer withheld, ModelDownload is
// Idle, "/modelVersion" reads "{model_id} · {version}" and "/modelSetup" {"state": "ready"}; the
// derived state is refreshed; "model_installed" is recorded when `consent_epoch` is odd and
// still the current epoch. Does not emit.
CommandResult<void> activate_prepared_model(AppState& state, const std::shared_ptr<ModelJob>& job,
                                            const SecretString& session_token, const ModelManifest& manifest,
                                            const std::filesystem::path& model_path, std::uint64_t consent_epoch);

}  // namespace zuv::app
