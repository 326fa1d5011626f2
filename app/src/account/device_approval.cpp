#include "zuv/app/account/device_approval.hpp"

#include <memory>
#include <optional>
#include <string>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/key_transfer.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

using trusted_device::DeviceKeyMaterial;

CommandFailure failure(std::string_view code, std::string_view message) { return CommandFailure(code, message); }
std::unexpected<CommandFailure> fails(std::string_view code, std::string_view message) {
  return std::unexpected(failure(code, message));
}
std::unexpected<CommandFailure> auth_cancelled() { return fails(kAuthCancelledCode, kAuthCancelledMessage); }
std::unexpected<CommandFailure> from_cloud(CloudError error) { return std::unexpected(cloud_failure(std::move(error))); }

bool snapshot_text_is(const nlohmann::json& snapshot, std::string_view pointer, std::string_view expected) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The protected state's save as every step here needs it.
CommandResult<void> save(AppStateInner& inner) {
  return save_secure(inner.secure_store, inner.secure, inner.observability);
}

CommandResult<DeviceKeyMaterial> key_material(std::string device_id, const DeviceSecrets& secrets) {
  auto material = DeviceKeyMaterial::from_secrets(std::move(device_id), secrets.key_version,
                                                  secrets.agreement_secret.bytes(), secrets.signing_secret.bytes());
  if (!material) return fails(kDeviceKeyInvalidCode, kDeviceKeyInvalidMessage);
  return std::move(*material);
}

json::Value transfer_body(const CloudTransfer& transfer) {
  // Exactly the eight members (the record's own `id` is the cloud's to give); the client sorts
  // them when it writes the body.
  json::Value::Members members;
  const auto add = [&](std::string_view key, json::Value value) {
    members.push_back(json::Member{std::string(key), std::nullopt, std::move(value)});
  };
  add("source_device_id", json::Value::string(transfer.source_device_id));
  add("source_key_version", json::Value::unsigned_number(transfer.source_key_version));
  add("target_device_id", json::Value::string(transfer.target_device_id));
  add("target_key_version", json::Value::unsigned_number(transfer.target_key_version));
  add("ephemeral_public_key", json::Value::string(transfer.ephemeral_public_key));
  add("nonce", json::Value::string(transfer.nonce));
  add("ciphertext", json::Value::string(transfer.ciphertext));
  add("signature", json::Value::string(transfer.signature));
  return json::Value::object(std::move(members));
}

// What the approving device copies out of the state before its first wait.
struct ApprovalCopies {
  CloudClient cloud;
  SecretString token;
  std::string device_id;
  DeviceSecrets secrets;
  SecretArray<32> personalization_key;
};

CommandResult<ApprovalCopies> approval_copies(AppState& state, const ZuvCommandRequest& request,
                                              std::string_view target_id) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto named = require_requested_account(inner, request); !named) return std::unexpected(std::move(named.error()));
  if (!snapshot_text_is(inner.snapshot, "/currentDeviceKeyStatus", "active")) {
    return fails(kTrustedDeviceRequiredCode, kTrustedDeviceRequiredMessage);
  }
  if (target_id == inner.secure.device_id) return fails(kInvalidDeviceCode, kAlreadyCurrentDeviceMessage);
  if (!inner.secure.sync_key) return fails(kPrivacyExistingKeyRequiredCode, kPrivacyExistingKeyRequiredMessage);
  if (auto saved = save(inner); !saved) return std::unexpected(std::move(saved.error()));
  if (!inner.secure.session) return fails(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  if (!inner.cloud) return fails(kCloudUnavailableCode, kCloudUnavailableMessage);
  if (!inner.secure.device_secrets) return fails(kDeviceKeyMissingCode, kDeviceKeyMissingMessage);
  return ApprovalCopies{
      .cloud = inner.cloud->clone(),
      .token = inner.secure.session->token,
      .device_id = inner.secure.device_id,
      .secrets = *inner.secure.device_secrets,
      .personalization_key = *inner.secure.sync_key,
  };
}

// What the waiting device copies out of the state before its first wait.
struct CheckCopies {
  CloudClient cloud;
  SecretString token;
  std::string device_id;
  SecretString credential;
  DeviceSecrets secrets;
};

CommandResult<CheckCopies> check_copies(AppState& state, const SecretString* expected_token) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (expected_token != nullptr) {
    if (auto same = require_session(inner, *expected_token); !same) return std::unexpected(std::move(same.error()));
  }
  if (!snapshot_text_is(inner.snapshot, "/currentDeviceKeyStatus", "pending")) {
    return fails(kDeviceNotPendingCode, kThisDeviceNotPendingMessage);
  }
  if (!inner.secure.session) return fails(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  if (!inner.cloud) return fails(kCloudUnavailableCode, kCloudUnavailableMessage);
  if (!inner.secure.device_credential) return fails(kDeviceCredentialMissingCode, kDeviceCredentialMissingMessage);
  if (!inner.secure.device_secrets) return fails(kDeviceKeyMissingCode, kDeviceKeyMissingMessage);
  return CheckCopies{
      .cloud = inner.cloud->clone(),
      .token = inner.secure.session->token,
      .device_id = inner.secure.device_id,
      .credential = *inner.secure.device_credential,
      .secrets = *inner.secure.device_secrets,
  };
}

