#include "zuv/app/models/model_job.hpp"

#include <limits>
#include <string>
#include <variant>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/speech/language.hpp"

namespace zuv::app {

namespace {

// The manifest a ModelDownload carries, if any.
const ModelManifest* download_manifest(const ModelDownload& download) {
  return std::visit(
      [](const auto& value) -> const ModelManifest* {
        if constexpr (requires { value.manifest; }) {
          return &value.manifest;
        } else {
          return nullptr;
        }
      },
      download);
}

nlohmann::json settings_copy(const nlohmann::json& snapshot) {
  const nlohmann::json* settings = resolve_pointer(snapshot, "/settings");
  return settings != nullptr ? *settings : nlohmann::json::object();
}

}  // namespace

bool is_current_model_job(const AppStateInner& state, const std::shared_ptr<ModelJob>& job) {
  return job != nullptr && state.model_progress.get() == job.get();
}

CommandResult<void> require_model_job(const AppStateInner& state, const std::shared_ptr<ModelJob>& job,
                                      const SecretString& session_token) {
  if (job == nullptr || job->cancelled.load() || !is_current_model_job(state, job)) {
    return command_failure(kModelSetupCancelledCode, kModelSetupCancelledMessage);
  }
  if (!state.secure.session || !(state.secure.session->token == session_token)) {
    return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  }
  return {};
}

void stop_model_job(AppStateInner& state) {
  if (std::shared_ptr<ModelJob> job = std::move(state.model_progress)) job->cancelled.store(true);
  state.model_progress.reset();
  if (state.model_job) {
    state.model_job->abort();
    state.model_job.reset();
  }
  state.model_download = model_download::Idle{};
  set_value(state.snapshot, "/modelSetup", nlohmann::json{{"state", "idle"}});
}

void finish_model_job(AppStateInner& state, const std::shared_ptr<ModelJob>& job, const CommandResult<void>& result) {
  if (job == nullptr || job->cancelled.load() || !is_current_model_job(state, job)) return;
  state.model_progress.reset();
  // The task that finishes is the caller: it ends by itself, nothing to abort.
  state.model_job.reset();
  if (!result) set_model_setup_failure(state, result.error());
  refresh_derived_state(state);
}

CommandResult<void> cancel_model_setup(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  stop_model_job(inner);
  const bool ready = language_catalog::all_selected_ready(inner.snapshot);
  set_value(inner.snapshot, "/settings/modelSetupPaused", !ready);
  set_value(inner.snapshot, "/settings/modelSetupFailure", nullptr);
  set_value(inner.snapshot, "/modelSetup", nlohmann::json{{"state", ready ? "ready" : "paused"}});
  refresh_derived_state(inner);
  return persist_snapshot(inner, false);
}

std::uint8_t model_progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  const std::uint64_t percent = scaled / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

void update_model_progress(shell::Shell& shell, const std::shared_ptr<ModelJob>& job, std::uint64_t received,
                           std::uint64_t total) {
  const std::uint8_t percent = model_progress_percent(received, total);
  const auto state = shell.state<AppState>();
  if (!state) return;
  {
    auto guard = state->lock();
    if (guard.poisoned()) return;
    AppStateInner& inner = *guard;
    if (job == nullptr || job->cancelled.load() || !is_current_model_job(inner, job)) return;
    const nlohmann::json* shown = resolve_pointer(inner.snapshot, "/modelSetup/progress");
    // Only a whole-percent change is written and emitted: at most 101 snapshots per download.
    if (shown != nullptr && shown->is_number_integer() &&
        (shown->is_number_unsigned() || shown->get<std::int64_t>() >= 0) && shown->get<std::uint64_t>() == percent) {
      return;
    }
    if (auto* downloading = std::get_if<model_download::Downloading>(&inner.model_download)) {
      downloading->percent = percent;
    }
    set_value(inner.snapshot, "/modelSetup/progress", percent);
    set_value(inner.snapshot, "/modelSetup/downloadedBytes", received);
    set_value(inner.snapshot, "/modelSetup/totalBytes", total);
    refresh_derived_state(inner);
  }
  // emit_snapshot takes the lock itself.
  emit_snapshot(shell);
}

void set_model_setup_failure(AppStateInner& state, const CommandFailure& failure) {
  if (const ModelManifest* manifest = download_manifest(state.model_download)) {
    state.model_download = model_download::Failed{*manifest};
  }
  const nlohmann::json* current = resolve_pointer(state.snapshot, "/modelSetup");
  nlohmann::json failed = current != nullptr && current->is_object() ? *current : nlohmann::json::object();
  failed["state"] = "failed";
  failed["error"] = failure.message;
  failed["errorCode"] = failure.code;
  set_value(state.snapshot, "/modelSetup", failed);
  set_value(state.snapshot, "/settings/modelSetupFailure", failed);

  nlohmann::json settings = settings_copy(state.snapshot);
  auto saved = apply_secure_change(state.secure_store, state.secure, state.observability,
                                   [&](SecureState& secure) { secure.settings = std::move(settings); });
  if (!saved) {
    // The failure still shows; only this key tells that it will not survive a restart.
    set_value(state.snapshot, "/modelSetup/persistenceError", saved.error().message);
    if (saved.error().code != failure.code) {
      set_value(state.snapshot, "/modelSetup/error", failure.message + " " + saved.error().message);
    }
  }
  if (failure.code == "network_unavailable") set_value(state.snapshot, "/online", false);
  refresh_derived_state(state);
}

CommandFailure model_storage_failure_for_size(std::string_view code, std::uint64_t size_bytes) {
  if (code == model_setup::kModelInsufficientStorageCode) {
    const std::uint64_t required =
        model_setup::required_bytes(size_bytes).value_or(std::numeric_limits<std::uint64_t>::max());
    // Rounded up, so the sentence never asks for less than is needed.
    const std::uint64_t megabytes = required / 1'000'000 + (required % 1'000'000 != 0 ? 1 : 0);
    return CommandFailure(code, fill_message(kModelInsufficientStorageMessage, std::to_string(megabytes)));
  }
  if (code == model_setup::kInvalidModelReleaseCode) return CommandFailure(code, kInvalidModelSizeMessage);
  return CommandFailure(code, kModelStorageAccessMessage);
}

CommandFailure unavailable_model_release(model_recovery::RecoveryStatus discovery) {
  switch (discovery) {
    case model_recovery::RecoveryStatus::Corrupt:
      return CommandFailure(kModelCacheInvalidCode, kModelCacheInvalidMessage);
    case model_recovery::RecoveryStatus::Incompatible:
      return CommandFailure(kModelProfileIncompatibleCode, kModelProfileIncompatibleMessage);
    case model_recovery::RecoveryStatus::Missing:
    case model_recovery::RecoveryStatus::Ready:
      break;
  }
  return CommandFailure(kModelReleaseUnavailableCode, kModelReleaseUnavailableMessage);
}

CommandResult<void> validate_model_languages(const nlohmann::json& snapshot, const ModelManifest& manifest) {
  const std::vector<std::string> ids = language_catalog::selected_ids(snapshot);
  if (auto valid = language_catalog::validate_selection(snapshot, nlohmann::json(ids)); !valid) {
    return command_failure(kLanguageUnavailableCode, valid.error());
  }
  for (const std::string& id : ids) {
    auto profile = LanguageProfile::parse_supported(id);
    if (!profile || !supports_language_profile(manifest, *profile)) {
      return command_failure(kModelLanguageMismatchCode, kModelLanguageMismatchMessage);
    }
  }
  return {};
}

}  // namespace zuv::app
