// The protected desktop state: the one record that survives restarts outside the per-account
// stores, kept encrypted in `desktop-state.zuv` in the application data directory. It holds the
// signed-in session, the onboarding progress, the second-factor re-enrolment checkpoint, the
// analytics bookkeeping, profile photos, copies of six parts of the interface snapshot, this
// device's identity and secrets, the sync key and counters, the Recovery Kit checkpoints and
// the installed speech-model records.
//
// The JSON form is exact: compact, every member written in declared order (absent values as
// null), map entries in ascending byte order of their keys, fixed-length byte strings as arrays
// of integers. Writing goes straight into zeroing storage; reading is strict (see
// SecureState::decode). Secret members live in types that overwrite them when released.
//
// The program keeps exactly one SecureState, inside the application state, and changes it only
// under that state's lock. Every save goes through save_secure, which validates first; changes
// go through apply_secure_change, which validates a copy before the change is committed, so a
// state that fails validation never becomes the current one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/account/account_analytics.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/json.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/models/model_manifest.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/store/storage.hpp"

namespace zuv::app {

// ----- messages ------------------------------------------------------------------------------

// Validation, in the order the rules are tested.
inline constexpr std::string_view kInvalidAnalyticsIdentityMessage = "Invalid local analytics identity";
inline constexpr std::string_view kInvalidOperationIdentityMessage = "Invalid account operation identity";
inline constexpr std::string_view kUnsupportedSchemaMessage = "unsupported protected desktop-state schema: ";  // + number
inline constexpr std::string_view kInvalidDeviceIdentifierMessage =
    "protected desktop state contains an invalid device identifier";
inline constexpr std::string_view kInvalidSessionMessage = "protected desktop state contains an invalid session";
inline constexpr std::string_view kInvalidAccountMetadataMessage =
    "protected desktop state contains invalid account metadata";
inline constexpr std::string_view kInvalidRecoveryExportMessage =
    "protected desktop state contains an invalid recovery export";
inline constexpr std::string_view kInvalidRecoveryCheckpointMessage =
    "protected desktop state contains an invalid recovery checkpoint";
inline constexpr std::string_view kInvalidProfilePhotosMessage =
    "protected desktop state contains invalid profile photos";
inline constexpr std::string_view kInvalidMfaTransitionMessage =
    "protected desktop state contains an invalid MFA transition";
inline constexpr std::string_view kInvalidDeviceCredentialMessage =
    "protected desktop state contains an invalid device credential";
inline constexpr std::string_view kInvalidDeviceKeyVersionMessage =
    "protected desktop state contains an invalid device-key version";
inline constexpr std::string_view kInvalidSpeechModelMessage =
    "protected desktop state contains invalid speech-model metadata";
inline constexpr std::string_view kInvalidProductStateShapeMessage =
    "protected desktop state contains an invalid product-state shape";

// Saving and the start-up reading.
inline constexpr std::string_view kCouldNotEncodeMessage = "could not encode protected desktop state: ";
inline constexpr std::string_view kExceedsSafetyLimitMessage = "protected desktop state exceeds the safety limit";
inline constexpr std::string_view kCouldNotSaveMessage = "could not save protected desktop state: ";
inline constexpr std::string_view kCouldNotOpenMessage = "could not open protected desktop state: ";
inline constexpr std::string_view kCouldNotDecodeMessage = "could not decode protected desktop state: ";
inline constexpr std::string_view kNotValidUtf8Message = "text is not valid UTF-8";

// The failures of save_secure.
inline constexpr std::string_view kProtectedStateUnavailableCode = "protected_state_unavailable";
inline constexpr std::string_view kProtectedStateUnavailableMessage =
    "Zuv cannot safely save changes because protected local storage is unavailable.";
inline constexpr std::string_view kProtectedStateSaveFailedCode = "protected_state_save_failed";
inline constexpr std::string_view kProtectedStateSaveFailedMessage =
    "Zuv could not save this change to protected local storage.";

// ----- constants -----------------------------------------------------------------------------

inline constexpr std::string_view kSecureStateFileName = "desktop-state.zuv";
// Largest JSON text saved, and largest decrypted text read back (16 MiB; exactly this is fine).
inline constexpr std::size_t kMaxSecureStateBytes = 16'777'216;
inline constexpr std::uint16_t kSecureStateSchemaVersion = 1;
// Longest e-mail address the state accepts (the account's, the onboarding and re-enrolment
// addresses), in bytes.
inline constexpr std::size_t kMaxEmailBytes = 320;
// The speech-model profile every record made from a manifest names.
inline constexpr std::string_view kStoredModelOriginProfile = "website-test-turbo-beta";

// ----- secret bytes held inline ----------------------------------------------------------------

// N secret bytes (a key, a seed) held in place and overwritten with zeros when released, so
// resetting an optional that holds one wipes it. Copies are wiped the same way.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_zero(bytes_.data(), N); }

