#include "zuv/app/dispatch/dispatcher.hpp"

#include <array>
#include <memory>
#include <string>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/password_login.hpp"
#include "zuv/app/account/profile.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dispatch/account_deletion.hpp"
#include "zuv/app/dispatch/account_refresh.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/model_actions.hpp"
#include "zuv/app/dispatch/permission_actions.hpp"
#include "zuv/app/dispatch/profile_actions.hpp"
#include "zuv/app/dispatch/password_reset_actions.hpp"
#include "zuv/app/dispatch/registration.hpp"
#include "zuv/app/dispatch/sign_in_actions.hpp"
#include "zuv/app/dispatch/security_actions.hpp"
#include "zuv/app/dispatch/sign_out.hpp"
#include "zuv/app/dictation/insertion.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/dictation_stop.hpp"
#include "zuv/app/dictation/dictation_test_mode.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/observability/diagnostic_share_commands.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

using Outcome = CommandResult<std::optional<CommandEffect>>;

bool set_boolean_key_is(const ZuvCommandRequest& request, std::initializer_list<std::string_view> keys) {
  if (request.action != "settings.set_boolean" || !request.payload.is_object()) return false;
  const auto key = request.payload.find("key");
  if (key == request.payload.end() || !key->is_string()) return false;
  const std::string& name = key->get_ref<const std::string&>();
  for (std::string_view candidate : keys) {
    if (name == candidate) return true;
  }
  return false;
}

enum class Route : std::uint8_t {
  NotBuilt,
  Cleanup,
  SetBoolean,
  UpdateCheck,
  PrivacyRetry,
  SyncRefresh,
  SyncRetryLocal,
  PermissionRequest,
  PermissionSettings,
  PermissionRefresh,
  PermissionContinue,
  DictationStart,
  DictationStop,
  DictationCancel,
  DictationTestBegin,
  DictationTestFinish,
  RetryInsertion,
  ShareDiagnostics,
  SignOut,
  DeviceApprove,
  DeviceCheckApproval,
  Register,
  ResendVerification,
  VerifyEmail,
  ModelCancel,
  SetLanguage,
  SetLanguages,
  ModelEnsure,
  ModelDownload,
  OpenDownload,
  DiscardRecovery,
  CloudRefresh,
  SetPhoto,
  RemovePhoto,
  RequestPasswordReset,
  ResetPassword,
  UpdateName,
  RequestEmailChange,
  CancelEmailChange,
  VerifyEmailChange,
  DeleteAccount,
  Login,
  VerifyMfa,
  UseRecoveryCode,
  BeginMfa,
  ConfirmMfa,
  DisableMfa,
  AcknowledgeRecoveryCodes,
  ChangePassword,
};

struct RouteEntry {
  std::string_view action;
  Route route;
};

