#include "zuv/app/cloud/privacy_records.hpp"

#include <gtest/gtest.h>

#include "cloud/record_test_support.hpp"

namespace zuv::app {
namespace {

using testing_records::failure;
using testing_records::FailureCase;
using testing_records::list_failure;
using testing_records::read_list_text;
using testing_records::read_text;

constexpr std::string_view kSyncObject =
    R"({"object_id":"graph","object_type":"context_graph","version":7,"expected_version":6,)"
    R"("device_id":"dev-a","ciphertext":"Yw==","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";

constexpr std::string_view kManifest =
    R"({"protocol":"1","account_id":"acct-1","events":[],"privacy_hold":false,"account_id":"dup"})";

constexpr std::string_view kPrivacyObject =
    R"({"object_id":"graph","object_type":"context_graph","version":"7","device_id":"dev-a","ciphertext":"Yw","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";

std::string page(std::string_view members) {
  return R"({"manifest":)" + std::string(kManifest) + "," + std::string(members) + "}";
}

TEST(PrivacyRecordsTest, SyncObjectsReadWithOrWithoutTheExpectedVersion) {
  const CloudSyncEnvelope expected{.object_id = "graph", .object_type = "context_graph", .version = 7,
                                   .expected_version = 6, .device_id = "dev-a", .ciphertext = "Yw==",
                                   .nonce = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  CloudSyncEnvelope without = expected;
  without.expected_version.reset();
  struct Case {
    std::string text;
    CloudSyncEnvelope expected;
  };
  const std::string object(kSyncObject);
  const Case cases[] = {
      {object, expected},
      // Unlisted members are skipped here, whatever their value.
      {object.substr(0, object.size() - 1) + R"(,"extra":{"a":[1]},"extra":null})", expected},
      {R"({"object_id":"graph","object_type":"context_graph","version":7,"device_id":"dev-a","ciphertext":"Yw==","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
       without},
      {R"({"object_id":"graph","object_type":"context_graph","version":7,"expected_version":null,"device_id":"dev-a","ciphertext":"Yw==","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
       without},
      {R"(["graph","context_graph",7,6,"dev-a","Yw==","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"])", expected},
  };
  for (const Case& c : cases) {
    auto read = read_text<CloudSyncEnvelope>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  auto list = read_list_text<CloudSyncEnvelope>("[" + object + "," + object + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  auto empty = read_list_text<CloudSyncEnvelope>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PrivacyRecordsTest, ThePublishBodyIsSortedCompactAndLeavesOutANoneExpectedVersion) {
  CloudSyncEnvelope envelope{.object_id = "snippets", .object_type = "snippet_list", .version = 18446744073709551615u,
                             .expected_version = 18446744073709551615u, .device_id = "dev-\"a\"",
                             .ciphertext = "q+/=", .nonce = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  EXPECT_EQ(json::dump(envelope.to_json()),
            R"({"ciphertext":"q+/=","device_id":"dev-\"a\"","expected_version":18446744073709551615,)"
            R"("nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","object_id":"snippets","object_type":"snippet_list",)"
            R"("version":18446744073709551615})");
  envelope.version = 1;
  envelope.expected_version = 0;
  EXPECT_EQ(json::dump(envelope.to_json()),
            R"({"ciphertext":"q+/=","device_id":"dev-\"a\"","expected_version":0,)"
            R"("nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","object_id":"snippets","object_type":"snippet_list",)"
            R"("version":1})");
  envelope.expected_version.reset();
  EXPECT_EQ(json::dump(envelope.to_json()),
            R"({"ciphertext":"q+/=","device_id":"dev-\"a\"","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
            R"("object_id":"snippets","object_type":"snippet_list","version":1})");
  // What is written reads back as the same object.
  auto back = read_text<CloudSyncEnvelope>(json::dump(envelope.to_json()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, envelope);
}

TEST(PrivacyRecordsTest, ReadsSnapshotPagesKeepingTheManifestAsSent) {
  auto read = read_text<PrivacySnapshotPage>(
      page(R"("objects":[)" + std::string(kPrivacyObject) + R"(],"next_token":"t-2","snapshot_token":"s","complete":false)"));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->objects.size(), 1u);
  EXPECT_EQ(read->objects[0], (PrivacySyncEnvelope{.object_id = "graph", .object_type = "context_graph", .version = "7",
                                                   .device_id = "dev-a", .ciphertext = "Yw",
                                                   .nonce = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}));
  EXPECT_EQ(read->next_token, "t-2");
  EXPECT_EQ(read->snapshot_token, "s");
  EXPECT_FALSE(read->complete);
  // The manifest is the object as it arrived, its repeated key included, for its own reader.
  std::string manifest;
  json::Writer<std::string>(manifest).value(read->manifest);
  EXPECT_EQ(manifest, R"({"protocol":"1","account_id":"acct-1","events":[],"privacy_hold":false,"account_id":"dup"})");

  for (std::string_view last : {R"("objects":[],"next_token":null,"snapshot_token":"s","complete":true)",
                                R"("objects":[],"snapshot_token":"","complete":true)"}) {
    auto end = read_text<PrivacySnapshotPage>(page(last));
    ASSERT_TRUE(end) << last << ": " << end.error().text();
    EXPECT_TRUE(end->objects.empty());
    EXPECT_FALSE(end->next_token);
    EXPECT_TRUE(end->complete);
  }
}

TEST(PrivacyRecordsTest, ReadsTheOtherPrivacyAnswers) {
  auto start = read_text<PrivacySnapshotStart>(
      R"({"snapshot_token":"s-1","object_count":"16384","manifest":{"events":[]}})");
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(start->snapshot_token, "s-1");
  EXPECT_EQ(start->object_count, "16384");
  EXPECT_TRUE(start->manifest.is_object());

  auto validation = read_text<PrivacySnapshotValidation>(R"({"status":"validated","manifest":{}})");
  ASSERT_TRUE(validation);
  EXPECT_EQ(validation->status, "validated");

  const std::string receipt_head =
      R"({"status":"accepted","epoch":"AAAAAAAAAAAAAAAAAAAAAA","privacy_revision":"3","privacy_hold":false,"minimum_protocol":"1")";
  auto accepted = read_text<PrivacyDeletionReceipt>(receipt_head + R"(,"event":{"operation":"op","privacy_revision":"3"}})");
  ASSERT_TRUE(accepted) << accepted.error().text();
  ASSERT_TRUE(accepted->event);
  ASSERT_TRUE(accepted->event->is_object());
  ASSERT_NE(accepted->event->find("operation"), nullptr);
  EXPECT_EQ(accepted->event->find("operation")->as_string(), "op");
  EXPECT_EQ(accepted->privacy_revision, "3");
  for (std::string_view tail : {"}", R"(,"event":null})"}) {
    auto held = read_text<PrivacyDeletionReceipt>(receipt_head + std::string(tail));
    ASSERT_TRUE(held) << tail;
    EXPECT_FALSE(held->event) << tail;
  }

  auto eligibility = read_text<PrivacyLegacyEligibility>(R"({"protocol":"1","account_id":"acct-1","epoch":null,"eligible":true})");
  ASSERT_TRUE(eligibility);
  EXPECT_EQ(*eligibility, (PrivacyLegacyEligibility{.protocol = "1", .account_id = "acct-1", .eligible = true}));
  auto with_epoch = read_text<PrivacyLegacyEligibility>(R"(["1","acct-1","AAAAAAAAAAAAAAAAAAAAAA",false])");
  ASSERT_TRUE(with_epoch);
  EXPECT_EQ(with_epoch->epoch, "AAAAAAAAAAAAAAAAAAAAAA");

  auto provision = read_text<PrivacyProvisionResponse>(R"({"receipt":{"operation_kind":"k"},"manifest":{"protocol":"1"}})");
  ASSERT_TRUE(provision);
  ASSERT_NE(provision->receipt.find("operation_kind"), nullptr);
  ASSERT_NE(provision->manifest.find("protocol"), nullptr);
}

TEST(PrivacyRecordsTest, RefuseWhatTheRulesRefuse) {
  const std::string object(kPrivacyObject);
  const std::string object_with_extra = object.substr(0, object.size() - 1) + R"(,"extra":null})";
  const std::string page_with_bad_object =
      page(R"("objects":[)" + object + "," + object_with_extra + R"(],"snapshot_token":"s","complete":true)");
  const std::string numeric_version = R"({"object_id":"o","object_type":"t","version":7,"device_id":"d","ciphertext":"c","nonce":"n"})";
  const std::string string_version =
      R"({"object_id":"o","object_type":"t","version":"7","device_id":"d","ciphertext":"c","nonce":"n"})";
  const std::string negative_version =
      R"({"object_id":"o","object_type":"t","version":-7,"device_id":"d","ciphertext":"c","nonce":"n"})";
  const std::string fraction_version =
      R"({"object_id":"o","object_type":"t","version":7.5,"device_id":"d","ciphertext":"c","nonce":"n"})";
  const std::string complete_null = page(R"("objects":[],"snapshot_token":"s","complete":null)");
  const std::string complete_absent = page(R"("objects":[],"snapshot_token":"s")");
  const std::string objects_object = page(R"("objects":{},"snapshot_token":"s","complete":true)");
  const std::string token_number = page(R"("objects":[],"next_token":5,"snapshot_token":"s","complete":true)");
  const std::string page_extra = page(R"("objects":[],"snapshot_token":"s","complete":true,"page":1)");
  const FailureCase cases[] = {
      {failure<PrivacySyncEnvelope>, object_with_extra,
       "unknown field `extra`, expected one of `object_id`, `object_type`, `version`, `device_id`, `ciphertext`, `nonce`"},
      {failure<PrivacySnapshotPage>, page_with_bad_object,
       "unknown field `extra`, expected one of `object_id`, `object_type`, `version`, `device_id`, `ciphertext`, `nonce`"},
      {failure<PrivacySnapshotPage>, page_extra,
       "unknown field `page`, expected one of `manifest`, `objects`, `next_token`, `snapshot_token`, `complete`"},
      {failure<PrivacySyncEnvelope>, numeric_version, "invalid type: integer `7`, expected a string"},
      {failure<CloudSyncEnvelope>, string_version, "invalid type: string, expected u64"},
      {failure<CloudSyncEnvelope>, negative_version, "invalid value: integer `-7`, expected u64"},
      {failure<CloudSyncEnvelope>, fraction_version, "invalid type: floating point `7.5`, expected u64"},
      {failure<CloudSyncEnvelope>, R"({"object_id":"o","object_type":"t","version":1,"device_id":null,"ciphertext":"c","nonce":"n"})",
       "invalid type: null, expected a string"},
      {failure<CloudSyncEnvelope>, R"({"object_id":"o","object_id":"o"})", "duplicate field `object_id`"},
      {failure<CloudSyncEnvelope>, R"("graph")", "invalid type: string, expected struct CloudSyncEnvelope"},
      {failure<CloudSyncEnvelope>, R"(["o","t",1])", "invalid length 3, expected struct CloudSyncEnvelope with 7 elements"},
      {failure<PrivacySnapshotPage>, complete_null, "invalid type: null, expected a boolean"},
      {failure<PrivacySnapshotPage>, complete_absent, "missing field `complete`"},
      {failure<PrivacySnapshotPage>, objects_object, "invalid type: map, expected a sequence"},
      {failure<PrivacySnapshotPage>, token_number, "invalid type: integer `5`, expected a string"},
      {failure<PrivacySnapshotPage>, "null", "invalid type: null, expected struct PrivacySnapshotPage"},
      {failure<PrivacySnapshotStart>, R"({"manifest":null,"snapshot_token":"s","object_count":"1"})",
       "invalid type: null, expected struct ManifestWire"},
      {failure<PrivacySnapshotStart>, R"({"manifest":["1"],"snapshot_token":"s","object_count":"1"})",
       "invalid type: sequence, expected struct ManifestWire"},
      {failure<PrivacyManifest>, "null", "invalid type: null, expected struct ManifestWire"},
      {failure<PrivacyManifest>, R"(["1"])", "invalid type: sequence, expected struct ManifestWire"},
      {failure<PrivacySnapshotStart>, R"({"manifest":{},"snapshot_token":"s","object_count":1})",
       "invalid type: integer `1`, expected a string"},
      {failure<PrivacySnapshotValidation>, R"({"status":"validated","status":"validated","manifest":{}})",
       "duplicate field `status`"},
      {failure<PrivacyDeletionReceipt>,
       R"({"status":"accepted","status":"accepted","epoch":"e","privacy_revision":"1","privacy_hold":false,"minimum_protocol":"1"})",
       "duplicate field `status`"},
      {failure<PrivacyDeletionReceipt>,
       R"({"status":"accepted","epoch":"e","privacy_revision":"1","privacy_hold":false,"minimum_protocol":"1","event":"x"})",
       "invalid type: string, expected struct EventWire"},
      {failure<PrivacyDeletionReceipt>, R"({"status":"accepted","epoch":"e","privacy_revision":"1","minimum_protocol":"1"})",
       "missing field `privacy_hold`"},
      {failure<PrivacyLegacyEligibility>, R"({"protocol":"1","account_id":"a","eligible":null})",
       "invalid type: null, expected a boolean"},
      {failure<PrivacyLegacyEligibility>, R"({"protocol":"1","account_id":"a","eligible":true,"reason":null})",
       "unknown field `reason`, expected one of `protocol`, `account_id`, `epoch`, `eligible`"},
      {failure<PrivacyProvisionResponse>, R"({"manifest":{}})", "missing field `receipt`"},
      {failure<PrivacyProvisionResponse>, R"({"manifest":{},"receipt":null})",
       "invalid type: null, expected struct ProvisionReceiptWire"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
  EXPECT_EQ(list_failure<CloudSyncEnvelope>("[" + std::string(kSyncObject) + "," + string_version + "]"),
            "invalid type: string, expected u64");
}

TEST(PrivacyRecordsTest, EmptyStringsAreLeftToTheirUsers) {
  auto read = read_text<PrivacySnapshotPage>(
      page(R"("objects":[{"object_id":"","object_type":"","version":"","device_id":"","ciphertext":"","nonce":""}],"snapshot_token":"","complete":true)"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->objects.at(0), PrivacySyncEnvelope{});
}

}  // namespace
}  // namespace zuv::app