  std::span<const std::uint8_t, N> bytes() const { return bytes_; }
  std::span<std::uint8_t, N> bytes() { return bytes_; }

  // Time independent of where the arrays differ.
  friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < N; ++i) diff = static_cast<std::uint8_t>(diff | (a.bytes_[i] ^ b.bytes_[i]));
    return diff == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Records of the protected state are written straight into zeroing storage.
using SecretJsonWriter = json::Writer<SecretString>;

// ----- sub-records -----------------------------------------------------------------------------
//
// Each record is described once, by a table of its members (secure_state.cpp) that drives its
// reader, its writer and its equality. Each reads from a JSON object (keys in any order; a key
// given twice fails; unknown keys are skipped except in RecoveryPrivacyBound; a missing key
// fails unless noted) and appends its object to the caller's writer with every key in declared
// order. Reading fails with the JSON
// reader's error (missing field, duplicate field, invalid type "…, expected struct X", invalid
// length of a byte array, unknown variant).

// The signed-in account, as the cloud reported it.
struct StoredAccount {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;  // may be missing on reading
  bool email_verified = false;
  bool mfa_enabled = false;

  static json::Read<StoredAccount> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const StoredAccount&, const StoredAccount&);
};

// The signed-in session. The token is wiped when the session is released.
struct StoredSession {
  SecretString token;
  std::string expires_at;  // as the cloud sent it
  StoredAccount account;

  static json::Read<StoredSession> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const StoredSession&, const StoredSession&);
};

// This device's key-agreement (X25519) and signing (Ed25519 seed) secrets; both wiped when
// released.
struct DeviceSecrets {
  std::uint64_t key_version = 0;
  SecretArray<32> agreement_secret;
  SecretArray<32> signing_secret;

  static json::Read<DeviceSecrets> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const DeviceSecrets&, const DeviceSecrets&);
};

// An installed speech model.
struct StoredModel {
  std::optional<std::string> origin_profile;  // may be missing on reading
  std::string id;
  std::string version;
  std::string engine;
  std::string language;
  std::uint64_t size_bytes = 0;
  std::string sha256;

  // The record of a manifest: its six fields, and always kStoredModelOriginProfile.
  static StoredModel from(const ModelManifest& manifest);
  // The manifest of this record (the record-to-manifest conversion): the six fields, without
  // the origin profile.
  ModelManifest to_manifest() const;

  static json::Read<StoredModel> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const StoredModel&, const StoredModel&);
};

// Where a second-factor recovery or re-enrolment stands; written as its snake_case spelling.
enum class MfaReenrollmentPhase : std::uint8_t {
  RecoveryPending,
  RecoverySucceeded,
  EnrollmentConfirmationPending,
  ConfirmationPending,
  RecoveryCodes,
};

// "recovery_pending", "recovery_succeeded", "enrollment_confirmation_pending",
// "confirmation_pending", "recovery_codes".
std::string_view spelling(MfaReenrollmentPhase phase);
// Any other text (case matters) fails with "unknown variant `x`, expected one of …".
json::Read<MfaReenrollmentPhase> read_mfa_reenrollment_phase(const json::Value& value);

