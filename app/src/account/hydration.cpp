#include "zuv/app/account/hydration.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/account_analytics_commands.hpp"
#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/privacy_preferences.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

// 404 means "this device has published no key" only together with the code.
bool is_missing_key(const CloudError& error) {
  return error.status == std::optional<std::uint16_t>(404) && error.code == kDeviceKeyNotFoundCode;
}

std::string onboarding_platform(const nlohmann::json& snapshot) {
  const nlohmann::json* platform = resolve_pointer(snapshot, "/onboarding/platform");
  if (platform == nullptr || !platform->is_string()) return "windows";
  return platform->get<std::string>();
}

std::unexpected<CommandFailure> auth_cancelled() {
  return std::unexpected(CommandFailure(kAuthCancelledCode, kAuthCancelledMessage));
}

}  // namespace

CloudResult<CloudHydration> CloudClient::hydrate(const SecretString& session_token, std::string_view device_id,
                                                 const std::atomic<bool>* abandoned) const {
  CloudHydration hydration;
  auto preferences = send<json::Value>(HttpMethod::Get, "v1/privacy/preferences", nullptr, &session_token, {}, abandoned);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  hydration.privacy_preferences = std::move(*preferences);

  auto devices = send<std::vector<CloudDevice>>(HttpMethod::Get, "v1/devices", nullptr, &session_token, {}, abandoned);
  if (!devices) return std::unexpected(std::move(devices.error()));
  hydration.devices = std::move(*devices);

  auto own = device_key(session_token, device_id, abandoned);
  if (own) {
    hydration.current_device_key = std::move(*own);
  } else if (!is_missing_key(own.error())) {
    return std::unexpected(std::move(own.error()));
  }

  const std::size_t keyed = std::min(hydration.devices.size(), kHydrationKeyedDevices);
  for (std::size_t i = 0; i < keyed; ++i) {
    const std::string& id = hydration.devices[i].id;
    if (id == device_id) {
      if (hydration.current_device_key) hydration.device_keys.push_back(*hydration.current_device_key);
      continue;
    }
    auto key = device_key(session_token, id, abandoned);
    if (key) {
      hydration.device_keys.push_back(std::move(*key));
    } else if (!is_missing_key(key.error())) {
      return std::unexpected(std::move(key.error()));
    }
  }
  return hydration;
}

CommandResult<DeviceContext> authenticated_device_context(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  const AppStateInner& inner = *guard;
  if (!inner.secure.session) return std::unexpected(CommandFailure(kNotAuthenticatedCode, kNotAuthenticatedMessage));
  return DeviceContext{.token = inner.secure.session->token,
                       .device_id = inner.secure.device_id,
                       .platform = onboarding_platform(inner.snapshot)};
}

void apply_hydration(AppStateInner& state, CloudHydration hydration) {
  nlohmann::json& snapshot = state.snapshot;
  apply_privacy(snapshot, hydration.privacy_preferences);
  const nlohmann::json* analytics = resolve_pointer(snapshot, "/settings/analytics");
  const bool allowed = analytics != nullptr && analytics->is_boolean() && analytics->get<bool>() &&
                       !state.secure.analytics_revoked_locally;
  if (allowed) {
    set_value(snapshot, "/settings/analytics", true);
  } else {
    set_value(snapshot, "/settings/analytics", false);
    state.observability.set_analytics_enabled(false);
  }

  const auto statuses = device_key_statuses(hydration.device_keys);
  nlohmann::json entries = nlohmann::json::array();
  fill_device_entries(entries, hydration.devices, statuses, state.secure.device_id, onboarding_platform(snapshot));
  set_value(snapshot, "/devices", std::move(entries));

  const auto& current = hydration.current_device_key;
  set_value(snapshot, "/capabilities/deviceKeyBound", current.has_value());
  set_value(snapshot, "/currentDeviceKeyStatus", current ? nlohmann::json(current->status) : nlohmann::json());
  set_value(snapshot, "/online", true);
  refresh_derived_state(state);
}

CommandResult<void> refresh_cloud_data_for_session(const CloudClient& cloud, AppState& state,
                                                   const SecretString* expected_token) {
  auto context = authenticated_device_context(state);
  if (!context) return std::unexpected(std::move(context.error()));
  if (expected_token != nullptr && !(*expected_token == context->token)) return auth_cancelled();

  // The account's analytics consent would be fetched here, its consent epoch noted first.
  // Fetching and verifying a consent is not part of this build, so every run takes it as not
  // fetched: account analytics are suspended below and no consent is ever installed unverified.
  auto hydration = cloud.hydrate(context->token, context->device_id);

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (!require_session(inner, context->token)) return auth_cancelled();
  if (!hydration) {
    account_analytics_commands::suspend(inner, account_analytics_commands::kVerifyOnlineNotice);
    return std::unexpected(cloud_failure(std::move(hydration.error())));
  }
  apply_hydration(inner, std::move(*hydration));
  // No verified consent: account analytics stay suspended until one can be verified online.
  account_analytics_commands::suspend(inner, account_analytics_commands::kVerifyOnlineNotice);
  return persist_snapshot(inner, false);
}

}  // namespace zuv::app
