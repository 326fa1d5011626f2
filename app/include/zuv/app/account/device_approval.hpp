// Device approval: a trusted device ("active", holding the personalisation key) seals that key
// for a waiting device ("pending") and posts the sealed transfer; the waiting device lists the
// transfers addressed to it, opens the first that verifies, installs the key, tells the cloud the
// transfer is consumed, becomes "active" and restores its personalisation. The cloud only relays
// bytes it cannot read.
//
// Both flows are command bodies that lock the state only between waits; every lock after a wait
// re-checks that the session still holds the token copied at the start (`auth_cancelled`
// otherwise). Copies of the session token, the device credential and the device secrets are
// wiped whichever way a flow ends.
//
// Every identifier that goes into a request path (this device's, a source device's, a
// transfer's) is encoded as one path segment; an identifier that cannot be one (empty, or a dot
// segment such as "..") is refused: a payload id with `invalid_device`, a transfer is skipped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/trusted_device/trusted_device.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kInvalidDeviceCode = "invalid_device";
inline constexpr std::string_view kUnknownDeviceMessage = "Zuv does not recognise that device.";
inline constexpr std::string_view kAlreadyCurrentDeviceMessage = "This device is already the current device.";
inline constexpr std::string_view kTrustedDeviceRequiredCode = "trusted_device_required";
inline constexpr std::string_view kTrustedDeviceRequiredMessage = "Only a trusted device can approve another device.";
inline constexpr std::string_view kPrivacyExistingKeyRequiredCode = "privacy_existing_key_required";
inline constexpr std::string_view kPrivacyExistingKeyRequiredMessage =
    "Restore the existing personalisation key before syncing or approving another device. Zuv will not silently "
    "replace a missing dataset key.";
// The device-approval sentences of these three codes; session installation words them its own way.
inline constexpr std::string_view kDeviceKeyMissingCode = "device_key_missing";
inline constexpr std::string_view kDeviceKeyMissingMessage = "Zuv cannot open this device's protected key.";
inline constexpr std::string_view kDeviceCredentialMissingCode = "device_credential_missing";
inline constexpr std::string_view kDeviceCredentialMissingMessage = "Zuv cannot authenticate this device.";
inline constexpr std::string_view kDeviceKeyInvalidCode = "device_key_invalid";
inline constexpr std::string_view kDeviceKeyInvalidMessage = "Zuv cannot open this device's protected key.";
inline constexpr std::string_view kDeviceNotPendingCode = "device_not_pending";
inline constexpr std::string_view kTargetNotPendingMessage = "That device is not waiting for approval.";
inline constexpr std::string_view kThisDeviceNotPendingMessage = "This device is not waiting for approval.";
inline constexpr std::string_view kInvalidDeviceKeyCode = "invalid_device_key";
inline constexpr std::string_view kInvalidDeviceKeyMessage = "Zuv Cloud returned an incomplete device key.";
inline constexpr std::string_view kDeviceApprovalFailedCode = "device_approval_failed";
inline constexpr std::string_view kDeviceApprovalFailedMessage = "Zuv could not protect personalisation for that device.";
inline constexpr std::string_view kApprovalPendingCode = "approval_pending";
inline constexpr std::string_view kApprovalPendingMessage = "No trusted device has approved this device yet.";
inline constexpr std::string_view kDeviceApprovalInvalidCode = "device_approval_invalid";
inline constexpr std::string_view kDeviceApprovalInvalidMessage = "Zuv could not verify the trusted-device approval.";

inline constexpr std::string_view kApprovalSentNotice =
    "Approval sent. Open Zuv on the other device to finish restoring personalisation.";
inline constexpr std::string_view kPersonalisationRestoredNotice = "Personalisation restored on this device.";

inline constexpr std::size_t kMaxApprovedDeviceIdBytes = 128;

// "device.approve": the payload's "id" (trimmed of white space; empty, over 128 bytes or not a
// path segment: kInvalidDeviceCode kUnknownDeviceMessage) must name another device of the
// signed-in account ("expectedEmail", "expectedSession") whose key is "pending"; this device
// must be "active" and hold the personalisation key. The protected state is saved before any
// request. Sets "/deviceNotice" to kApprovalSentNotice once the transfer is posted.
CommandResult<void> handle_approve_device(AppState& state, const ZuvCommandRequest& request);

// "device.check_approval": binds the request to the signed-in session (requested_session) and
// runs check_device_approval_for_session with its token.
CommandResult<void> handle_check_device_approval(AppState& state, shell::Shell& shell,
                                                 const ZuvCommandRequest& request);

// The waiting device's check. With `expected_token`, a session that is absent or holds another
// token fails at once with `auth_cancelled`. Requires "/currentDeviceKeyStatus" "pending".
// Installs the first transfer that opens (sync_key, sync_version 0, sync_dirty false,
// "/settings/encryptedSync" false, saved), consumes it at the cloud, marks this device "active"
// (saved), restores personalisation through the managed PersonalisationSync (none managed:
// action_not_built("device.check_approval")), then sets "/deviceNotice" to
// kPersonalisationRestoredNotice (saved). A failure after the install keeps the key; before the
// consume succeeds the status stays "pending".
CommandResult<void> check_device_approval_for_session(AppState& state, shell::Shell& shell,
                                                      const SecretString* expected_token);

// A cloud device-key record as public keys: a missing agreement or signing key gives
// kInvalidDeviceKeyCode; a key that is not exactly 32 bytes of URL-safe Base64 without padding
// gives kInvalidDeviceTransferCode. Identifier and version are checked only when the keys are
// used.
CommandResult<trusted_device::DevicePublicKeys> device_public_keys(const CloudDeviceKey& record);

// Sets "trustState" to `trust_state` on every object of "/devices" whose "id" is the text
// `device_id`; other elements stay. Nothing happens without a "/devices" array.
void set_device_trust_state(nlohmann::json& snapshot, std::string_view device_id, std::string_view trust_state);

// ----- collection steps of account hydration -------------------------------------------------

// Device identifier to key status; a later record of the same identifier replaces an earlier one.
std::map<std::string, std::string> device_key_statuses(const std::vector<CloudDeviceKey>& keys);

// Rewrites `entries` (reusing its storage) as one "/devices" object per record, in the records'
// order: "id"; "name"; "platform" (the record's platform, else its os, else "desktop");
// "current" (the id equals `this_device_id` byte for byte); "trustState" (its status in
// `statuses`, else "registered"); "lastSeenAt", "appVersion", "syncStatus" (text or null).
// "name": this device "This Mac" on the platform "macos" and "This device" elsewhere;
// otherwise "macOS device", "Windows device" or "Linux device" when the lower-cased platform text
// contains "mac", "win" or "linux" (first match in that order), else "Zuv device".
void fill_device_entries(nlohmann::json& entries, const std::vector<CloudDevice>& devices,
                         const std::map<std::string, std::string>& statuses, std::string_view this_device_id,
                         std::string_view this_platform);

}  // namespace zuv::app
