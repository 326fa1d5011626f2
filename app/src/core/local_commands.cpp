#include "zuv/app/core/local_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuv/app/account/account.hpp"
#include "zuv/app/dictation/app_adaptation.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/app/dictation/shortcut_setting.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

namespace {

using Snapshot = nlohmann::json;

// What the tail does after an action's arm succeeded.
enum class Analytics : std::uint8_t { None, SettingsChanged, OnboardingCompleted };

enum class Arm : std::uint8_t {
  SetBoolean,
  SetWakePhrase,
  SetInputDevice,
  AppBehaviour,
  SetLanguage,
  SetLanguages,
  OnboardingFinish,
  OnboardingDeferRecoveryKit,
  OnboardingSkipWakePhrase,
  OnboardingEnableWakePhrase,
  OnboardingAdvance,
  ShowSignInScreen,
  TailOnly,
  PersonalList,
};

struct LocalAction {
  std::string_view name;
  Arm arm;
  bool wake;
  bool save;
  bool onboarding_flags;
  Analytics analytics;
};

constexpr auto kSettings = Analytics::SettingsChanged;
constexpr auto kCompleted = Analytics::OnboardingCompleted;
constexpr auto kNone = Analytics::None;

// The actions run under the lock, with their tail flags.
constexpr std::array kLocalActions = {
    LocalAction{"settings.set_boolean", Arm::SetBoolean, false, true, false, kSettings},
    LocalAction{"settings.set_wake_phrase", Arm::SetWakePhrase, true, true, false, kSettings},
    LocalAction{"settings.set_input_device", Arm::SetInputDevice, true, true, false, kSettings},
    LocalAction{"app_behaviour.set", Arm::AppBehaviour, false, true, false, kSettings},
    LocalAction{"settings.set_language", Arm::SetLanguage, true, true, false, kSettings},
    LocalAction{"settings.set_languages", Arm::SetLanguages, true, true, false, kSettings},
    LocalAction{"onboarding.finish", Arm::OnboardingFinish, false, true, true, kCompleted},
    LocalAction{"onboarding.defer_recovery_kit", Arm::OnboardingDeferRecoveryKit, false, true, true, kCompleted},
    LocalAction{"onboarding.skip_wake_phrase", Arm::OnboardingSkipWakePhrase, true, true, false, kSettings},
    LocalAction{"onboarding.enable_wake_phrase", Arm::OnboardingEnableWakePhrase, true, true, false, kSettings},
    LocalAction{"onboarding.advance", Arm::OnboardingAdvance, false, true, false, kNone},
    LocalAction{"auth.show_welcome", Arm::ShowSignInScreen, false, false, false, kNone},
    LocalAction{"auth.show_sign_in", Arm::ShowSignInScreen, false, false, false, kNone},
    LocalAction{"auth.show_create_account", Arm::ShowSignInScreen, false, false, false, kNone},
    LocalAction{"auth.show_reset_password", Arm::ShowSignInScreen, false, false, false, kNone},
    LocalAction{"shortcut.record", Arm::TailOnly, false, false, false, kNone},
    // The personal lists: the arm changes the account's stores and the list, the tail saves.
    LocalAction{"vocabulary.add", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"vocabulary.remove", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"correction.remove", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"learning.remove", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"learning.clear", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"graph.remove", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"graph.correct", Arm::PersonalList, false, true, false, kNone},
    LocalAction{"transcript.delete", Arm::PersonalList, false, true, false, kNone},
};

// Run before the lock is taken, each with its own locking.
constexpr std::array<std::string_view, 3> kSnippetActions = {"snippet.add", "snippet.update", "snippet.remove"};

struct Guard {
  std::string_view action;
  std::string_view code;
  std::string_view message;
};

// Families that other subsystems handle; reaching the local handler they only fail.
constexpr std::array kGuards = {
    Guard{"dictation.start", kDictationRuntimeUnavailableCode, kDictationRuntimeUnavailableMessage},
    Guard{"dictation.stop", kDictationRuntimeUnavailableCode, kDictationRuntimeUnavailableMessage},
    Guard{"dictation.cancel", kDictationRuntimeUnavailableCode, kDictationRuntimeUnavailableMessage},
    Guard{"recovery.retry_insertion", kDictationRuntimeUnavailableCode, kDictationRuntimeUnavailableMessage},
    Guard{"security.change_password", kSecurityFlowUnavailableCode, kSecurityFlowUnavailableMessage},
    Guard{"security.begin_mfa", kSecurityFlowUnavailableCode, kSecurityFlowUnavailableMessage},
    Guard{"security.manage_mfa", kSecurityFlowUnavailableCode, kSecurityFlowUnavailableMessage},
    Guard{"account.delete", kRecentAuthRequiredCode, kRecentAuthRequiredMessage},
    Guard{"update.check", kUpdateAdapterUnavailableCode, kUpdateAdapterUnavailableMessage},
    Guard{"model.download", kModelManagerUnavailableCode, kModelManagerUnavailableMessage},
};

const LocalAction* find_local_action(std::string_view action) {
  for (const auto& entry : kLocalActions) {
    if (entry.name == action) return &entry;
  }
  return nullptr;
}

// ----- preference settings ------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kBooleanSettings = {"appBehaviour", "useNearbyText", "encryptedSync",
                                                              "learnFromCorrections"};

