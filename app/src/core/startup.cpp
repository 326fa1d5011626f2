#include "zuv/app/core/startup.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/cloud.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/insertion.hpp"
#include "zuv/app/models/models.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/sync/account_state.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/app/core/wake_model_check.hpp"
#include "zuv/base/env.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/store/storage.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using speech_model_profile::PinnedProfile;

// Where the protected state came from, and the one protected-state error of this start (a later
// message replaces an earlier one).
using OpenedState = OpenedSecureState<StateKeyStore>;

// The account and onboarding view of the stored re-enrolment phase, session and onboarding.
void restore_account_view(const SecureState& secure, nlohmann::json& snapshot) {
  using Phase = MfaReenrollmentPhase;
  const auto phase = secure.mfa_reenrollment_phase;
  if (phase == Phase::RecoveryPending || phase == Phase::EnrollmentConfirmationPending ||
      phase == Phase::ConfirmationPending) {
    if (const auto email = secure.mfa_reenrollment_email ? secure.mfa_reenrollment_email : secure.onboarding_email) {
      set_value(snapshot, "/onboarding/email", *email);
    }
    set_value(snapshot, "/account", {{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}});
    set_value(snapshot, "/onboarding/complete", false);
    set_value(snapshot, "/onboarding/step",
              phase == Phase::RecoveryPending ? "mfa_recovery_pending" : "mfa_confirmation_pending");
    set_value(snapshot, "/onboarding/mfaReenrollmentRequired", true);
    return;
  }
  if (phase == Phase::RecoveryCodes && !secure.mfa_recovery_codes.empty()) {
    if (secure.onboarding_email) set_value(snapshot, "/onboarding/email", *secure.onboarding_email);
    set_value(snapshot, "/onboarding/complete", false);
    set_value(snapshot, "/onboarding/step", "mfa_recovery_codes");
    set_value(snapshot, "/onboarding/mfaReenrollmentRequired", false);
    nlohmann::json codes = nlohmann::json::array();
    for (const auto& code : secure.mfa_recovery_codes) codes.push_back(std::string(code.view()));
    set_value(snapshot, "/security",
              {{"mfaRecoveryCodes", std::move(codes)},
               {"mfaRecoveryCeremony",
                secure.mfa_recovery_ceremony ? nlohmann::json(*secure.mfa_recovery_ceremony) : nlohmann::json(nullptr)}});
    set_value(snapshot, "/onboarding/notice", kMfaRecoveryCodesNotice);
    return;
  }
  if (restore_signed_in_view(secure, snapshot)) return;
  if (secure.onboarding_email) {
    set_value(snapshot, "/onboarding/email", *secure.onboarding_email);
    if (secure.mfa_reenrollment_required) {
      set_value(snapshot, "/onboarding/step", "mfa_recovery_success");
      set_value(snapshot, "/onboarding/mfaReenrollmentRequired", true);
    }
  }
}

bool has_model_setup_failure(const std::optional<nlohmann::json>& settings) {
  if (!settings || !settings->is_object()) return false;
  const auto it = settings->find("modelSetupFailure");
  return it != settings->end() && !it->is_null();
}

// Makes `beta_installed_model` describe the model found on disk, saving only when it changes.
// On failure the previous record and settings are back in place.
std::expected<void, std::string> restore_found_model(SecureState& secure, const std::optional<AppSecureStateStore>& store,
                                                     const model_recovery::FoundModel& found,
                                                     const std::optional<PinnedProfile>& profile) {
  const std::optional<std::string> pinned_origin{std::string(speech_model_profile::kProfileName)};
  if (!speech_model_profile::installed_allowed(found.manifest, pinned_origin, profile)) {
    return std::unexpected(std::string(kModelIncompatibleMessage));
  }
  const auto& record = secure.beta_installed_model;
  const bool record_right =
      record && record->to_manifest() == found.manifest &&
      speech_model_profile::installed_allowed(found.manifest, record->origin_profile, profile);
  if (record_right && !has_model_setup_failure(secure.settings)) return {};

  auto previous_record = secure.beta_installed_model;
  auto previous_settings = secure.settings;
  secure.beta_installed_model = StoredModel::from(found.manifest);
  if (secure.settings && secure.settings->is_object()) (*secure.settings)["modelSetupFailure"] = nullptr;
  std::expected<void, std::string> saved =
      store ? store->save(secure) : std::unexpected(std::string(kStorageUnavailableMessage));
  if (!saved) {
    secure.beta_installed_model = std::move(previous_record);
    secure.settings = std::move(previous_settings);
  }
  return saved;
}

}  // namespace