// A Recovery Kit being created on this device, kept until the user confirms it was saved.
// The Recovery Key text is wiped when released.
struct RecoveryExport {
  std::string account_id;
  std::string device_id;
  std::uint64_t key_version = 0;
  std::array<std::uint8_t, 32> agreement_public_key{};
  std::array<std::uint8_t, 32> signing_public_key{};
  std::uint64_t expected_revision = 0;
  std::optional<std::uint64_t> saved_revision;  // may be missing on reading
  SecretString recovery_key;                    // the 88-character Recovery Key text
  std::string nonce;                            // standard Base64, 32 characters
  std::string ciphertext;                       // standard Base64, 64 characters
  std::string recovery_public_key;              // URL-safe Base64 without padding, 43 characters

  static json::Read<RecoveryExport> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const RecoveryExport&, const RecoveryExport&);
};

// The privacy binding a Recovery Kit carried. Unknown keys make its reading fail.
struct RecoveryPrivacyBound {
  std::array<std::uint8_t, 16> epoch{};
  std::uint64_t revision = 0;
  std::array<std::uint8_t, 32> manifest_digest{};

  static json::Read<RecoveryPrivacyBound> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const RecoveryPrivacyBound&, const RecoveryPrivacyBound&);
};

// The checkpoint of a restore from a Recovery Kit. The unwrapped sync key and then the
// signature are wiped when released (members are destroyed in reverse order).
struct RecoveryInstall {
  std::string account_id;
  std::string device_id;
  std::uint64_t key_version = 0;
  std::array<std::uint8_t, 32> agreement_public_key{};
  std::array<std::uint8_t, 32> signing_public_key{};
  std::uint64_t revision = 0;
  std::array<std::uint8_t, 32> envelope_digest{};
  std::string challenge_id;
  SecretString signature;  // URL-safe Base64 without padding, 86 characters
  SecretArray<32> sync_key;
  bool installed = false;
  bool expired_unconsumed = false;  // false when missing on reading
  std::optional<RecoveryPrivacyBound> privacy_lower_bound;  // may be missing on reading

  static json::Read<RecoveryInstall> read(const json::Value& value);
  void write(SecretJsonWriter& w) const;
  friend bool operator==(const RecoveryInstall&, const RecoveryInstall&);
};

// ----- identifiers -----------------------------------------------------------------------------

// A fresh random UUID version 4, hyphenated lower case (36 characters).
std::string new_session_generation();
// The same operation under the name used for the recovery-code ceremony.
std::string new_mfa_ceremony();

// ----- the record ------------------------------------------------------------------------------

struct SecureState {
  std::uint16_t schema_version = kSecureStateSchemaVersion;
  std::optional<StoredSession> session;
  std::string session_generation;
  bool onboarding_complete = false;
  bool recovery_kit_deferred = false;
  std::optional<std::string> onboarding_email;
  std::optional<std::string> onboarding_step;
  bool mfa_reenrollment_required = false;
  std::optional<std::string> mfa_reenrollment_email;
  std::optional<MfaReenrollmentPhase> mfa_reenrollment_phase;
  std::vector<SecretString> mfa_recovery_codes;
  std::optional<std::string> mfa_recovery_ceremony;
  bool analytics_revoked_locally = false;
  std::map<std::string, bool> analytics_revocations_pending;   // account id → true
  std::optional<std::string> telemetry_installation_id;
  std::map<std::string, std::string> profile_photos;           // account id → PNG data URL
  std::map<std::string, bool> cloud_cleanup_revoked_accounts;  // account id → true
  // Copies of "/settings", "/transcripts", "/vocabulary", "/corrections", "/learned" and
  // "/applications" as the snapshot holds them.
  std::optional<nlohmann::json> settings;
  std::optional<nlohmann::json> transcripts;
  std::optional<nlohmann::json> vocabulary;
  std::optional<nlohmann::json> corrections;
  std::optional<nlohmann::json> learned;
  std::optional<nlohmann::json> applications;
  std::optional<std::string> device_account_id;
  std::string device_id;
  std::optional<SecretString> device_credential;
  std::optional<DeviceSecrets> device_secrets;
  std::optional<SecretArray<32>> sync_key;
  std::optional<RecoveryInstall> recovery_install;
  std::optional<RecoveryExport> recovery_export;
  std::uint64_t sync_version = 0;
  bool sync_dirty = false;
  std::uint64_t sync_generation = 0;
  std::uint64_t context_graph_sync_version = 0;
  std::uint64_t recovery_revision = 0;
  std::optional<StoredModel> installed_model;
  std::optional<StoredModel> beta_installed_model;