CommandResult<void> set_boolean(AppStateInner& state, const Snapshot& payload) {
  auto key = payload_string(payload, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto enabled = payload_bool(payload, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (std::ranges::find(kBooleanSettings, *key) == kBooleanSettings.end()) {
    return command_failure(kInvalidSettingCode, kInvalidSettingMessage);
  }
  if (*enabled && *key == "useNearbyText" && !capability(state.snapshot, "nearbyTextAvailable")) {
    return command_failure(kNearbyTextUnavailableCode, kNearbyTextUnavailableMessage);
  }
  if (*enabled && *key == "encryptedSync" && !capability(state.snapshot, "encryptedSyncAvailable")) {
    return command_failure(kEncryptedSyncUnavailableCode, kEncryptedSyncUnavailableMessage);
  }
  // Learning begun under the old setting must not be committed, whichever way it changes.
  if (*key == "learnFromCorrections") state.learning_scope.invalidate();
  set_value(state.snapshot, "/settings/" + std::string(*key), *enabled);
  return {};
}

CommandResult<void> set_wake_phrase(AppStateInner& state, const Snapshot& payload) {
  auto enabled = payload_bool(payload, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (*enabled && !capability(state.snapshot, "wakePhraseAvailable")) {
    return command_failure(kWakePhraseUnavailableCode, kWakePhraseUnavailableMessage);
  }
  set_value(state.snapshot, "/settings/wakePhraseEnabled", *enabled);
  set_value(state.snapshot, "/wakeError", nullptr);
  return {};
}

bool text_member_equals(const nlohmann::json& object, const char* key, std::string_view expected) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

CommandResult<void> set_input_device(AppStateInner& state, const Snapshot& payload) {
  auto id = payload_owned_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  nlohmann::json* devices = resolve_pointer(state.snapshot, "/audioDevices");
  const bool available =
      devices != nullptr && devices->is_array() && std::ranges::any_of(*devices, [&](const nlohmann::json& device) {
        return device.is_object() && text_member_equals(device, "id", *id) &&
               text_member_equals(device, "state", "available");
      });
  if (!available) return command_failure(kInputDeviceUnavailableCode, kInputDeviceUnavailableMessage);
  set_value(state.snapshot, "/settings/inputDeviceId", *id);
  set_value(state.snapshot, "/wakeError", nullptr);
  devices = resolve_pointer(state.snapshot, "/audioDevices");
  for (auto& device : *devices) {
    if (device.is_object()) device["selected"] = text_member_equals(device, "id", *id);
  }
  return {};
}

CommandResult<void> set_app_behaviour(AppStateInner& state, const Snapshot& payload) {
  auto id = payload_owned_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto enabled = payload_bool(payload, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // The catalog repair inside may change "/applications" even when the row is then missing.
  if (!app_adaptation::set_enabled(state.snapshot, *id, *enabled)) {
    return command_failure(kItemNotFoundCode, kApplicationNotFoundMessage);
  }
  return {};
}

// ----- language selection -------------------------------------------------------------------

// The model of a new selection is prepared afresh, unless a preparation is already running.
void reset_model_setup(AppStateInner& state, const std::vector<std::string>& selection) {
  set_value(state.snapshot, "/settings/languageIds", selection);
  set_value(state.snapshot, "/settings/modelSetupPaused", false);
  set_value(state.snapshot, "/settings/modelSetupFailure", nullptr);
  if (!state.model_progress) {
    state.model_download = zuv::model_download::Idle{};
    set_value(state.snapshot, "/modelSetup", nlohmann::json{{"state", "idle"}});
  }
}

std::optional<std::string> primary_language(const Snapshot& snapshot) {
  const nlohmann::json* primary = resolve_pointer(snapshot, "/settings/languageId");
  if (primary == nullptr || !primary->is_string()) return std::nullopt;
  return primary->get<std::string>();
}

CommandResult<void> set_language(AppStateInner& state, const Snapshot& payload) {
  if (dictation_is_active(state)) return command_failure(kDictationActiveCode, kStopBeforeLanguageMessage);
  auto id = payload_owned_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto valid = language_catalog::validate_selection(state.snapshot, nlohmann::json::array({*id}));
  if (!valid) return command_failure(kLanguageUnavailableCode, valid.error());

  std::vector<std::string> selection = language_catalog::selected_ids(state.snapshot);
  if (std::ranges::find(selection, *id) == selection.end()) {
    // The new language takes the primary's slot (the first slot when the primary is not listed).
    std::size_t slot = 0;
    if (const auto primary = primary_language(state.snapshot)) {
      const auto found = std::ranges::find(selection, *primary);
      if (found != selection.end()) slot = static_cast<std::size_t>(found - selection.begin());
    }
    if (selection.empty()) {
      selection.push_back(*id);
    } else {
      selection[slot] = *id;
    }
    reset_model_setup(state, selection);
  }
  set_value(state.snapshot, "/settings/languageId", *id);
  return {};
}

CommandResult<void> set_languages(AppStateInner& state, const Snapshot& payload) {
  if (dictation_is_active(state)) return command_failure(kDictationActiveCode, kStopBeforeLanguagesMessage);
  const auto ids = payload.is_object() ? payload.find("ids") : payload.end();
  const nlohmann::json requested = ids != payload.end() ? *ids : nlohmann::json(nullptr);
  auto valid = language_catalog::validate_selection(state.snapshot, requested);
  if (!valid) return command_failure(kInvalidLanguagesCode, valid.error());

  std::string primary = valid->front();
  if (const auto current = primary_language(state.snapshot); current && std::ranges::find(*valid, *current) != valid->end()) {
    primary = *current;
  }
  reset_model_setup(state, *valid);
  set_value(state.snapshot, "/settings/languageId", primary);
  return {};
}

// ----- onboarding and the sign-in screens ---------------------------------------------------

CommandResult<void> onboarding_finish(AppStateInner& state, bool defer_recovery_kit) {
  if (auto ready = ensure_recovery_kit_step(state.snapshot); !ready) return ready;
  // Only the snapshot changes here: the command's save copies both flags into the protected
  // state.
  if (defer_recovery_kit) set_value(state.snapshot, "/onboarding/recoveryKitDeferred", true);
  set_value(state.snapshot, "/onboarding/complete", true);
  return {};
}

CommandResult<void> onboarding_wake_phrase(AppStateInner& state, bool enable) {
  if (enable && !capability(state.snapshot, "wakePhraseAvailable")) {
    return command_failure(kWakePhraseUnavailableCode, kWakePhraseUnavailableMessage);
  }
  set_value(state.snapshot, "/settings/wakePhraseEnabled", enable);
  set_value(state.snapshot, "/wakeError", nullptr);
  set_onboarding_step(state.snapshot, "try_zuv");
  return {};
}

CommandResult<void> onboarding_advance(AppStateInner& state, const Snapshot& payload) {
  std::optional<std::string> step;
  if (payload.is_object()) {
    const auto found = payload.find("step");
    if (found != payload.end() && found->is_string()) step = found->get<std::string>();
  }
  const bool in_app_test = DictationDestination::from_snapshot(state.snapshot).kind == DictationDestination::Kind::Test;
  if (in_app_test && (!step || *step == "try_zuv") && dictation_is_active(state)) {
    return command_failure(kDictationActiveCode, kDictationActiveMessage);
  }
  return advance_requested_onboarding_step(state.snapshot, step);
}

std::string_view sign_in_step(std::string_view action) {
  if (action == "auth.show_welcome") return "welcome";
  if (action == "auth.show_sign_in") return "sign_in";
  if (action == "auth.show_create_account") return "create_account";
  return "reset_password";
}

// Opening a sign-in screen ends any sign-in or password-reset attempt; a half-finished session
// that attempt had installed is cleared here and revoked at the cloud in the background.
CommandResult<void> show_sign_in_screen(AppStateInner& state, std::string_view action) {
  if (auto ended = end_auth_attempts(state); !ended) return ended;
  set_value(state.snapshot, "/onboarding/notice", nullptr);
  set_onboarding_step(state.snapshot, sign_in_step(action));
  return {};
}

CommandResult<void> run_arm(AppStateInner& state, const LocalAction& local, const ZuvCommandRequest& request) {
  const Snapshot& payload = request.payload;
  switch (local.arm) {
    case Arm::SetBoolean:
      return set_boolean(state, payload);
    case Arm::SetWakePhrase:
      return set_wake_phrase(state, payload);
    case Arm::SetInputDevice:
      return set_input_device(state, payload);
    case Arm::AppBehaviour:
      return set_app_behaviour(state, payload);
    case Arm::SetLanguage:
      return set_language(state, payload);
    case Arm::SetLanguages:
      return set_languages(state, payload);
    case Arm::OnboardingFinish:
      return onboarding_finish(state, false);
    case Arm::OnboardingDeferRecoveryKit:
      return onboarding_finish(state, true);
    case Arm::OnboardingSkipWakePhrase:
      return onboarding_wake_phrase(state, false);
    case Arm::OnboardingEnableWakePhrase:
      return onboarding_wake_phrase(state, true);
    case Arm::OnboardingAdvance:
      return onboarding_advance(state, payload);
    case Arm::ShowSignInScreen:
      return show_sign_in_screen(state, local.name);
    case Arm::TailOnly:
      return {};
    case Arm::PersonalList:
      break;
  }
  return run_personal_list_action(state, request);
}

}  // namespace

CommandResult<void> handle_local_command(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  const std::string& action = request.action;
  if (std::ranges::find(kSnippetActions, action) != kSnippetActions.end()) {
    return handle_snippet_command(request, state);
  }
  if (action == "settings.set_shortcut") return change_global_shortcut(request, state, shell);

  bool wake = false;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto bound = require_personalisation_account(inner, request); !bound) return bound;

    const LocalAction* local = find_local_action(action);
    if (local == nullptr) {
      for (const auto& family : kGuards) {
        if (family.action == action) return command_failure(family.code, family.message);
      }
      return std::unexpected(unsupported_command(action));
    }

    std::optional<nlohmann::json> previous_settings;
    if (local->arm == Arm::SetLanguage || local->arm == Arm::SetLanguages) {
      const nlohmann::json* settings = resolve_pointer(inner.snapshot, "/settings");
      previous_settings = settings != nullptr ? *settings : nlohmann::json(nullptr);
    }
    if (auto done = run_arm(inner, *local, request); !done) return done;

    if (is_personalisation_mutation(request)) mark_sync_dirty_locked(inner);
    if (local->wake) inner.wake.stop();
    set_value(inner.snapshot, "/onboarding/notice", nullptr);
    refresh_derived_state(inner);
    if (local->save) {
      if (auto saved = persist_snapshot(inner, local->onboarding_flags); !saved) {
        if (previous_settings) {
          inner.secure.settings = *previous_settings;
          set_value(inner.snapshot, "/settings", std::move(*previous_settings));
          refresh_derived_state(inner);
        }
        return saved;
      }
    }
    switch (local->analytics) {
      case Analytics::SettingsChanged:
        record_analytics(inner, kAnalyticsSettingsChanged, std::nullopt, kAnalyticsNoDetail);
        break;
      case Analytics::OnboardingCompleted:
        record_analytics(inner, kAnalyticsOnboardingCompleted, std::nullopt, kAnalyticsNoDetail);
        break;
      case Analytics::None:
        break;
    }
    wake = local->wake;
  }
  if (wake) reconcile_wake(shell);
  return {};
}

}  // namespace zuv::app
