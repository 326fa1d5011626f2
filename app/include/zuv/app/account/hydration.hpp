// Account hydration: the signed-in account's cloud-side state brought into the snapshot (its
// privacy preferences, its devices with the key status of each, this device's own key), after
// every sign-in and whenever the interface asks for an account refresh.
//
// CloudClient::hydrate fetches, apply_hydration writes into the snapshot, and
// refresh_cloud_data_for_session runs both around the account analytics consent and applies the
// result only while the session it started with is still the current one. No lock is held while
// a request is under way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppState;
struct AppStateInner;

// The devices of the list, counted from its start, whose keys a run asks for (this device's
// entry counts among them); entries after these show "registered".
inline constexpr std::size_t kHydrationKeyedDevices = 32;
inline constexpr std::string_view kDeviceKeyNotFoundCode = "device_key_not_found";

// What CloudClient::hydrate brings back.
struct CloudHydration {
  // The data of GET v1/privacy/preferences, whatever JSON it is.
  json::Value privacy_preferences;
  // The account's devices in the cloud's order.
  std::vector<CloudDevice> devices;
  // The published keys among the first kHydrationKeyedDevices devices, in list order.
  std::vector<CloudDeviceKey> device_keys;
  // This device's key; absent when the cloud has none.
  std::optional<CloudDeviceKey> current_device_key;
};

// The signed-in device as the cloud knows it: a copy of the session token (wiped when dropped),
// the protected state's device_id and "/onboarding/platform" ("windows" when that is missing or
// not a text).
struct DeviceContext {
  SecretString token;
  std::string device_id;
  std::string platform;
};

// Takes the state lock for the copies only. Fails "state_unavailable" (poisoned lock) or
// "not_authenticated" "Sign in to Zuv first." (no session).
CommandResult<DeviceContext> authenticated_device_context(AppState& state);

// With the state lock held, consuming `hydration`: the privacy preferences through
// apply_privacy; "/settings/analytics" stays true only when analytics was not withdrawn on this
// device (otherwise false, and product analytics off); "/devices" rebuilt as a whole, one entry
// per device of the list; "/capabilities/deviceKeyBound", "/currentDeviceKeyStatus" and
// "/online" true; then the derived fields. Saves nothing.
void apply_hydration(AppStateInner& state, CloudHydration hydration);

// One account refresh for the signed-in session: the device context, the `expected_token`
// check ("auth_cancelled" when given and not the session's), the consent epoch noted, the
// consent fetch, CloudClient::hydrate, then under one hold of the lock to the end: a session
// gone or replaced meanwhile fails "auth_cancelled" with nothing applied; a failed hydration
// suspends account analytics with kVerifyOnlineNotice and fails with its cloud_failure (nothing
// persisted); otherwise the hydration is applied and, as no consent can be verified in this
// build, account analytics are suspended with the same notice and the snapshot persisted (its
// failure is the answer). The caller emits the snapshot.
CommandResult<void> refresh_cloud_data_for_session(const CloudClient& cloud, AppState& state,
                                                   const SecretString* expected_token);

}  // namespace zuv::app
