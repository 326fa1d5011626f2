// The pure parts of device approval: the key-transfer record conversions, device-key records
// made into public keys, the trust state of snapshot entries and the device-list collection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/key_transfer.hpp"
#include "zuv/base/encoding.hpp"

namespace zuv::app {
namespace {

using trusted_device::TrustedDeviceEnvelope;

const CommandFailure kInvalidTransfer("invalid_device_transfer", "Zuv Cloud returned an invalid trusted-device approval.");
const CommandFailure kIncompleteKey("invalid_device_key", "Zuv Cloud returned an incomplete device key.");

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t from) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

std::string url(std::size_t n, std::uint8_t from = 0xF0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(from + i * 7);
  return base64url_encode(bytes);
}

TrustedDeviceEnvelope envelope() {
  return TrustedDeviceEnvelope{
      .source_device_id = "laptop",
      .source_key_version = 3,
      .target_device_id = "desktop",
      .target_key_version = 0xFFFFFFFFFFFFFFFF,
      .ephemeral_public_key = counting<32>(0xE0),  // bytes that need "-" and "_" in Base64url
      .nonce = counting<24>(0xF8),
      .ciphertext = std::vector<std::uint8_t>(48, 0xFB),
      .signature = counting<64>(0xBF),
  };
}

TEST(KeyTransferRecords, EnvelopeRoundTripsThroughTheCloudRecord) {
  const CloudTransfer record = cloud_transfer_from_envelope(envelope());
  EXPECT_EQ(record.id, "");
  EXPECT_EQ(record.source_device_id, "laptop");
  EXPECT_EQ(record.target_key_version, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(record.ephemeral_public_key.size(), 43u);
  EXPECT_EQ(record.nonce.size(), 32u);
  EXPECT_EQ(record.signature.size(), 86u);
  EXPECT_EQ(record.ciphertext.find('='), std::string::npos);
  const auto back = trusted_envelope_from_cloud(record);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, envelope());

  CloudTransfer empty_ciphertext = record;
  empty_ciphertext.ciphertext = "";
  const auto opened = trusted_envelope_from_cloud(empty_ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ciphertext.empty());
}

TEST(KeyTransferRecords, BadBinaryFieldsAreRefused) {
  const CloudTransfer valid = cloud_transfer_from_envelope(envelope());
  const auto standard_alphabet = [](std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return text;
  };
  ASSERT_NE(standard_alphabet(valid.nonce), valid.nonce);  // the nonce has "-" or "_" to change
  const std::vector<std::pair<std::string, std::function<void(CloudTransfer&)>>> cases = {
      {"nonce in the standard alphabet", [&](CloudTransfer& t) { t.nonce = standard_alphabet(t.nonce); }},
      {"ephemeral key padded", [](CloudTransfer& t) { t.ephemeral_public_key += "="; }},
      {"ephemeral key of 31 bytes", [](CloudTransfer& t) { t.ephemeral_public_key = url(31); }},
      {"ephemeral key of 33 bytes", [](CloudTransfer& t) { t.ephemeral_public_key = url(33); }},
      {"nonce of 23 bytes", [](CloudTransfer& t) { t.nonce = url(23); }},
      {"signature of 63 bytes", [](CloudTransfer& t) { t.signature = url(63); }},
      {"ciphertext not Base64url", [](CloudTransfer& t) { t.ciphertext = "ab*d"; }},
      {"ciphertext with unused bits set", [](CloudTransfer& t) { t.ciphertext = "AB"; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    CloudTransfer record = valid;
    change(record);
    const auto converted = trusted_envelope_from_cloud(record);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), kInvalidTransfer);
  }
}

TEST(DevicePublicKeysRecord, KeysDecodeOrFailWithTheRightCode) {
  const auto agreement = counting<32>(1);
  const auto signing = counting<32>(0x80);
  const CloudDeviceKey valid{.device_id = "desktop",
                             .key_version = 2,
                             .status = "pending",
                             .agreement_public_key = base64url_encode(agreement),
                             .signing_public_key = base64url_encode(signing)};
  const auto keys = device_public_keys(valid);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (trusted_device::DevicePublicKeys{.device_id = "desktop",
                                                      .key_version = 2,
                                                      .agreement_public_key = agreement,
                                                      .signing_public_key = signing}));
  // Identifier and version are checked only when the keys are used.
  CloudDeviceKey unchecked = valid;
  unchecked.device_id = "";
  unchecked.key_version = 0;
  EXPECT_TRUE(device_public_keys(unchecked));