// Every action the dispatcher handles itself. The handlers marked NotBuilt belong to subsystems
// that are not part of this build yet (account, profile and security against the cloud, style
// rewrite and cloud clean-up, the Recovery Kit, account analytics); they answer
// action_not_built.
constexpr std::array kRoutes = {
    RouteEntry{"auth.register", Route::Register},
    RouteEntry{"auth.login", Route::Login},
    RouteEntry{"auth.verify_mfa", Route::VerifyMfa},
    RouteEntry{"auth.use_recovery_code", Route::UseRecoveryCode},
    RouteEntry{"auth.resend_verification", Route::ResendVerification},
    RouteEntry{"auth.verify_email", Route::VerifyEmail},
    RouteEntry{"auth.request_password_reset", Route::RequestPasswordReset},
    RouteEntry{"auth.reset_password", Route::ResetPassword},
    RouteEntry{"auth.refresh", Route::CloudRefresh},
    RouteEntry{"auth.sign_out", Route::SignOut},
    RouteEntry{"profile.update_name", Route::UpdateName},
    RouteEntry{"profile.request_email_change", Route::RequestEmailChange},
    RouteEntry{"profile.cancel_email_change", Route::CancelEmailChange},
    RouteEntry{"profile.verify_email_change", Route::VerifyEmailChange},
    RouteEntry{"profile.set_photo", Route::SetPhoto},
    RouteEntry{"profile.remove_photo", Route::RemovePhoto},
    RouteEntry{"security.change_password", Route::ChangePassword},
    RouteEntry{"security.begin_mfa", Route::BeginMfa},
    RouteEntry{"security.confirm_mfa", Route::ConfirmMfa},
    RouteEntry{"security.disable_mfa", Route::DisableMfa},
    RouteEntry{"security.acknowledge_recovery_codes", Route::AcknowledgeRecoveryCodes},
    RouteEntry{"account.delete", Route::DeleteAccount},
    RouteEntry{"device.check_approval", Route::DeviceCheckApproval},
    RouteEntry{"device.approve", Route::DeviceApprove},
    RouteEntry{"rewrite.request", Route::NotBuilt},
    RouteEntry{"rewrite.refresh", Route::NotBuilt},
    RouteEntry{"rewrite.apply", Route::NotBuilt},
    RouteEntry{"rewrite.cancel", Route::NotBuilt},
    RouteEntry{"rewrite.undo", Route::NotBuilt},
    RouteEntry{"rewrite.dismiss_result", Route::NotBuilt},
    RouteEntry{"rewrite.keep_original", Route::NotBuilt},
    RouteEntry{"cloudCleanup.refresh", Route::NotBuilt},
    RouteEntry{"cloudCleanup.setConsent", Route::NotBuilt},
    RouteEntry{"cloudCleanup.undo", Route::NotBuilt},
    RouteEntry{"cloudCleanup.copyOriginal", Route::NotBuilt},
    RouteEntry{"cloudCleanup.dismissOriginal", Route::NotBuilt},
    RouteEntry{"cleanup.prepare", Route::Cleanup},
    RouteEntry{"cleanup.request", Route::Cleanup},
    RouteEntry{"cleanup.apply", Route::Cleanup},
    RouteEntry{"cleanup.undo", Route::Cleanup},
    RouteEntry{"cleanup.cancel", Route::Cleanup},
    RouteEntry{"cleanup.keep_original", Route::Cleanup},
    RouteEntry{"dictation.start", Route::DictationStart},
    RouteEntry{"dictation.stop", Route::DictationStop},
    RouteEntry{"dictation.cancel", Route::DictationCancel},
    RouteEntry{"dictation.test.begin", Route::DictationTestBegin},
    RouteEntry{"dictation.test.finish", Route::DictationTestFinish},
    RouteEntry{"recovery.retry_insertion", Route::RetryInsertion},
    RouteEntry{"recovery.discard_text", Route::DiscardRecovery},
    RouteEntry{"recovery.share_diagnostics", Route::ShareDiagnostics},
    RouteEntry{"recovery.save_kit", Route::NotBuilt},
    RouteEntry{"recovery.confirm_saved", Route::NotBuilt},
    RouteEntry{"recovery.abandon_pending", Route::NotBuilt},
    RouteEntry{"recovery.restore_kit", Route::NotBuilt},
    RouteEntry{"recovery.resume_kit", Route::NotBuilt},
    RouteEntry{"settings.set_boolean", Route::SetBoolean},
    RouteEntry{"settings.set_account_analytics", Route::NotBuilt},
    RouteEntry{"settings.refresh_account_analytics", Route::NotBuilt},
    RouteEntry{"settings.set_language", Route::SetLanguage},
    RouteEntry{"settings.set_languages", Route::SetLanguages},
    RouteEntry{"model.ensure", Route::ModelEnsure},
    RouteEntry{"model.download", Route::ModelDownload},
    RouteEntry{"model.cancel", Route::ModelCancel},
    RouteEntry{"update.check", Route::UpdateCheck},
    RouteEntry{"update.open_download", Route::OpenDownload},
    RouteEntry{"permission.request", Route::PermissionRequest},
    RouteEntry{"permission.open_settings", Route::PermissionSettings},
    RouteEntry{"permission.refresh", Route::PermissionRefresh},
    RouteEntry{"permission.continue", Route::PermissionContinue},
    RouteEntry{"privacy.retry", Route::PrivacyRetry},
    RouteEntry{"sync.refresh", Route::SyncRefresh},
    RouteEntry{"sync.retry_local", Route::SyncRetryLocal},
};

std::optional<Route> find_route(std::string_view action) {
  for (const auto& entry : kRoutes) {
    if (entry.action == action) return entry.route;
  }
  return std::nullopt;
}

Outcome succeeded() { return std::optional<CommandEffect>(); }