StartupPlatform system_startup_platform() {
  return {.key_store = StateKeyStore(),
          .audio = platform::make_portaudio_input(),
          .permissions = NativePermissions()};
}

std::shared_ptr<AppState> initialise_state(shell::Shell& shell, const StartupPlatform& platform) {
  // 1–3: the data directory and the protected state.
  const std::optional<fs::path> data_dir = shell.app_data_dir();
  OpenedState opened;
  if (!data_dir) {
    opened = {SecureState::create(), std::nullopt, std::string(kNoStorageMessage)};
  } else {
    model_setup::cleanup_interrupted(*data_dir / model_setup::kStagingDirName);
    opened = open_secure_state(*data_dir, platform.key_store);
  }
  SecureState& secure = opened.state;
  std::optional<std::string>& protected_error = opened.error;

  // 4: the analytics installation identity, saved on every start.
  if (!secure.telemetry_installation_id) secure.rotate_telemetry_identity();
  std::optional<std::string> analytics_identity;
  if (opened.store) {
    if (opened.store->save(secure)) {
      analytics_identity = secure.telemetry_installation_id;
    } else {
      protected_error = std::string(kIdentityNotPersistedMessage);
    }
  }

  // 5–7: the cloud client, the wake model, the default snapshot.
  std::optional<CloudClient> cloud;
  std::optional<std::string> cloud_error;
  if (auto client = platform.cloud_factory ? platform.cloud_factory()
                                           : std::expected<CloudClient, std::string>(std::unexpected(
                                                 fill_message(kHttpClientBuildFailed, "no client factory")))) {
    cloud = std::move(*client);
  } else {
    cloud_error = std::move(client.error());
  }
  const auto wake_env = env_var(kWakeModelDirVariable);
  const std::optional<fs::path> wake_model_dir =
      resolve_model_root(wake_env ? std::optional<fs::path>(*wake_env) : std::nullopt, shell.resource_dir(),
                         static_cast<bool (*)(const fs::path&)>(wake_runtime::model_is_ready));
  nlohmann::json snapshot = initial_snapshot(cloud.has_value(), false);

  // 8: the persisted interface parts, each replacing its default whole.
  if (secure.settings) {
    nlohmann::json settings = *secure.settings;
    language_catalog::migrate_selection(settings);
    set_value(snapshot, "/settings", std::move(settings));
  }
  const std::pair<const char*, const std::optional<nlohmann::json>*> stored_parts[] = {
      {"/transcripts", &secure.transcripts}, {"/vocabulary", &secure.vocabulary}, {"/corrections", &secure.corrections},
      {"/learned", &secure.learned},         {"/applications", &secure.applications},
  };
  for (const auto& [pointer, part] : stored_parts) {
    if (*part) set_value(snapshot, pointer, **part);
  }

  // 9: the account and onboarding view.
  restore_account_view(secure, snapshot);

  // 10: an already installed speech model.
  std::optional<fs::path> speech_model_path;
  std::string_view cache_state = model_recovery::status_word(model_recovery::RecoveryStatus::Missing);
  if (data_dir) {
    const auto recovery = model_recovery::discover(*data_dir, secure.beta_installed_model,
                                                   secure.installed_model, platform.model_profile);
    if (recovery.found) {
      if (auto restored =
              restore_found_model(secure, opened.store, *recovery.found, platform.model_profile);
          restored) {
        speech_model_path = recovery.found->path;
        set_value(snapshot, "/settings/modelSetupFailure", nullptr);
        cache_state = model_recovery::status_word(model_recovery::RecoveryStatus::Ready);
      } else {
        protected_error = std::string(kModelNotRestoredMessage) + restored.error();
      }
    } else {
      cache_state = model_recovery::status_word(recovery.status);
    }
  }
  set_value(snapshot, "/modelSetup/cacheState", cache_state);

  // 11: the transliteration model: the variable's directory first, then the resources. Without a
  // translator runtime no bundle could be loaded, so none is located and "hi-en" stays off
  // rather than failing at every dictation.
  std::optional<fs::path> roman_model_dir;
  std::vector<fs::path> roman_candidates;
  if (auto dir = env_var(std::string(roman_runtime::kRomanModelDirEnv).c_str())) roman_candidates.emplace_back(*dir);
  if (auto resources = shell.resource_dir()) roman_candidates.push_back(*resources / roman_runtime::kBundleResourcePath);
  if (!platform.translator_runtime.available) roman_candidates.clear();
  for (const auto& candidate : roman_candidates) {
    if (roman_runtime::verify_bundle(candidate, platform.roman_model_manifest)) {
      roman_model_dir = candidate;
      break;
    }
  }

  // 12: the native runtime, capabilities, permissions and audio devices.
  NativeRuntime native = NativeRuntime::create(snapshot["settings"], platform.permissions);
  native.desktop.model_ready = speech_model_path.has_value();
  set_value(snapshot, "/capabilities/localDictationAvailable", speech_model_path.has_value());
  set_value(snapshot, "/capabilities/modelManagerAvailable", cloud.has_value() && data_dir.has_value());
  for (const char* pointer : {"/capabilities/encryptedSyncAvailable", "/capabilities/mfaManagementAvailable",
                              "/capabilities/accountDeletionAvailable"}) {
    set_value(snapshot, pointer, cloud.has_value());
  }
  set_value(snapshot, "/capabilities/applicationUpdaterAvailable", false);
  set_value(snapshot, "/capabilities/wakePhraseAvailable", wake_model_dir.has_value());
  if (speech_model_path) {
    const auto& model = secure.beta_installed_model;
    set_value(snapshot, "/modelVersion", model ? model->id + " · " + model->version : std::string("Managed model"));
  }
  set_value(snapshot, "/capabilities/permissionAdapterAvailable", true);
  set_value(snapshot, "/permissions/microphone",
            std::string(permission_text(macos_microphone_status(platform.permissions))));
  set_value(snapshot, "/permissions/accessibility",
            std::string(permission_text(accessibility_status(platform.permissions))));
  const std::optional<std::string> preferred_device =
      selected_input_device_id(snapshot["settings"]);
  std::vector<NativeAudioDevice> devices;
  if (platform.audio) devices = enumerate_input_devices(*platform.audio, preferred_device);
  for (const auto& device : devices) {
    if (device.selected) {
      set_value(snapshot, "/settings/inputDeviceId", device.id);
      break;
    }
  }
  set_value(snapshot, "/audioDevices", nlohmann::json(devices));

  // 13: the start-up error.
  if (protected_error) set_value(snapshot, "/settings/learnFromCorrections", false);
  std::string startup_error;
  for (const auto& part : {protected_error, cloud_error}) {
    if (!part) continue;
    if (!startup_error.empty()) startup_error += ' ';
    startup_error += *part;
  }
  if (!startup_error.empty()) set_value(snapshot, "/startupError", startup_error);

  // 14: analytics at start. A signed-in account's consent is verified by the cloud later; its
  // start-up event waits for that.
  const auto* analytics_setting = resolve_pointer(snapshot, "/settings/analytics");
  const bool analytics_on = analytics_setting && analytics_setting->is_boolean() && analytics_setting->get<bool>();
  secure.pending_verified_startup =
      analytics_on && !secure.analytics_revoked_locally && secure.session ? std::optional(secure.session_generation)
                                                                         : std::nullopt;
  const auto beta_model_id = secure.beta_installed_model ? std::optional<std::string_view>(secure.beta_installed_model->id)
                                                         : std::nullopt;
  ProductionObservability observability = ProductionObservability::start(
      analytics_identity, analytics_on && !secure.analytics_revoked_locally && !secure.session, beta_model_id, data_dir);

  // 15: the state.
  const bool signed_in = secure.session.has_value();
  AppStateInner inner;
  inner.snapshot = std::move(snapshot);
  inner.secure = std::move(secure);
  inner.secure_store = std::move(opened.store);
  inner.cloud = std::move(cloud);
  inner.native = std::move(native);
  inner.permissions = platform.permissions;
  inner.audio_input = platform.audio;
  inner.app_data_dir = data_dir;
  if (data_dir) inner.pinned_model_dir = *data_dir / "models" / std::string(speech_model_profile::kProfileName);
  inner.speech_model_path = std::move(speech_model_path);
  inner.roman_model_dir = std::move(roman_model_dir);
  inner.observability = std::move(observability);
  inner.wake_model_dir = wake_model_dir;
  auto state = std::make_shared<AppState>(std::move(inner));

  // Nothing else can see the state yet; the lock is only what the helpers expect to be held.
  {
    auto guard = state->lock();
    // 16: a signed-in account's local privacy state; personal lists stay hidden until it verifies.
    if (signed_in) {
      if (auto restored = restore_local(*guard); !restored) quarantine_display(*guard, restored.error());
    }
    // 17–18.
    refresh_derived_state(*guard);
    record_analytics(*guard, kAnalyticsAppStarted, std::nullopt, kAnalyticsNoDetail);
  }
  return state;
}

}  // namespace zuv::app
