// The enrolment of this computer after a sign-in: registration with the cloud, the one-time
// device credential, this device's agreement and signing keys, and the publication of their
// public halves. Each record is saved as soon as it is made, so a later failure keeps it.
#include <utility>

#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/hydration.hpp"
#include "zuv/app/account/password_login.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/trusted_device/trusted_device.hpp"

namespace zuv::app {
namespace {

CommandResult<void> fail(std::string_view code, std::string_view message) { return command_failure(code, message); }

// Registers `device_id` and stores what the cloud answered; whether a credential is stored.
CommandResult<bool> register_and_store(const CloudClient& cloud, AppState& state, const SecretString& token,
                                       const std::string& device_id, const std::string& platform) {
  auto registered = cloud.register_device(token, device_id, platform);
  if (!registered) return std::unexpected(cloud_failure(std::move(registered.error())));
  return store_device_registration(state, token, device_id, std::move(*registered));
}

// The bound key of this device: both flags written under the lock once the session still holds
// `token`.
CommandResult<void> mark_bound(AppState& state, const SecretString& token, const CloudDeviceKey& key) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (auto current = require_session(*guard, token); !current) return current;
  set_value(guard->snapshot, "/capabilities/deviceKeyBound", true);
  set_value(guard->snapshot, "/currentDeviceKeyStatus", key.status);
  return {};
}

// A cloud key for this device is accepted only when it is the key of the secrets this device
// holds: the same version and the same two public keys. Binding by version alone would let
// other computers seal the personalisation key to keys this one cannot open.
CommandResult<void> bind_existing_key(AppState& state, const SecretString& token, const std::string& device_id,
                                      const CloudDeviceKey& key) {
  if (key.device_id != device_id) return fail(kInvalidCloudResponseCode, kKeysForDifferentDeviceMessage);
  std::optional<DeviceSecrets> secrets;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    if (auto current = require_session(*guard, token); !current) return current;
    if (!guard->secure.device_secrets) return fail(kDeviceKeyMissingCode, kEnrolKeyMissingMessage);
    if (guard->secure.device_secrets->key_version != key.key_version) {
      return fail(kDeviceKeyMismatchCode, kDeviceKeyMismatchMessage);
    }
    secrets = *guard->secure.device_secrets;
  }
  auto material = trusted_device::DeviceKeyMaterial::from_secrets(device_id, secrets->key_version,
                                                                  secrets->agreement_secret.bytes(),
                                                                  secrets->signing_secret.bytes());
  if (!material) return fail(kDeviceKeyInvalidCode, kEnrolKeyInvalidMessage);
  const auto cloud_keys = device_public_keys(key);
  const auto own = material->public_keys();
  if (!cloud_keys || cloud_keys->agreement_public_key != own.agreement_public_key ||
      cloud_keys->signing_public_key != own.signing_public_key) {
    return fail(kDeviceKeyMismatchCode, kDeviceKeyMismatchMessage);
  }
  return mark_bound(state, token, key);
}