struct OpenedTransfer {
  std::string id;
  SecretArray<32> key;
};

// The first listed transfer that verifies and opens; every other one is skipped unseen.
std::optional<OpenedTransfer> first_opening_transfer(const CheckCopies& copies, const DeviceKeyMaterial& receiver,
                                                     const std::vector<CloudTransfer>& transfers) {
  for (const CloudTransfer& transfer : transfers) {
    // A transfer id that cannot be one path segment would make the consume request name another
    // route; such a transfer is never used.
    if (!cloud_path_segment(transfer.id)) continue;
    auto source = copies.cloud.device_key(copies.token, transfer.source_device_id);
    if (!source || source->status != "active") continue;
    auto source_keys = device_public_keys(*source);
    if (!source_keys) continue;
    auto envelope = trusted_envelope_from_cloud(transfer);
    if (!envelope) continue;
    auto opened = trusted_device::open_personalization_key(receiver, *source_keys, *envelope);
    if (!opened) continue;
    OpenedTransfer result{.id = transfer.id, .key = {}};
    std::copy(opened->begin(), opened->end(), result.key.bytes().begin());
    return result;
  }
  return std::nullopt;
}

std::string platform_name_of(const CloudDevice& device) {
  if (device.platform) return *device.platform;
  if (device.os) return *device.os;
  return "desktop";
}

nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// ----- approving ------------------------------------------------------------------------------

CommandResult<void> handle_approve_device(AppState& state, const ZuvCommandRequest& request) {
  auto raw = payload_string(request.payload, "id");
  if (!raw) return std::unexpected(std::move(raw.error()));
  const std::string target_id(trim_white_space(*raw));
  if (target_id.empty() || target_id.size() > kMaxApprovedDeviceIdBytes || !cloud_path_segment(target_id)) {
    return fails(kInvalidDeviceCode, kUnknownDeviceMessage);
  }

  auto copies = approval_copies(state, request, target_id);
  if (!copies) return std::unexpected(std::move(copies.error()));

  auto record = copies->cloud.device_key(copies->token, target_id);
  if (!record) return from_cloud(std::move(record.error()));
  if (record->status != "pending") return fails(kDeviceNotPendingCode, kTargetNotPendingMessage);
  auto target_keys = device_public_keys(*record);
  if (!target_keys) return std::unexpected(std::move(target_keys.error()));
  auto material = key_material(copies->device_id, copies->secrets);
  if (!material) return std::unexpected(std::move(material.error()));
  auto envelope =
      trusted_device::seal_personalization_key(*material, *target_keys, copies->personalization_key.bytes());
  if (!envelope) return fails(kDeviceApprovalFailedCode, kDeviceApprovalFailedMessage);

  {
    // Nothing is posted for a session, device key set or personalisation key that changed
    // while the target's key was fetched.
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    const SecureState& secure = guard->secure;
    if (!require_session(*guard, copies->token)) return auth_cancelled();
    if (!secure.device_secrets || !(*secure.device_secrets == copies->secrets)) return auth_cancelled();
    if (!secure.sync_key || !(*secure.sync_key == copies->personalization_key)) return auth_cancelled();
  }

  const json::Value body = transfer_body(cloud_transfer_from_envelope(*envelope));
  auto posted = copies->cloud.send<CloudTransfer>(HttpMethod::Post, "v1/devices/key-transfers", &body, &copies->token);
  if (!posted) return from_cloud(std::move(posted.error()));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (!require_session(*guard, copies->token)) return auth_cancelled();
  set_value(guard->snapshot, "/deviceNotice", std::string(kApprovalSentNotice));
  return {};
}

// ----- checking -------------------------------------------------------------------------------

CommandResult<void> handle_check_device_approval(AppState& state, shell::Shell& shell,
                                                 const ZuvCommandRequest& request) {
  auto token = requested_session(state, request);
  if (!token) return std::unexpected(std::move(token.error()));
  return check_device_approval_for_session(state, shell, &*token);
}