  // Held only in memory: never written, empty after decoding and in a fresh state.
  account_analytics::State account_analytics_state;
  // A session_generation for which the start-up analytics event is still owed.
  std::optional<std::string> pending_verified_startup;

  // A fresh state: schema 1, new session generation, telemetry installation identity and
  // device identifier, everything else false, zero, empty or absent.
  static SecureState create();

  // Reads the decrypted text of desktop-state.zuv. Leading and trailing white space is allowed
  // around one JSON object. Unknown members are skipped; a member of the record given twice,
  // a value of the wrong type or range, a missing schema_version, onboarding_complete,
  // recovery_kit_deferred, device_id or recovery_revision, or any other character after the
  // object fails the whole reading with the JSON reader's error (its text() carries the
  // position). An absent session_generation or mfa_recovery_ceremony gets a fresh identifier
  // (a null ceremony means none); inside the three maps a repeated key keeps its last value.
  // The result is not validated yet.
  static json::Read<SecureState> decode(std::string_view text);

  // The compact JSON text, in zeroing storage. Fails with kNotValidUtf8Message when a text
  // member is not valid UTF-8, since such a file could never be read back.
  std::expected<SecretString, std::string> encode() const;

  // Whether the state may be saved or accepted from the file: nothing, or the message of the
  // first rule that fails (the k…Message constants above; the schema message ends with the
  // stored number). Changes nothing.
  std::expected<void, std::string> validate() const;

  // ----- transitions (memory only; the caller saves, best through apply_secure_change) -----

  // A new device_id; the device credential and device secrets are wiped and removed. The
  // account, the recovery records and the sync key stay.
  void reset_device_identity();
  // A new telemetry_installation_id.
  void rotate_telemetry_identity();
  // A second-factor recovery begins for `email`: the session is set aside under a new
  // generation, re-enrolment is required for that address, the phase is recovery_pending and
  // the onboarding step "mfa_recovery_pending"; the ceremony and the recovery codes are
  // cleared. Returns whether a phase was already set.
  bool checkpoint_mfa_recovery(std::string_view email);
  // Phase recovery_succeeded, step "mfa_recovery_success".
  void mark_mfa_recovery_succeeded();
  // Phase cleared, step "mfa_reenroll", ceremony and codes cleared; re-enrolment stays required.
  void resume_mfa_reenrollment();
  // A new second factor awaits its confirming code; returns whether a confirmation phase was
  // already set (which then stays).
  bool checkpoint_mfa_confirmation();
  // Undoes checkpoint_mfa_recovery: no session, new generation, no re-enrolment, step "mfa".
  void cancel_mfa_recovery_checkpoint();
  // Undoes a confirmation checkpoint without required re-enrolment; otherwise resumes the
  // re-enrolment.
  void cancel_mfa_confirmation_checkpoint();
  // The whole state replaced by a fresh one (account removal); the old secrets are wiped.
  void clear_account();

  friend bool operator==(const SecureState&, const SecureState&);
};

// ----- saving -----------------------------------------------------------------------------------

