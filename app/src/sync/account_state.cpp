#include "zuv/app/sync/account_state.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/models/language_catalog.hpp"

namespace zuv::app {

bool restore_signed_in_view(const SecureState& secure, nlohmann::json& snapshot) {
  if (!secure.session) return false;
  const StoredAccount& account = secure.session->account;
  set_value(snapshot, "/account",
            {{"authenticated", true},
             {"email", account.email},
             {"sessionGeneration", secure.session_generation},
             {"displayName", account.display_name ? nlohmann::json(*account.display_name) : nlohmann::json(nullptr)},
             {"emailVerified", account.email_verified},
             {"mfaEnabled", account.mfa_enabled}});
  set_value(snapshot, "/onboarding/email", account.email);
  set_value(snapshot, "/onboarding/complete", secure.onboarding_complete && !secure.mfa_reenrollment_required);
  std::string step = "microphone";
  if (secure.mfa_reenrollment_required) {
    step = "mfa_reenroll";
  } else if (secure.onboarding_complete) {
    step = "recovery_kit";
  } else if (secure.onboarding_step && is_setup_step(*secure.onboarding_step)) {
    step = *secure.onboarding_step;
  }
  set_value(snapshot, "/onboarding/step", step);
  set_value(snapshot, "/onboarding/recoveryKitDeferred", secure.recovery_kit_deferred);
  set_value(snapshot, "/onboarding/mfaReenrollmentRequired", secure.mfa_reenrollment_required);
  return true;
}

void restore_account_state(AppStateInner& state) {
  SecureState& secure = state.secure;
  nlohmann::json& snapshot = state.snapshot;
  if (!restore_signed_in_view(secure, snapshot)) return;
  if (secure.settings) {
    nlohmann::json settings = *secure.settings;
    language_catalog::migrate_selection(settings);
    set_value(snapshot, "/settings", std::move(settings));
  }
  const std::pair<const char*, const std::optional<nlohmann::json>*> lists[] = {
      {"/transcripts", &secure.transcripts}, {"/vocabulary", &secure.vocabulary},
      {"/corrections", &secure.corrections}, {"/learned", &secure.learned},
      {"/applications", &secure.applications},
  };
  // The previous account's lists must never stay on screen: a list not stored is an empty one.
  for (const auto& [pointer, stored] : lists) {
    set_value(snapshot, pointer, *stored ? **stored : nlohmann::json::array());
  }
  if (auto restored = restore_local(state); !restored) quarantine_display(state, restored.error());
}

}  // namespace zuv::app