Outcome from(CommandResult<void> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return succeeded();
}

// Every action outside the table: a personal-data change is bound to the session first and
// followed by one sync run for it; a failed run is only recorded, for that session.
Outcome run_local(AppState& state, shell::Shell& shell, const ZuvCommandRequest& request) {
  std::optional<SecretString> token;
  if (is_personalisation_mutation(request)) {
    auto session = requested_session(state, request);
    if (!session) return std::unexpected(std::move(session.error()));
    token = std::move(*session);
  }
  if (auto done = handle_local_command(request, state, shell); !done) return from(std::move(done));
  if (!token) return succeeded();
  const auto sync = shell.state<PersonalisationSync>();
  if (!sync) return succeeded();
  auto synced = sync->sync_personalisation_for_session(state, *token);
  if (synced) return succeeded();
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  sync->record_scoped_sync_failure(*guard, *token, synced.error());
  return succeeded();
}

// The session check of the retry and refresh actions, made under the lock.
CommandResult<SecretString> privacy_retry_token(AppState& state, const ZuvCommandRequest& request) {
  return requested_session(state, request);
}

Outcome privacy_retry(AppState& state, PersonalisationSync& sync, const ZuvCommandRequest& request) {
  auto token = privacy_retry_token(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  auto flushed = sync.flush(state, *token);
  if (flushed) return succeeded();
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (require_session(*guard, *token)) sync.record_privacy(guard->snapshot, flushed.error());
  return std::unexpected(std::move(flushed.error()));
}

Outcome sync_refresh(AppState& state, PersonalisationSync& sync, const ZuvCommandRequest& request) {
  auto token = privacy_retry_token(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  auto synced = sync.sync_personalisation_for_session(state, *token);
  if (synced) return succeeded();
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  sync.record_scoped_sync_failure(*guard, *token, synced.error());
  return std::unexpected(std::move(synced.error()));
}

}  // namespace

CommandFailure unsupported_command(std::string_view action) {
  return CommandFailure(kUnsupportedCommandCode, fill_message(kUnsupportedCommandMessage, action));
}

CommandFailure action_not_built(std::string_view action) {
  return CommandFailure(kActionNotBuiltCode, fill_message(kActionNotBuiltMessage, action));
}

CommandResult<void> PersonalisationSync::restore_personalisation_for_session(AppState&, const SecretString&) {
  return std::unexpected(action_not_built("device.check_approval"));
}

Outcome execute_command_inner(AppState& state, shell::Shell& shell, ZuvCommandRequest request) {
  const auto route = find_route(request.action);
  if (!route) return run_local(state, shell, request);
  switch (*route) {
    case Route::Cleanup:
      return std::unexpected(CommandFailure(kCleanupUnavailableCode, kCleanupUnavailableMessage));
    case Route::SetBoolean:
      // The cloud privacy preferences and the encrypted sync switch have handlers of their own,
      // which this build lacks; every other key is a local setting.
      if (is_cloud_privacy_setting(request) || is_encrypted_sync_setting(request)) {
        return std::unexpected(action_not_built(request.action));
      }
      return run_local(state, shell, request);
    case Route::UpdateCheck: {
      auto checked = handle_app_update(state, shell, false);
      if (!checked) return std::unexpected(std::move(checked.error()));
      return succeeded();
    }
    case Route::PrivacyRetry:
    case Route::SyncRefresh:
    case Route::SyncRetryLocal: {
      const auto sync = shell.state<PersonalisationSync>();
      if (!sync) return std::unexpected(action_not_built(request.action));
      if (*route == Route::PrivacyRetry) return privacy_retry(state, *sync, request);
      if (*route == Route::SyncRefresh) return sync_refresh(state, *sync, request);
      return from(sync->handle_retry_local_sync(request, state));
    }
    case Route::PermissionRequest:
      return from(handle_permission_request(request, state, shell));
    case Route::PermissionSettings:
      return from(open_permission_settings(request, state, shell));
    case Route::PermissionRefresh:
      return from(handle_permission_refresh(state));
    case Route::PermissionContinue:
      return from(handle_permission_continue(request, state));
    case Route::DictationStart:
      return from(handle_dictation_start(request, state, shell));
    case Route::DictationStop:
      return from(handle_dictation_stop(request, state));
    case Route::DictationCancel:
      return from(handle_dictation_cancel(request, state));
    case Route::DictationTestBegin:
    case Route::DictationTestFinish:
      return from(handle_dictation_test_mode(request, state, *route == Route::DictationTestBegin));
    case Route::RetryInsertion:
      return from(handle_retry_insertion(state));
    case Route::ShareDiagnostics:
      return from(diagnostic_share_commands::command(state, request));
    case Route::SignOut:
      return from(handle_sign_out(request, state));
    case Route::DeviceApprove:
      return from(handle_approve_device(state, request));
    case Route::DeviceCheckApproval:
      return from(handle_check_device_approval(state, shell, request));
    case Route::Register:
      return from(handle_register(request, state));
    case Route::ResendVerification:
      return from(handle_resend_verification(request, state));
    case Route::VerifyEmail:
      return from(handle_verify_email(request, state));
    case Route::RequestPasswordReset:
      return from(handle_request_password_reset(request, state));
    case Route::ResetPassword:
      return from(handle_reset_password(request, state));
    case Route::ModelCancel:
      return from(handle_model_cancel(state));
    case Route::SetLanguage:
      return from(handle_set_language(request, state, shell));
    case Route::SetLanguages:
      return from(handle_set_languages(request, state, shell));
    case Route::ModelEnsure:
      return from(handle_model_ensure(state, shell));
    case Route::ModelDownload:
      return from(handle_model_download(request, state, shell));
    case Route::OpenDownload:
      return from(open_update_download(shell));
    case Route::DiscardRecovery:
      return from(handle_discard_recovery(request, state));
    case Route::CloudRefresh:
      return from(handle_cloud_refresh(state, shell, request));
    case Route::SetPhoto:
      return from(set_photo(request, state));
    case Route::RemovePhoto:
      return from(remove_photo(request, state));
    case Route::UpdateName:
      return from(profile::update_name(request, state));
    case Route::RequestEmailChange:
      return from(profile::request_email_change(request, state));
    case Route::CancelEmailChange:
      return from(profile::cancel_email_change(request, state));
    case Route::VerifyEmailChange:
      return from(profile::verify_email_change(request, state));
    case Route::DeleteAccount:
      return from(handle_delete_account(request, state));
    case Route::Login:
    case Route::VerifyMfa:
      return from(handle_login(state, shell, request, *route == Route::VerifyMfa));
    case Route::UseRecoveryCode:
      return from(handle_mfa_recovery(state, request));
    case Route::BeginMfa:
      return from(handle_begin_mfa(request, state));
    case Route::ConfirmMfa:
      return handle_confirm_mfa(request, state);
    case Route::DisableMfa:
      return from(handle_disable_mfa(request, state));
    case Route::AcknowledgeRecoveryCodes:
      return from(handle_acknowledge_recovery_codes(request, state));
    case Route::ChangePassword:
      return from(handle_change_password(request, state));
    case Route::NotBuilt:
      break;
  }
  return std::unexpected(action_not_built(request.action));
}

bool is_personalisation_mutation(const ZuvCommandRequest& request) {
  static constexpr std::array<std::string_view, 11> kMutations = {
      "snippet.add",    "snippet.update",    "snippet.remove",    "app_behaviour.set",
      "vocabulary.add", "vocabulary.remove", "correction.remove", "learning.remove",
      "learning.clear", "graph.remove",      "graph.correct",
  };
  for (std::string_view action : kMutations) {
    if (request.action == action) return true;
  }
  return set_boolean_key_is(request, {"learnFromCorrections", "appBehaviour"});
}

bool is_cloud_privacy_setting(const ZuvCommandRequest& request) {
  return set_boolean_key_is(request, {"analytics", "productImprovement", "marketingMessages"});
}

bool is_encrypted_sync_setting(const ZuvCommandRequest& request) {
  return set_boolean_key_is(request, {"encryptedSync"});
}

void sync_permission_snapshot(AppStateInner& state) {
  const PermissionStatus microphone = macos_microphone_status(state.permissions);
  const PermissionStatus accessibility = accessibility_status(state.permissions);
  set_value(state.snapshot, "/permissions/microphone", std::string(permission_text(microphone)));
  set_value(state.snapshot, "/permissions/accessibility",
            std::string(permission_text(accessibility)));
}

}  // namespace zuv::app