// The observability's analytics identity, which every save of the protected state brings in
// line with what was saved. The observability implements it.
class AnalyticsIdentity {
 public:
  virtual ~AnalyticsIdentity() = default;
  // Drops any identity (a forced change to no identity), so nothing is sent under an identity
  // the saved state no longer supports.
  virtual void clear_identity() = 0;
  // Binds the anonymous identity derived from this installation's identifier.
  virtual void ensure_analytics_identity(std::string_view installation_id) = 0;
  // Binds the account identity of a verified consent; false (nothing changed) when the
  // consent's identifiers are not usable.
  virtual bool ensure_account_analytics_identity(std::optional<std::string_view> analytics_subject_id,
                                                 std::optional<std::string_view> consent_epoch) = 0;
};

namespace detail {
// Validation, then the compact JSON text, refused above kMaxSecureStateBytes. Errors: the
// validation message, kCouldNotEncodeMessage + the encoder's message, kExceedsSafetyLimitMessage.
std::expected<SecretString, std::string> text_to_save(const SecureState& state);
// What save_secure does after the file was written: binds the account identity of the signed-in
// account's verified, enabled consent (unless analytics was withdrawn on this device or the
// withdrawal still waits for the cloud), else the installation identity, else none.
void bind_saved_analytics_identity(const SecureState& state, AnalyticsIdentity& analytics);
// The start-up half after decryption: size limit, decoding, validation. The plaintext is wiped
// whatever the outcome.
std::expected<SecureState, std::string> accept_startup_text(SecretBytes plaintext);
}  // namespace detail

// The writer of desktop-state.zuv: an encrypted state file at one path, created per save.
template <LocalKeyStore K = SystemLocalKeyStore>
class SecureStateStore {
 public:
  explicit SecureStateStore(std::filesystem::path path, K key_store = K{})
      : path_(std::move(path)), key_store_(std::move(key_store)) {}

  const std::filesystem::path& path() const { return path_; }
  // The key store of the protected state, which also holds the key of the account's other
  // encrypted files.
  const K& key_store() const { return key_store_; }

  // Validates and writes the whole state; nothing is written unless every step passes. The
  // error is one line: the validation message unchanged; kCouldNotEncodeMessage + reason;
  // kExceedsSafetyLimitMessage; kCouldNotSaveMessage + the store's ZuvError display (key store
  // or file system). The JSON text is wiped in every outcome.
  std::expected<void, std::string> save(const SecureState& state) const {
    auto text = detail::text_to_save(state);
    if (!text) return std::unexpected(std::move(text.error()));
    return write(*text);
  }

  // Writes a text that detail::text_to_save produced: kCouldNotSaveMessage + the store's
  // ZuvError display on failure.
  std::expected<void, std::string> write(const SecretString& text) const {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    auto saved = EncryptedFileStore<K>(path_, key_store_).save(bytes);
    if (!saved) return std::unexpected(std::string(kCouldNotSaveMessage) + saved.error().display());
    return {};
  }

 private:
  std::filesystem::path path_;
  K key_store_;
};

// The only save path of the protected state. Without a store (start-up could not use the
// file) it fails with kProtectedStateUnavailableCode; when the store refuses, with
// kProtectedStateSaveFailedCode (the store's reason is not shown). Either failure clears the
// analytics identity; a success binds the identity the saved state supports. The in-memory
// state is left as it is: use apply_secure_change to keep an invalid change out of it.
template <LocalKeyStore K>
CommandResult<void> save_secure(const std::optional<SecureStateStore<K>>& store, const SecureState& secure,
                                AnalyticsIdentity& analytics) {
  if (!store) {
    analytics.clear_identity();
    return command_failure(kProtectedStateUnavailableCode, kProtectedStateUnavailableMessage);
  }
  if (!store->save(secure)) {
    analytics.clear_identity();
    return command_failure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage);
  }
  detail::bind_saved_analytics_identity(secure, analytics);
  return {};
}