CommandResult<void> check_device_approval_for_session(AppState& state, shell::Shell& shell,
                                                      const SecretString* expected_token) {
  auto copies = check_copies(state, expected_token);
  if (!copies) return std::unexpected(std::move(copies.error()));

  const auto own_segment = cloud_path_segment(copies->device_id);
  if (!own_segment) return from_cloud(CloudError{std::string(kInvalidCloudUrlCode), std::nullopt});
  const std::string transfers_path = "v1/devices/" + *own_segment + "/key-transfers";
  const std::vector<HttpHeader> device_header = {
      HttpHeader{std::string(kDeviceCredentialHeader), copies->credential}};
  auto transfers = copies->cloud.send<std::vector<CloudTransfer>>(HttpMethod::Get, transfers_path, nullptr,
                                                                  &copies->token, device_header);
  if (!transfers) return from_cloud(std::move(transfers.error()));
  if (transfers->empty()) return fails(kApprovalPendingCode, kApprovalPendingMessage);

  auto material = key_material(copies->device_id, copies->secrets);
  if (!material) return std::unexpected(std::move(material.error()));
  auto opened = first_opening_transfer(*copies, *material, *transfers);
  if (!opened) return fails(kDeviceApprovalInvalidCode, kDeviceApprovalInvalidMessage);

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (!require_session(inner, copies->token)) return auth_cancelled();
    inner.secure.sync_key = opened->key;
    inner.secure.sync_version = 0;
    inner.secure.sync_dirty = false;
    set_value(inner.snapshot, "/settings/encryptedSync", false);
    // Copies "/settings" into the protected state with everything else that lasts, and saves.
    if (auto saved = persist_snapshot(inner, false); !saved) return saved;
  }

  const std::string consume_path = transfers_path + "/" + *cloud_path_segment(opened->id) + "/consume";
  const json::Value empty = json::Value::object({});
  auto consumed =
      copies->cloud.send<json::Value>(HttpMethod::Post, consume_path, &empty, &copies->token, device_header);
  if (!consumed) return from_cloud(std::move(consumed.error()));

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (!require_session(inner, copies->token)) return auth_cancelled();
    set_value(inner.snapshot, "/currentDeviceKeyStatus", "active");
    set_device_trust_state(inner.snapshot, copies->device_id, "active");
    if (auto saved = save(inner); !saved) return saved;
  }

  // Never report a restore that did not happen: without a managed sync the check ends here,
  // with the key installed and the device active.
  const auto sync = shell.state<PersonalisationSync>();
  if (!sync) return std::unexpected(action_not_built("device.check_approval"));
  if (auto restored = sync->restore_personalisation_for_session(state, copies->token); !restored) return restored;

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (!require_session(inner, copies->token)) return auth_cancelled();
  set_value(inner.snapshot, "/deviceNotice", std::string(kPersonalisationRestoredNotice));
  return save(inner);
}

// ----- records and snapshot -------------------------------------------------------------------

CommandResult<trusted_device::DevicePublicKeys> device_public_keys(const CloudDeviceKey& record) {
  trusted_device::DevicePublicKeys keys{.device_id = record.device_id, .key_version = record.key_version};
  if (!record.agreement_public_key) return fails(kInvalidDeviceKeyCode, kInvalidDeviceKeyMessage);
  auto agreement = decode_url_array<trusted_device::kKeyBytes>(*record.agreement_public_key);
  if (!agreement) return std::unexpected(std::move(agreement.error()));
  if (!record.signing_public_key) return fails(kInvalidDeviceKeyCode, kInvalidDeviceKeyMessage);
  auto signing = decode_url_array<trusted_device::kKeyBytes>(*record.signing_public_key);
  if (!signing) return std::unexpected(std::move(signing.error()));
  keys.agreement_public_key = *agreement;
  keys.signing_public_key = *signing;
  return keys;
}

void set_device_trust_state(nlohmann::json& snapshot, std::string_view device_id, std::string_view trust_state) {
  const auto devices = snapshot.find("devices");
  if (devices == snapshot.end() || !devices->is_array()) return;
  for (auto& entry : *devices) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != device_id) continue;
    entry["trustState"] = std::string(trust_state);
  }
}

std::map<std::string, std::string> device_key_statuses(const std::vector<CloudDeviceKey>& keys) {
  std::map<std::string, std::string> statuses;
  for (const auto& key : keys) statuses[key.device_id] = key.status;
  return statuses;
}

void fill_device_entries(nlohmann::json& entries, const std::vector<CloudDevice>& devices,
                         const std::map<std::string, std::string>& statuses, std::string_view this_device_id,
                         std::string_view this_platform) {
  if (!entries.is_array()) entries = nlohmann::json::array();
  auto& list = entries.get_ref<nlohmann::json::array_t&>();
  list.clear();  // keeps the capacity
  list.reserve(devices.size());
  for (const CloudDevice& device : devices) {
    const std::string platform = platform_name_of(device);
    const bool current = device.id == this_device_id;
    std::string lowered = to_lower_ascii(platform);
    std::string name;
    if (current) {
      name = this_platform == "macos" ? "This Mac" : "This device";
    } else if (lowered.find("mac") != std::string::npos) {
      name = "macOS device";
    } else if (lowered.find("win") != std::string::npos) {
      name = "Windows device";
    } else if (lowered.find("linux") != std::string::npos) {
      name = "Linux device";
    } else {
      name = "Zuv device";
    }
    const auto status = statuses.find(device.id);
    list.push_back(nlohmann::json{
        {"id", device.id},
        {"name", std::move(name)},
        {"platform", platform},
        {"current", current},
        {"trustState", status != statuses.end() ? status->second : std::string("registered")},
        {"lastSeenAt", text_or_null(device.last_seen_at)},
        {"appVersion", text_or_null(device.app_version)},
        {"syncStatus", text_or_null(device.sync_status)},
    });
  }
}

}  // namespace zuv::app
