#include "zuv/app/models/model_activation.hpp"

#include <optional>
#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

CommandResult<void> activate_prepared_model(AppState& state, const std::shared_ptr<ModelJob>& job,
                                            const SecretString& session_token, const ModelManifest& manifest,
                                            const std::filesystem::path& model_path, std::uint64_t consent_epoch) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  // Check and writes under one lock: a job stopped before this point can no longer activate.
  if (auto current = require_model_job(inner, job, session_token); !current) return current;
  if (auto covered = validate_model_languages(inner.snapshot, manifest); !covered) return covered;

  const std::optional<StoredModel> previous_model = inner.secure.beta_installed_model;
  const std::optional<nlohmann::json> previous_settings = inner.secure.settings;
  const nlohmann::json* failure = resolve_pointer(inner.snapshot, "/settings/modelSetupFailure");
  const std::optional<nlohmann::json> previous_failure =
      failure != nullptr ? std::optional<nlohmann::json>(*failure) : std::nullopt;

  set_value(inner.snapshot, "/settings/modelSetupFailure", nullptr);
  const nlohmann::json* settings = resolve_pointer(inner.snapshot, "/settings");
  nlohmann::json settings_copy = settings != nullptr ? *settings : nlohmann::json::object();
  auto saved = apply_secure_change(inner.secure_store, inner.secure, inner.observability, [&](SecureState& secure) {
    secure.beta_installed_model = StoredModel::from(manifest);
    secure.settings = std::move(settings_copy);
  });
  if (!saved) {
    // Back to the state before activation: the previous model stays the active one.
    inner.secure.beta_installed_model = previous_model;
    inner.secure.settings = previous_settings;
    if (previous_failure) set_value(inner.snapshot, "/settings/modelSetupFailure", *previous_failure);
    return std::unexpected(std::move(saved.error()));
  }

  inner.speech_model_path = model_path;
  inner.withhold_beta_model = false;
  inner.model_download = model_download::Idle{};
  set_value(inner.snapshot, "/modelVersion",
            manifest.model_id + std::string(kModelVersionSeparator) + manifest.version);
  set_value(inner.snapshot, "/modelSetup", nlohmann::json{{"state", "ready"}});
  refresh_derived_state(inner);

  if (consent_epoch % 2 == 1 && consent_epoch == inner.observability.consent_epoch()) {
    record_analytics(inner, kAnalyticsModelInstalled, std::nullopt, kAnalyticsNoDetail);
  }
  return {};
}

}  // namespace zuv::app
