// The records of Zuv Cloud's device, key-transfer, release and recovery answers, read by the
// rules of wire_record.hpp. Every optional text or number here also takes null (as absence);
// `mandatory` of a release may be absent (false) but not null. State words (`status`,
// `sync_status`, `engine`) are free text. Binary members stay Base64 text: the users decode
// them (URL-safe without padding for device keys, transfers, recovery challenges and the
// recovery public key; standard with padding for the recovery envelope's nonce and ciphertext).
//
// Which answer carries which record (under the base URL):
//   GET v1/devices                          list of CloudDevice
//   POST v1/devices                         RegisteredDevice
//   GET/PUT v1/devices/{id}/e2ee-key        CloudDeviceKey
//   GET v1/devices/{id}/key-transfers       list of CloudTransfer
//   POST v1/devices/key-transfers           CloudTransfer
//   GET v1/releases/{model}                 CloudRelease
//   POST v1/releases/app/check-token        UpdateCheckToken
//   GET/PUT v1/recovery/sync-key            RecoveryEnvelope
//   POST v1/recovery/challenges             RecoveryChallenge
//   POST v1/recovery/challenges/{id}/complete   RecoveryCompletion
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zuv/app/account/cloud.hpp"
#include "zuv/app/cloud/wire_record.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

// One entry of the account's device list.
struct CloudDevice {
  std::string id{};
  std::optional<std::string> os{};
  std::optional<std::string> platform{};
  std::optional<std::string> app_version{};
  std::optional<std::string> last_seen_at{};  // as the service writes it
  std::optional<std::string> sync_status{};

  static json::Read<CloudDevice> read(const json::Value& value);
  friend bool operator==(const CloudDevice&, const CloudDevice&) = default;
};

// The registration of this device. The credential is wiped when the record is dropped.
struct RegisteredDevice {
  std::string id{};
  std::optional<SecretString> device_credential{};

  static json::Read<RegisteredDevice> read(const json::Value& value);
  friend bool operator==(const RegisteredDevice&, const RegisteredDevice&) = default;
};

// The public keys the service holds for one device (each expected as 43 characters of URL-safe
// Base64; the device-key user decodes them and refuses a record without them).
struct CloudDeviceKey {
  std::string device_id{};
  std::uint64_t key_version = 0;
  std::string status{};
  std::optional<std::string> agreement_public_key{};
  std::optional<std::string> signing_public_key{};

  static json::Read<CloudDeviceKey> read(const json::Value& value);
  friend bool operator==(const CloudDeviceKey&, const CloudDeviceKey&) = default;
};

// One sealed key transfer from an approving device to a new one.
struct CloudTransfer {
  std::string id{};
  std::string source_device_id{};
  std::uint64_t source_key_version = 0;
  std::string target_device_id{};
  std::uint64_t target_key_version = 0;
  std::string ephemeral_public_key{};
  std::string nonce{};
  std::string ciphertext{};
  std::string signature{};

  static json::Read<CloudTransfer> read(const json::Value& value);
  friend bool operator==(const CloudTransfer&, const CloudTransfer&) = default;
};

// CloudRelease (a speech-model release) is declared with the cloud client; its reader:
template <>
struct RecordReader<CloudRelease> {
  static json::Read<CloudRelease> read(const json::Value& value);
};

// The token of an application update check. The updater puts it in the path of its update
// request; it is a secret and held as one.
struct UpdateCheckToken {
  SecretString token{};

  static json::Read<UpdateCheckToken> read(const json::Value& value);
  friend bool operator==(const UpdateCheckToken&, const UpdateCheckToken&) = default;
};

// The account's sync key wrapped under its recovery key, as the service stores it.
struct RecoveryEnvelope {
  std::uint64_t revision = 0;
  std::uint8_t format_version = 0;
  std::string nonce{};       // standard Base64 with padding (24 bytes)
  std::string ciphertext{};  // standard Base64 with padding (48 bytes)
  std::optional<std::uint8_t> recovery_protocol_version{};
  std::optional<std::string> recovery_public_key{};  // URL-safe Base64 without padding

  static json::Read<RecoveryEnvelope> read(const json::Value& value);
  friend bool operator==(const RecoveryEnvelope&, const RecoveryEnvelope&) = default;
};

// A challenge that the holder of the recovery key signs to activate a device.
struct RecoveryChallenge {
  std::string account_id{};
  std::string challenge_id{};
  std::string target_device_id{};
  std::uint64_t recovery_revision = 0;
  std::uint64_t target_key_version = 0;
  std::string agreement_public_key{};
  std::string signing_public_key{};
  std::string nonce{};
  std::uint64_t expires_at = 0;  // seconds since the Unix epoch
  std::string envelope_digest{};

  static json::Read<RecoveryChallenge> read(const json::Value& value);
  friend bool operator==(const RecoveryChallenge&, const RecoveryChallenge&) = default;
};

// The key state of a device after a completed recovery challenge.
struct RecoveryCompletion {
  std::string device_id{};
  std::uint64_t key_version = 0;
  std::string status{};
  std::uint64_t recovery_revision = 0;

  static json::Read<RecoveryCompletion> read(const json::Value& value);
  friend bool operator==(const RecoveryCompletion&, const RecoveryCompletion&) = default;
};

}  // namespace zuv::app
