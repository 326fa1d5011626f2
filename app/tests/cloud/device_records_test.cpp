#include "zuv/app/cloud/device_records.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "cloud/record_test_support.hpp"

namespace zuv::app {
namespace {

using testing_records::failure;
using testing_records::FailureCase;
using testing_records::list_failure;
using testing_records::read_list_text;
using testing_records::read_text;

constexpr std::string_view kTransfer =
    R"({"id":"tr-1","source_device_id":"dev-a","source_key_version":3,"target_device_id":"dev-b",)"
    R"("target_key_version":1,"ephemeral_public_key":"epk","nonce":"n","ciphertext":"c","signature":"s"})";

constexpr std::string_view kChallenge =
    R"({"account_id":"acct-1","challenge_id":"ch-1","target_device_id":"dev-b","recovery_revision":4,)"
    R"("target_key_version":2,"agreement_public_key":"a","signing_public_key":"s","nonce":"n",)"
    R"("expires_at":1797500000,"envelope_digest":"d"})";

// The text with one member's value replaced, or the member removed when `value` is empty.
std::string with_member(std::string_view text, std::string_view key, std::string_view value) {
  std::string out(text);
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t start = out.find(quoted);
  std::size_t end = start + quoted.size();
  int depth = 0;
  bool in_string = false;
  for (; end < out.size(); ++end) {
    const char c = out[end];
    if (in_string) {
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  if (!value.empty()) return out.replace(start + quoted.size(), end - start - quoted.size(), value);
  // Remove the member and one comma next to it.
  if (out[end] == ',') return out.erase(start, end - start + 1);
  return out.erase(start - 1, end - start + 1);
}

TEST(DeviceRecordsTest, ReadsDevicesWithTheirOptionalMembers) {
  struct Case {
    std::string_view text;
    CloudDevice expected;
  };
  const CloudDevice bare{.id = "dev-a"};
  const Case cases[] = {
      {R"({"id":"dev-a"})", bare},
      {R"({"id":"dev-a","os":null,"platform":null,"app_version":null,"last_seen_at":null,"sync_status":null})", bare},
      {R"({"id":"dev-a","name":"Laptop","name":{"x":[1]},"languages":null})", bare},
      {R"({"sync_status":"any word","last_seen_at":"yesterday","app_version":"0.1.21","platform":"linux","os":"linux","id":"dev-a"})",
       CloudDevice{.id = "dev-a", .os = "linux", .platform = "linux", .app_version = "0.1.21",
                   .last_seen_at = "yesterday", .sync_status = "any word"}},
      {R"(["dev-a"])", bare},
      {R"(["dev-a","linux",null,"0.1.21"])",
       CloudDevice{.id = "dev-a", .os = "linux", .app_version = "0.1.21"}},
  };
  for (const Case& c : cases) {
    auto read = read_text<CloudDevice>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(DeviceRecordsTest, ReadsKeysReleasesAndRecoveryRecords) {
  auto registered = read_text<RegisteredDevice>(R"({"id":"dev-a","device_credential":"cred-1"})");
  ASSERT_TRUE(registered);
  ASSERT_TRUE(registered->device_credential);
  EXPECT_EQ(registered->device_credential->view(), "cred-1");
  for (std::string_view text : {R"({"id":"dev-a"})", R"({"id":"dev-a","device_credential":null})"}) {
    auto read = read_text<RegisteredDevice>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_FALSE(read->device_credential) << text;
  }
  auto empty_credential = read_text<RegisteredDevice>(R"({"id":"dev-a","device_credential":""})");
  ASSERT_TRUE(empty_credential && empty_credential->device_credential);
  EXPECT_TRUE(empty_credential->device_credential->empty());

  // Without public keys the record reads; the device-key user refuses it.
  auto key = read_text<CloudDeviceKey>(R"({"device_id":"dev-a","key_version":18446744073709551615,"status":"??"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (CloudDeviceKey{.device_id = "dev-a", .key_version = 18446744073709551615u, .status = "??"}));
  auto short_key = read_text<CloudDeviceKey>(R"(["dev-a",0,"pending"])");
  ASSERT_TRUE(short_key);
  EXPECT_EQ(*short_key, (CloudDeviceKey{.device_id = "dev-a", .status = "pending"}));

  auto transfer = read_text<CloudTransfer>(kTransfer);
  ASSERT_TRUE(transfer);
  EXPECT_EQ(*transfer, (CloudTransfer{.id = "tr-1", .source_device_id = "dev-a", .source_key_version = 3,
                                      .target_device_id = "dev-b", .target_key_version = 1,
                                      .ephemeral_public_key = "epk", .nonce = "n", .ciphertext = "c",
                                      .signature = "s"}));

  auto release = read_text<CloudRelease>(
      R"({"version":"1.2","artifact_url":"https://x/m.bin","artifact_size_bytes":574041195,"artifact_sha256":"ab",)"
      R"("languages":["en","de"]})");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(*release, (CloudRelease{.version = "1.2", .artifact_url = "https://x/m.bin",
                                    .artifact_size_bytes = 574041195, .artifact_sha256 = "ab",
                                    .signature = std::nullopt, .mandatory = false, .model_id = std::nullopt,
                                    .engine = std::nullopt, .language = std::nullopt}));
  auto full_release = read_text<CloudRelease>(R"(["1.2","u",1,"ab","sig",true,"base","whisper","en"])");
  ASSERT_TRUE(full_release);
  EXPECT_EQ(*full_release, (CloudRelease{.version = "1.2", .artifact_url = "u", .artifact_size_bytes = 1,
                                         .artifact_sha256 = "ab", .signature = "sig", .mandatory = true,
                                         .model_id = "base", .engine = "whisper", .language = "en"}));

  auto token = read_text<UpdateCheckToken>(R"({"token":"upd-1"})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token.view(), "upd-1");

  auto envelope = read_text<RecoveryEnvelope>(
      R"({"revision":2,"format_version":255,"nonce":"bm9uY2U=","ciphertext":"Yw==","recovery_protocol_version":null})");
  ASSERT_TRUE(envelope) << envelope.error().text();
  EXPECT_EQ(*envelope, (RecoveryEnvelope{.revision = 2, .format_version = 255, .nonce = "bm9uY2U=",
                                         .ciphertext = "Yw=="}));
  auto versioned = read_text<RecoveryEnvelope>(R"([2,1,"n","c",1,"pk_-"])");
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->recovery_protocol_version, std::optional<std::uint8_t>(1));
  EXPECT_EQ(versioned->recovery_public_key, "pk_-");

  auto challenge = read_text<RecoveryChallenge>(kChallenge);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->expires_at, 1797500000u);
  EXPECT_EQ(challenge->recovery_revision, 4u);
  EXPECT_EQ(challenge->envelope_digest, "d");

  auto completion = read_text<RecoveryCompletion>(
      R"({"device_id":"dev-b","key_version":2,"status":"active","recovery_revision":4})");
  ASSERT_TRUE(completion);
  EXPECT_EQ(*completion, (RecoveryCompletion{.device_id = "dev-b", .key_version = 2, .status = "active",
                                             .recovery_revision = 4}));
}

TEST(DeviceRecordsTest, RefuseWhatTheRulesRefuse) {
  const std::string transfer_without_signature = with_member(kTransfer, "signature", "");
  const std::string transfer_without_id = with_member(kTransfer, "id", "");
  const std::string transfer_version_quoted = with_member(kTransfer, "target_key_version", R"("1")");
  const std::string challenge_expiry_text = with_member(kChallenge, "expires_at", R"("1797500000")");
  const std::string challenge_without_digest = with_member(kChallenge, "envelope_digest", "");
  const FailureCase cases[] = {
      {failure<CloudDevice>, R"({"id":"a","id":"a"})", "duplicate field `id`"},
      {failure<CloudDevice>, R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {failure<CloudDevice>, R"({"os":"linux"})", "missing field `id`"},
      {failure<CloudDevice>, "[]", "invalid length 0, expected struct CloudDevice with 6 elements"},
      {failure<CloudDevice>, R"(["a",null,null,null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {failure<CloudDevice>, "null", "invalid type: null, expected struct CloudDevice"},
      {failure<RegisteredDevice>, R"({"device_credential":"c"})", "missing field `id`"},
      {failure<RegisteredDevice>, "true", "invalid type: boolean `true`, expected struct RegisteredDevice"},
      {failure<CloudDeviceKey>, R"(["dev-a",1])", "invalid length 2, expected struct CloudDeviceKey with 5 elements"},
      {failure<CloudDeviceKey>, R"({"device_id":"d","key_version":1})", "missing field `status`"},
      {failure<CloudDeviceKey>, R"({"device_id":"d","key_version":null,"status":"s"})", "invalid type: null, expected u64"},
      {failure<CloudTransfer>, transfer_without_signature, "missing field `signature`"},
      {failure<CloudTransfer>, transfer_without_id, "missing field `id`"},
      {failure<CloudTransfer>, transfer_version_quoted, "invalid type: string, expected u64"},
      {failure<CloudTransfer>, "{}", "missing field `id`"},
      {failure<CloudRelease>, R"({"version":"1","artifact_url":"u","artifact_size_bytes":1,"artifact_sha256":"h","mandatory":null})",
       "invalid type: null, expected a boolean"},
      {failure<CloudRelease>, R"({"version":"1","artifact_url":"u","artifact_size_bytes":-1,"artifact_sha256":"h"})",
       "invalid value: integer `-1`, expected u64"},
      {failure<UpdateCheckToken>, "[]", "invalid length 0, expected struct UpdateCheckToken with 1 element"},
      {failure<UpdateCheckToken>, R"({"token":null})", "invalid type: null, expected a string"},
      {failure<RecoveryEnvelope>, R"({"revision":1,"format_version":256,"nonce":"n","ciphertext":"c"})",
       "invalid value: integer `256`, expected u8"},
      {failure<RecoveryEnvelope>, R"({"revision":1,"format_version":1,"nonce":"n","ciphertext":"c","recovery_protocol_version":300})",
       "invalid value: integer `300`, expected u8"},
      {failure<RecoveryEnvelope>, R"({"revision":1,"format_version":null,"nonce":"n","ciphertext":"c"})",
       "invalid type: null, expected u8"},
      {failure<RecoveryChallenge>, challenge_expiry_text, "invalid type: string, expected u64"},
      {failure<RecoveryChallenge>, challenge_without_digest, "missing field `envelope_digest`"},
      {failure<RecoveryCompletion>, R"({"device_id":"d","key_version":1,"status":"active"})",
       "missing field `recovery_revision`"},
      {failure<RecoveryCompletion>, R"({"device_id":"d","key_version":1,"status":"a","recovery_revision":1,"status":"a"})",
       "duplicate field `status`"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(DeviceRecordsTest, KeyVersionIsAnUnsigned64BitIntegerToken) {
  for (std::string_view version : {"0", "18446744073709551615"}) {
    EXPECT_EQ(failure<CloudDeviceKey>(R"({"device_id":"d","status":"s","key_version":)" + std::string(version) + "}"),
              "read")
        << version;
  }
  for (std::string_view bad : {"-1", "1.5", "1e3", "18446744073709551616", R"("7")"}) {
    const std::string message =
        failure<CloudDeviceKey>(R"({"device_id":"d","status":"s","key_version":)" + std::string(bad) + "}");
    EXPECT_TRUE(message.starts_with("invalid ") && message.ends_with("expected u64")) << bad << ": " << message;
  }
}

TEST(DeviceRecordsTest, ListsAreReadWholeOrNotAtAll) {
  auto empty = read_list_text<CloudDevice>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto devices = read_list_text<CloudDevice>(R"([{"id":"a"},["b","linux"],{"id":"c","sync_status":"local_only"}])");
  ASSERT_TRUE(devices) << devices.error().text();
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_EQ((*devices)[0].id, "a");
  EXPECT_EQ((*devices)[1].os, "linux");
  EXPECT_EQ((*devices)[2].sync_status, "local_only");

  auto transfers = read_list_text<CloudTransfer>("[" + std::string(kTransfer) + "," + std::string(kTransfer) + "]");
  ASSERT_TRUE(transfers);
  EXPECT_EQ(transfers->size(), 2u);

  EXPECT_EQ(list_failure<CloudDevice>(R"([{"id":"a"},{"id":"b"},{"os":"linux"}])"), "missing field `id`");
  EXPECT_EQ(list_failure<CloudDevice>(R"({"id":"a"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(list_failure<CloudDevice>("null"), "invalid type: null, expected a sequence");
  EXPECT_EQ(list_failure<CloudTransfer>("[" + with_member(kTransfer, "nonce", "") + "]"), "missing field `nonce`");
}

TEST(DeviceRecordsTest, TheDeviceCredentialIsHeldInAWipingBuffer) {
  static_assert(std::is_same_v<decltype(RegisteredDevice::device_credential), std::optional<SecretString>>);
  static_assert(std::is_same_v<decltype(UpdateCheckToken::token), SecretString>);
  auto registered = read_text<RegisteredDevice>(R"(["dev-a","c\u0072ed"])");
  ASSERT_TRUE(registered && registered->device_credential);
  EXPECT_EQ(registered->device_credential->view(), "cred");
}

}  // namespace
}  // namespace zuv::app