  const std::vector<std::tuple<std::string, std::function<void(CloudDeviceKey&)>, CommandFailure>> cases = {
      {"no signing key", [](CloudDeviceKey& k) { k.signing_public_key.reset(); }, kIncompleteKey},
      {"no agreement key", [](CloudDeviceKey& k) { k.agreement_public_key.reset(); }, kIncompleteKey},
      {"agreement key of 31 bytes", [](CloudDeviceKey& k) { k.agreement_public_key = url(31); }, kInvalidTransfer},
      {"agreement key padded", [](CloudDeviceKey& k) { *k.agreement_public_key += "="; }, kInvalidTransfer},
      {"signing key of 33 bytes", [](CloudDeviceKey& k) { k.signing_public_key = url(33); }, kInvalidTransfer},
  };
  for (const auto& [name, change, expected] : cases) {
    SCOPED_TRACE(name);
    CloudDeviceKey record = valid;
    change(record);
    const auto result = device_public_keys(record);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
  }
}

TEST(DeviceTrustState, EveryEntryOfTheIdChangesAndNothingElse) {
  nlohmann::json snapshot = {{"devices",
                              {{{"id", "b"}, {"trustState", "pending"}},
                               {{"id", "a"}, {"trustState", "active"}},
                               {{"id", "b"}},
                               "b",
                               {{"id", 7}},
                               {{"id", "B"}, {"trustState", "pending"}}}}};
  set_device_trust_state(snapshot, "b", "active");
  EXPECT_EQ(snapshot["devices"],
            nlohmann::json({{{"id", "b"}, {"trustState", "active"}},
                            {{"id", "a"}, {"trustState", "active"}},
                            {{"id", "b"}, {"trustState", "active"}},
                            "b",
                            {{"id", 7}},
                            {{"id", "B"}, {"trustState", "pending"}}}));

  for (nlohmann::json unchanged : {nlohmann::json{{"other", 1}}, nlohmann::json{{"devices", {{"id", "b"}}}}}) {
    const nlohmann::json before = unchanged;
    set_device_trust_state(unchanged, "b", "active");
    EXPECT_EQ(unchanged, before);
  }
}

TEST(DeviceListCollection, StatusesAndEntriesFollowTheRecords) {
  const std::vector<CloudDeviceKey> keys = {
      {.device_id = "this", .key_version = 1, .status = "pending"},
      {.device_id = "mac", .key_version = 1, .status = "pending"},
      {.device_id = "mac", .key_version = 2, .status = "active"},
  };
  const auto statuses = device_key_statuses(keys);
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"this", "pending"}, {"mac", "active"}}));

  const std::vector<CloudDevice> devices = {
      {.id = "mac", .os = "Darwin", .platform = "MacOS", .app_version = "1.2", .last_seen_at = "2026-12-01T10:00:00Z"},
      {.id = "this", .platform = "linux", .sync_status = "synced"},
      {.id = "win", .os = "Windows 11"},
      {.id = "other"},
      {.id = "laptop", .platform = "Debian Linux"},
  };
  nlohmann::json entries = nlohmann::json::array({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto* storage = entries.get_ref<const nlohmann::json::array_t&>().data();
  fill_device_entries(entries, devices, statuses, "this", "linux");
  EXPECT_EQ(entries.get_ref<const nlohmann::json::array_t&>().data(), storage);
  const nlohmann::json expected = nlohmann::json::array({
      {{"id", "mac"}, {"name", "macOS device"}, {"platform", "MacOS"}, {"current", false}, {"trustState", "active"},
       {"lastSeenAt", "2026-12-01T10:00:00Z"}, {"appVersion", "1.2"}, {"syncStatus", nullptr}},
      {{"id", "this"}, {"name", "This device"}, {"platform", "linux"}, {"current", true},
       {"trustState", "pending"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", "synced"}},
      {{"id", "win"}, {"name", "Windows device"}, {"platform", "Windows 11"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "other"}, {"name", "Zuv device"}, {"platform", "desktop"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "laptop"}, {"name", "Linux device"}, {"platform", "Debian Linux"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
  });
  EXPECT_EQ(entries, expected);

  fill_device_entries(entries, {devices[1]}, statuses, "this", "macos");
  EXPECT_EQ(entries[0]["name"], "This Mac");
}

}  // namespace
}  // namespace zuv::app
