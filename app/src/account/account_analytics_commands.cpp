#include "zuv/app/account/account_analytics_commands.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app::account_analytics_commands {

void suspend(AppStateInner& state, std::string_view notice) {
  state.observability.clear_identity();
  state.secure.account_analytics_state = {};
  state.secure.account_analytics_state.message = std::string(notice);
  set_value(state.snapshot, "/settings/analytics", false);
}

}  // namespace zuv::app::account_analytics_commands

namespace zuv::app::account_analytics_commands {

void bind_account_with_analytics_boundary(AppStateInner& state, std::string_view account_id) {
  SecureState& secure = state.secure;
  if (secure.device_account_id == account_id) return;
  state.observability.clear_identity();
  set_value(state.snapshot, "/settings/analytics", false);
  secure.account_analytics_state = {};
  secure.pending_verified_startup.reset();
  const auto pending = secure.analytics_revocations_pending.find(std::string(account_id));
  secure.analytics_revoked_locally = pending != secure.analytics_revocations_pending.end() && pending->second;
  secure.rotate_telemetry_identity();
  if (secure.settings && secure.settings->is_object()) (*secure.settings)["analytics"] = false;

  const bool had_account = secure.device_account_id.has_value();
  secure.device_account_id = std::string(account_id);
  // A new identity: the cloud must never see this computer as the previous account's device.
  secure.reset_device_identity();
  secure.sync_key.reset();  // wipes itself
  secure.recovery_install.reset();
  secure.recovery_export.reset();
  secure.sync_dirty = false;
  secure.recovery_kit_deferred = false;
  secure.sync_version = 0;
  secure.sync_generation = 0;
  secure.context_graph_sync_version = 0;
  secure.recovery_revision = 0;
  if (had_account) {
    secure.onboarding_complete = false;
    secure.onboarding_step = "recovery_kit";
  } else {
    secure.onboarding_step.reset();
  }
  secure.transcripts.reset();
  secure.vocabulary.reset();
  secure.corrections.reset();
  secure.learned.reset();
  secure.applications.reset();
}

}  // namespace zuv::app::account_analytics_commands
