// Signing in with e-mail and password (and the authenticator code when the account asks for
// one), the installation of the received session on this computer, and the enrolment of this
// computer with the cloud: registration, the device credential, its keys and their publication.
//
// Every step takes the state lock in short sections only, never across a request or a wait, and
// re-checks after each wait that the sign-in attempt (its AuthTicket) or the installed session
// (its token) is still the current one; otherwise it ends with "auth_cancelled".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kDefaultLoginFlowId = "legacy-password-login";
inline constexpr std::string_view kWrongAuthenticatorCodeMessage = "The authentication code is incorrect or has expired.";
inline constexpr std::string_view kVerifyEmailBeforeSignInNotice = "Verify your email before signing in.";
inline constexpr std::string_view kAccountDisabledCode = "account_disabled";
inline constexpr std::string_view kAccountDisabledMessage = "This Zuv account is disabled.";
inline constexpr std::string_view kRecoveryAccountSwitchBlockedCode = "recovery_account_switch_blocked";
inline constexpr std::string_view kRecoveryAccountSwitchBlockedMessage =
    "Finish recovery or save and confirm your Recovery Kit in the original account before switching accounts.";
inline constexpr std::string_view kDifferentDeviceIdMessage = "Zuv Cloud returned a different device identifier.";
inline constexpr std::string_view kKeysForDifferentDeviceMessage = "Zuv Cloud returned keys for a different device.";
inline constexpr std::string_view kEnrolCredentialMissingMessage =
    "Zuv Cloud did not return the one-time credential needed to protect this device.";
inline constexpr std::string_view kEnrolKeyMissingMessage =
    "This device no longer has its protected private key. Restore personalisation before syncing.";
inline constexpr std::string_view kDeviceKeyMismatchCode = "device_key_mismatch";
inline constexpr std::string_view kDeviceKeyMismatchMessage =
    "This device's protected key does not match Zuv Cloud. Restore personalisation before syncing.";
inline constexpr std::string_view kSecureRandomUnavailableCode = "secure_random_unavailable";
inline constexpr std::string_view kSecureRandomUnavailableMessage = "Zuv could not create this device's protected keys.";
inline constexpr std::string_view kEnrolKeyInvalidMessage = "Zuv could not open this device's protected keys.";

// "auth.login" (code_required false: a "code" is ignored) and "auth.verify_mfa" (true: "code"
// must be six ASCII digits, checked before anything is locked or sent). Takes "password" and
// "code" out of the payload; "flowId" when a text, else kDefaultLoginFlowId. Starts the attempt
// (begin_auth_attempt), sends POST v1/auth/login {email (trimmed, case kept), password, totp?}
// and then: "mfa_required" moves to the step "mfa", "email_not_verified" to "verify_email" with
// its notice (both saved, the flow stays started); "invalid_credentials" with a code fails
// "invalid_mfa" kWrongAuthenticatorCodeMessage; any other refusal is its cloud_failure; a
// session runs complete_auth_attempt. A stale ticket after the request writes nothing.
CommandResult<void> handle_login(AppState& state, shell::Shell& shell, ZuvCommandRequest& request,
                                 bool code_required);

// complete_login, then (lock) the ticket still current and the received token the installed
// session's, and the flow finished. When any of that fails, the received token is revoked at
// the cloud in the background and a session holding it is cleared locally and saved.
CommandResult<void> complete_auth_attempt(AppState& state, shell::Shell& shell, const CloudClient& cloud,
                                          const LoginResult& login, const AuthTicket& ticket);

// Installs the received session: a disabled account fails kAccountDisabledCode before anything
// is locked; the ticket; the dictation stopped; then under one hold of the lock the ticket, the
// recovery account, the account's e-mail (ASCII case aside) and verification, the account-switch
// guard, the model job stopped, the flow committed, the transient dictation reset, the account
// boundary, a new session generation, the session, the sync errors cleared, a pending
// re-enrolment resumed, the account state restored, the notice and "/startupError" cleared, and
// the save (its failure is the answer). Then the enrolment, the hydration, the approval check
// while this device's key is "pending", the deletion flush and, with "/settings/encryptedSync"
// true, one sync. A failure after the save is a sign-in warning in "/startupError"; a ticket
// that stopped being current fails "auth_cancelled".
CommandResult<void> complete_login(AppState& state, shell::Shell& shell, const CloudClient& cloud,
                                   const LoginResult& login, const AuthTicket& ticket);

// Registers this computer for the session holding `token`, stores the device credential, creates
// this device's keys when it has none and publishes them, or binds to the key the cloud already
// holds when its public keys are the ones of the stored secrets.
CommandResult<void> enrol_current_device(const CloudClient& cloud, AppState& state, const SecretString& token);

// Under the lock: the answer must name `device_id`; the session must still hold `token`; a
// received credential replaces the stored one (the old one wiped); saved. Answers whether a
// credential is now stored.
CommandResult<bool> store_device_registration(AppState& state, const SecretString& token, std::string_view device_id,
                                              RegisteredDevice registered);

// PUT v1/devices/{id}/e2ee-key with the bearer token, the device credential in
// "x-zuv-device-credential" and {"agreement_public_key","expected_version","signing_public_key"}.
CloudResult<CloudDeviceKey> put_device_key(const CloudClient& cloud, const SecretString& token,
                                           std::string_view device_id, const SecretString& credential,
                                           std::uint64_t expected_version, std::string_view agreement_public_key,
                                           std::string_view signing_public_key);

}  // namespace zuv::app