// Changes the protected state and saves it: `change` runs on a copy, and only a copy that can
// be saved (it passes validation, encodes, and stays within kMaxSecureStateBytes) becomes the
// current state, which is then written. A copy that cannot be saved is dropped (its secrets
// wiped): the current state and the file stay as they were, the analytics identity is cleared,
// and the answer is the failure save_secure would have given (kProtectedStateUnavailableCode
// without a store, else kProtectedStateSaveFailedCode). So one refused change (an outside value
// that breaks a rule, copies that push the file past the limit, a transition into an
// inconsistent phase) cannot make every later save of the run fail. A change that can be saved
// stays in memory even when the write itself fails (no store, a disk error), as save_secure
// leaves it; the next successful save writes it. Returns what `change` returned.
template <LocalKeyStore K, class Change>
auto apply_secure_change(const std::optional<SecureStateStore<K>>& store, SecureState& secure,
                         AnalyticsIdentity& analytics, Change&& change)
    -> CommandResult<std::invoke_result_t<Change, SecureState&>> {
  using R = std::invoke_result_t<Change, SecureState&>;
  SecureState candidate = secure;
  auto run = [&] {
    if constexpr (std::is_void_v<R>) {
      std::forward<Change>(change)(candidate);
      return std::monostate{};
    } else {
      return std::forward<Change>(change)(candidate);
    }
  };
  auto result = run();
  auto text = detail::text_to_save(candidate);
  if (!text) {
    analytics.clear_identity();
    if (!store) return command_failure(kProtectedStateUnavailableCode, kProtectedStateUnavailableMessage);
    return command_failure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage);
  }
  secure = std::move(candidate);
  if (!store) {
    analytics.clear_identity();
    return command_failure(kProtectedStateUnavailableCode, kProtectedStateUnavailableMessage);
  }
  if (!store->write(*text)) {
    analytics.clear_identity();
    return command_failure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage);
  }
  detail::bind_saved_analytics_identity(secure, analytics);
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return result;
  }
}

// What start-up finds in the application data directory.
template <LocalKeyStore K>
struct OpenedSecureState {
  SecureState state;
  // Absent when the file exists but could not be used: nothing may be saved this run, so the
  // file is never overwritten by a fresh state.
  std::optional<SecureStateStore<K>> store;
  // The start-up error, when there is one.
  std::optional<std::string> error;
};

// The one start-up reader: opens desktop-state.zuv in `data_dir`. No file (and no ".bak"
// sibling): a fresh state and a store. Otherwise the key is fetched and the file itself (never
// its ".bak") is read and decrypted, decoded and validated; a file too long to hold
// kMaxSecureStateBytes of text is refused before it is read. Any failure (also a failure to
// look for the file other than its absence) gives a fresh state, no store and the error
// kCouldNotOpenMessage + the ZuvError display, kExceedsSafetyLimitMessage,
// kCouldNotDecodeMessage + the reader's error text, or the validation message.
template <LocalKeyStore K = SystemLocalKeyStore>
OpenedSecureState<K> open_secure_state(const std::filesystem::path& data_dir, K key_store = K{}) {
  const std::filesystem::path path = data_dir / kSecureStateFileName;
  auto refused = [](std::string error) {
    return OpenedSecureState<K>{SecureState::create(), std::nullopt, std::move(error)};
  };
  auto found = EncryptedFileStore<K>(path, key_store).exists();
  if (!found) return refused(std::string(kCouldNotOpenMessage) + found.error().display());
  if (!*found) {
    return OpenedSecureState<K>{SecureState::create(), SecureStateStore<K>(path, std::move(key_store)), std::nullopt};
  }
  auto key = key_store.load_or_create_key();
  if (!key) return refused(std::string(kCouldNotOpenMessage) + key.error().display());
  auto plaintext = read_decrypt(path, *key, kMaxSecureStateBytes);
  if (!plaintext) {
    const ZuvError& error = plaintext.error();
    if (error.kind == ZuvError::Kind::State && error.message == kFileTooLarge) {
      return refused(std::string(kExceedsSafetyLimitMessage));
    }
    return refused(std::string(kCouldNotOpenMessage) + error.display());
  }
  auto state = detail::accept_startup_text(std::move(*plaintext));
  if (!state) return refused(std::move(state.error()));
  return OpenedSecureState<K>{std::move(*state), SecureStateStore<K>(path, std::move(key_store)), std::nullopt};
}

}  // namespace zuv::app