// No key at the cloud yet: the stored secrets, created (version 1) and saved when absent, are
// published with expected version 0.
CommandResult<void> publish_new_key(const CloudClient& cloud, AppState& state, const SecretString& token,
                                    const std::string& device_id) {
  std::optional<SecretString> credential;
  std::optional<DeviceSecrets> secrets;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (auto current = require_session(inner, token); !current) return current;
    if (!inner.secure.device_credential) {
      return fail(kDeviceCredentialMissingCode, kEnrolCredentialMissingMessage);
    }
    credential = *inner.secure.device_credential;
    if (!inner.secure.device_secrets) {
      DeviceSecrets created{.key_version = 1, .agreement_secret = {}, .signing_secret = {}};
      // The second draw only after the first succeeded.
      if (!try_fill_random(created.agreement_secret.bytes()) || !try_fill_random(created.signing_secret.bytes())) {
        return fail(kSecureRandomUnavailableCode, kSecureRandomUnavailableMessage);
      }
      inner.secure.device_secrets = std::move(created);
      if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) return saved;
    }
    secrets = *inner.secure.device_secrets;
  }
  auto material = trusted_device::DeviceKeyMaterial::from_secrets(device_id, secrets->key_version,
                                                                  secrets->agreement_secret.bytes(),
                                                                  secrets->signing_secret.bytes());
  if (!material) return fail(kDeviceKeyInvalidCode, kEnrolKeyInvalidMessage);
  const auto keys = material->public_keys();
  auto published = put_device_key(cloud, token, device_id, *credential, 0, base64url_encode(keys.agreement_public_key),
                                  base64url_encode(keys.signing_public_key));
  if (!published) return std::unexpected(cloud_failure(std::move(published.error())));
  if (published->device_id != device_id) return fail(kInvalidCloudResponseCode, kKeysForDifferentDeviceMessage);
  return mark_bound(state, token, *published);
}

}  // namespace

CommandResult<bool> store_device_registration(AppState& state, const SecretString& token, std::string_view device_id,
                                              RegisteredDevice registered) {
  if (registered.id != device_id) return command_failure(kInvalidCloudResponseCode, kDifferentDeviceIdMessage);
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto current = require_session(inner, token); !current) return std::unexpected(std::move(current.error()));
  bool stored = inner.secure.device_credential.has_value();
  if (registered.device_credential) {
    inner.secure.device_credential = std::move(*registered.device_credential);  // the old one wipes itself
    stored = true;
  }
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return stored;
}

CloudResult<CloudDeviceKey> put_device_key(const CloudClient& cloud, const SecretString& token,
                                           std::string_view device_id, const SecretString& credential,
                                           std::uint64_t expected_version, std::string_view agreement_public_key,
                                           std::string_view signing_public_key) {
  const auto segment = cloud_path_segment(device_id);
  if (!segment) return std::unexpected(CloudError{std::string(kInvalidCloudUrlCode), std::nullopt});
  json::Value::Members members;
  members.push_back(member("expected_version", json::Value::unsigned_number(expected_version)));
  members.push_back(member("agreement_public_key", json::Value::string(agreement_public_key)));
  members.push_back(member("signing_public_key", json::Value::string(signing_public_key)));
  const json::Value body = json::Value::object(std::move(members));
  const HttpHeader headers[] = {HttpHeader{std::string(kDeviceCredentialHeader), SecretString(credential.view())}};
  return cloud.send<CloudDeviceKey>(HttpMethod::Put, "v1/devices/" + *segment + "/e2ee-key", &body, &token, headers);
}

CommandResult<void> enrol_current_device(const CloudClient& cloud, AppState& state, const SecretString& token) {
  auto context = authenticated_device_context(state);
  if (!context) return std::unexpected(std::move(context.error()));
  if (!(context->token == token)) return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  std::string device_id = context->device_id;

  auto stored = register_and_store(cloud, state, token, device_id, context->platform);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    // Neither an issued nor a stored credential: this identity cannot be proven any more, so the
    // device starts over under a new one, once.
    {
      auto guard = state.lock();
      if (guard.poisoned()) return state_unavailable_error();
      AppStateInner& inner = *guard;
      if (auto current = require_session(inner, token); !current) return current;
      inner.secure.reset_device_identity();
      device_id = inner.secure.device_id;
      if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) return saved;
    }
    stored = register_and_store(cloud, state, token, device_id, context->platform);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return fail(kDeviceCredentialMissingCode, kEnrolCredentialMissingMessage);
  }

  auto existing = cloud.device_key(token, device_id);
  if (existing) return bind_existing_key(state, token, device_id, *existing);
  if (existing.error().status == 404 && existing.error().code == kDeviceKeyNotFoundCode) {
    return publish_new_key(cloud, state, token, device_id);
  }
  return std::unexpected(cloud_failure(std::move(existing.error())));
}

}  // namespace zuv::app
