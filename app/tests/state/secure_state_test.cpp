#include "zuv/app/state/secure_state.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app {
namespace {

using namespace zuv::app::fixtures;

constexpr std::string_view kRequired =
    R"("schema_version":1,"onboarding_complete":false,"recovery_kit_deferred":false,"device_id":"device_x",)"
    R"("recovery_revision":0)";

// A file holding the five members that may not be missing, plus `extra` members.
std::string file_with(std::string_view extra) {
  std::string out = "{" + std::string(kRequired);
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

std::string encoded(const SecureState& s) {
  auto text = s.encode();
  EXPECT_TRUE(text) << text.error();
  return text ? std::string(text->view()) : std::string();
}

SecureState decoded(std::string_view text) {
  auto s = SecureState::decode(text);
  EXPECT_TRUE(s) << s.error().text();
  return s ? std::move(*s) : SecureState{};
}

bool is_hyphenated_v4(std::string_view id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_white_space_outside_texts(std::string_view text) {
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\') ++i;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

// ----- JSON form ---------------------------------------------------------------------------------------

TEST(SecureStateJson, WritesEveryMemberInDeclaredOrderWithNullForAbsentValues) {
  SecureState s = SecureState::create();
  s.session_generation = "G";
  s.telemetry_installation_id = "T";
  s.device_id = "D";
  s.account_analytics_state.account_id = "never written";
  s.pending_verified_startup = "never written";
  EXPECT_EQ(encoded(s),
            R"({"schema_version":1,"session":null,"session_generation":"G","onboarding_complete":false,)"
            R"("recovery_kit_deferred":false,"onboarding_email":null,"onboarding_step":null,)"
            R"("mfa_reenrollment_required":false,"mfa_reenrollment_email":null,"mfa_reenrollment_phase":null,)"
            R"("mfa_recovery_codes":[],"mfa_recovery_ceremony":null,"analytics_revoked_locally":false,)"
            R"("analytics_revocations_pending":{},"telemetry_installation_id":"T","profile_photos":{},)"
            R"("cloud_cleanup_revoked_accounts":{},"settings":null,"transcripts":null,"vocabulary":null,)"
            R"("corrections":null,"learned":null,"applications":null,"device_account_id":null,"device_id":"D",)"
            R"("device_credential":null,"device_secrets":null,"sync_key":null,"recovery_install":null,)"
            R"("recovery_export":null,"sync_version":0,"sync_dirty":false,"sync_generation":0,)"
            R"("context_graph_sync_version":0,"recovery_revision":0,"installed_model":null,"beta_installed_model":null})");
}

TEST(SecureStateJson, WritesSubRecordsWithEveryKeyInDeclaredOrder) {
  auto write = [](const auto& record) {
    SecretString out;
    SecretJsonWriter w(out);
    record.write(w);
    return std::string(out.view());
  };
  StoredAccount account = session().account;
  account.display_name.reset();
  EXPECT_EQ(write(account),
            R"({"id":"acct-1","email":"Ada@Example.com","display_name":null,"email_verified":true,"mfa_enabled":false})");
  EXPECT_EQ(write(session()), R"({"token":")" + std::string(40, 't') +
                                  R"(","expires_at":"2030-01-01T00:00:00Z","account":{"id":"acct-1",)"
                                  R"("email":"Ada@Example.com","display_name":"Ada","email_verified":true,"mfa_enabled":false}})");
  EXPECT_EQ(write(DeviceSecrets{.key_version = 2, .agreement_secret = secret_filled<32>(0), .signing_secret = secret_filled<32>(255)}),
            R"({"key_version":2,"agreement_secret":)" + byte_list(32, 0) + R"(,"signing_secret":)" + byte_list(32, 255) + "}");
  StoredModel m = model();
  m.origin_profile.reset();
  EXPECT_EQ(write(m), R"({"origin_profile":null,"id":"ggml-large-v3-turbo-q5_0","version":"1","engine":"whisper.cpp",)"
                      R"("language":"multilingual","size_bytes":574041195,"sha256":")" +
                          std::string(64, 'a') + R"("})");

  const SecureState s = valid_state();
  RecoveryExport e = recovery_export(s);
  e.saved_revision.reset();
  EXPECT_EQ(write(e), R"({"account_id":"acct-1","device_id":")" + s.device_id + R"(","key_version":3,)" +
                          R"("agreement_public_key":)" + byte_list(32, 1) + R"(,"signing_public_key":)" +
                          byte_list(32, 2) + R"(,"expected_revision":4,"saved_revision":null,"recovery_key":")" +
                          std::string(recovery_key().encode().view()) + R"(","nonce":")" + e.nonce +
                          R"(","ciphertext":")" + e.ciphertext + R"(","recovery_public_key":")" +
                          e.recovery_public_key + R"("})");
  RecoveryInstall r = recovery_install(s);
  EXPECT_EQ(write(r), R"({"account_id":"acct-1","device_id":")" + s.device_id + R"(","key_version":3,)" +
                          R"("agreement_public_key":)" + byte_list(32, 1) + R"(,"signing_public_key":)" +
                          byte_list(32, 2) + R"(,"revision":6,"envelope_digest":)" + byte_list(32, 7) +
                          R"(,"challenge_id":"challenge-1","signature":")" + std::string(86, 's') +
                          R"(","sync_key":)" + byte_list(32, 0xC3) +
                          R"(,"installed":false,"expired_unconsumed":true,"privacy_lower_bound":{"epoch":)" +
                          byte_list(16, 8) + R"(,"revision":9,"manifest_digest":)" + byte_list(32, 10) + "}}");
  r.privacy_lower_bound.reset();
  EXPECT_TRUE(write(r).ends_with(R"("privacy_lower_bound":null})"));
}

TEST(SecureStateJson, FullRecordRoundTripsExceptTheInMemoryMembers) {
  const SecureState full = full_state();
  const std::string text = encoded(full);
  EXPECT_FALSE(has_white_space_outside_texts(text));

  SecureState back = decoded(text);
  EXPECT_EQ(back.account_analytics_state, account_analytics::State{});
  EXPECT_EQ(back.pending_verified_startup, std::nullopt);
  SecureState expected = full;
  expected.account_analytics_state = {};
  expected.pending_verified_startup.reset();
  EXPECT_EQ(back, expected);
  // Integer and floating-point numbers of the snapshot copies keep their kind.
  EXPECT_TRUE(json::strict_equal(*back.settings, *full.settings));
  EXPECT_TRUE(json::strict_equal(*back.corrections, *full.corrections));
  EXPECT_EQ(encoded(back), text);

  // Map entries in ascending byte order of their keys.
  const auto photos = text.find("\"profile_photos\":{\"Zed\"");
  ASSERT_NE(photos, std::string::npos);
  EXPECT_LT(text.find("\"zed\"", photos), text.find("\"\xC3\xA9t\xC3\xA9\"", photos));
}

TEST(SecureStateJson, MinimalRecordRoundTrips) {
  const SecureState fresh = SecureState::create();
  const std::string text = encoded(fresh);
  const SecureState back = decoded(text);
  EXPECT_EQ(back, fresh);
  EXPECT_EQ(encoded(back), text);
}

TEST(SecureStateJson, AnOlderFileLackingMembersLoadsTheirDefaults) {
  const SecureState s = decoded(" \n\t" + file_with("") + "\n");
  EXPECT_EQ(s.schema_version, 1);
  EXPECT_EQ(s.device_id, "device_x");
  EXPECT_TRUE(is_hyphenated_v4(s.session_generation)) << s.session_generation;
  ASSERT_TRUE(s.mfa_recovery_ceremony);
  EXPECT_TRUE(is_hyphenated_v4(*s.mfa_recovery_ceremony));
  EXPECT_NE(*s.mfa_recovery_ceremony, s.session_generation);
  EXPECT_FALSE(s.mfa_reenrollment_required || s.analytics_revoked_locally || s.sync_dirty);
  EXPECT_EQ(s.sync_version, 0u);
  EXPECT_EQ(s.sync_generation, 0u);
  EXPECT_EQ(s.context_graph_sync_version, 0u);
  EXPECT_TRUE(s.mfa_recovery_codes.empty());
  EXPECT_TRUE(s.analytics_revocations_pending.empty() && s.profile_photos.empty() &&
              s.cloud_cleanup_revoked_accounts.empty());
  EXPECT_FALSE(s.session || s.telemetry_installation_id || s.settings || s.sync_key || s.installed_model);

  // Every reading of a file without them draws new identifiers.
  EXPECT_NE(decoded(file_with("")).session_generation, s.session_generation);
  // An explicit null ceremony means none; null snapshot copies and records mean none.
  const SecureState nulls = decoded(file_with(R"("mfa_recovery_ceremony":null,"settings":null,"session":null)"));
  EXPECT_EQ(nulls.mfa_recovery_ceremony, std::nullopt);
  EXPECT_EQ(nulls.settings, std::nullopt);
}

TEST(SecureStateJson, OptionalKeysOfSubRecordsMayBeMissing) {
  const SecureState s = valid_state();
  std::string install = R"("recovery_install":{"account_id":"a","device_id":"d","key_version":1,)"
                        R"("agreement_public_key":)" + byte_list(32, 1) + R"(,"signing_public_key":)" + byte_list(32, 2) +
                        R"(,"revision":1,"envelope_digest":)" + byte_list(32, 3) +
                        R"(,"challenge_id":"c","signature":"s","sync_key":)" + byte_list(32, 4) + R"(,"installed":true})";
  std::string account = R"("session":{"token":"t","expires_at":"e","account":{"id":"i","email":"e",)"
                        R"("email_verified":false,"mfa_enabled":true}})";
  std::string model = R"("beta_installed_model":{"id":"i","version":"v","engine":"e","language":"l",)"
                      R"("size_bytes":1,"sha256":"h"})";
  std::string exported = R"("recovery_export":{"account_id":"a","device_id":"d","key_version":1,)"
                         R"("agreement_public_key":)" + byte_list(32, 1) + R"(,"signing_public_key":)" +
                         byte_list(32, 2) + R"(,"expected_revision":1,"recovery_key":"k","nonce":"n",)"
                         R"("ciphertext":"c","recovery_public_key":"p"})";
  const SecureState read = decoded(file_with(install + "," + account + "," + model + "," + exported));
  ASSERT_TRUE(read.recovery_install && read.session && read.beta_installed_model && read.recovery_export);
  EXPECT_FALSE(read.recovery_install->expired_unconsumed);
  EXPECT_TRUE(read.recovery_install->installed);
  EXPECT_EQ(read.recovery_install->privacy_lower_bound, std::nullopt);
  EXPECT_EQ(read.session->account.display_name, std::nullopt);
  EXPECT_EQ(read.beta_installed_model->origin_profile, std::nullopt);
  EXPECT_EQ(read.recovery_export->saved_revision, std::nullopt);
  EXPECT_NE(encoded(read).find(R"("display_name":null)"), std::string::npos);
  EXPECT_NE(encoded(read).find(R"("saved_revision":null)"), std::string::npos);
}

TEST(SecureStateJson, UnknownMembersAreSkippedAndGoneAfterTheNextSave) {
  const std::string session = R"("session":{"token":"t","extra":{"deep":[1]},"expires_at":"e","account":{"id":"i",)"
                              R"("email":"e","email_verified":false,"mfa_enabled":false,"x":1}})";
  const SecureState s = decoded(file_with(R"("future":{"a":[1,2]},"other":[null],"n":-1.5,)" + session +
                                          R"(,"device_secrets":{"key_version":1,"agreement_secret":)" +
                                          byte_list(32, 1) + R"(,"signing_secret":)" + byte_list(32, 2) +
                                          R"(,"later":true})"));
  const std::string text = encoded(s);
  for (const char* gone : {"future", "other", "\"n\"", "extra", "\"x\"", "later"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
}

TEST(SecureStateJson, RepeatedKeysInsideTheMapsKeepTheirLastValue) {
  const SecureState s = decoded(file_with(R"("profile_photos":{"a":"first","b":"x","a":"last"},)"
                                          R"("analytics_revocations_pending":{"a":true,"a":false})"));
  EXPECT_EQ(s.profile_photos, (std::map<std::string, std::string>{{"a", "last"}, {"b", "x"}}));
  EXPECT_EQ(s.analytics_revocations_pending, (std::map<std::string, bool>{{"a", false}}));
}

TEST(SecureStateJson, StrictReadingFailures) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string bound_prefix = R"("recovery_install":{"account_id":"a","device_id":"d","key_version":1,)"
                                   R"("agreement_public_key":)" + byte_list(32, 1) + R"(,"signing_public_key":)" +
                                   byte_list(32, 2) + R"(,"revision":1,"envelope_digest":)" + byte_list(32, 3) +
                                   R"(,"challenge_id":"c","signature":"s","sync_key":)" + byte_list(32, 4);
  const std::string secrets_prefix = R"("device_secrets":{"key_version":1,"signing_secret":)" + byte_list(32, 2) +
                                     R"(,"agreement_secret":)";
  const Case cases[] = {
      // Required members and repeats.
      {"{}", "missing field `schema_version`"},
      {R"({"onboarding_complete":false,"recovery_kit_deferred":false,"device_id":"d","recovery_revision":0})",
       "missing field `schema_version`"},
      {R"({"schema_version":1,"recovery_kit_deferred":false,"device_id":"d","recovery_revision":0})",
       "missing field `onboarding_complete`"},
      {R"({"schema_version":1,"onboarding_complete":false,"device_id":"d","recovery_revision":0})",
       "missing field `recovery_kit_deferred`"},
      {R"({"schema_version":1,"onboarding_complete":false,"recovery_kit_deferred":false,"recovery_revision":0})",
       "missing field `device_id`"},
      {R"({"schema_version":1,"onboarding_complete":false,"recovery_kit_deferred":false,"device_id":"d"})",
       "missing field `recovery_revision`"},
      {file_with(R"("device_id":"device_x")"), "duplicate field `device_id`"},
      {file_with(R"("session":null,"session":null)"), "duplicate field `session`"},
      // Byte strings of the wrong length or range.
      {file_with(R"("sync_key":)" + byte_list(31, 1)), "invalid length 31, expected an array of length 32"},
      {file_with(R"("sync_key":)" + byte_list(33, 1)), "invalid length 33, expected an array of length 32"},
      {file_with(secrets_prefix + byte_list(33, 1) + "}"), "invalid length 33, expected an array of length 32"},
      {file_with(R"("sync_key":)" + byte_list(32, 1).replace(1, 1, "256")), "invalid value: integer `256`, expected u8"},
      {file_with(secrets_prefix + byte_list(31, 1) + "}"), "invalid length 31, expected an array of length 32"},
      {file_with(secrets_prefix + byte_list(32, 1).replace(1, 1, "256") + "}"),
       "invalid value: integer `256`, expected u8"},
      {file_with(secrets_prefix + R"("0101"})"), "invalid type: string, expected an array of length 32"},
      {file_with(bound_prefix + R"(,"installed":false,"privacy_lower_bound":{"epoch":)" + byte_list(15, 1) +
                 R"(,"revision":1,"manifest_digest":)" + byte_list(32, 1) + "}}"),
       "invalid length 15, expected an array of length 16"},
      // Integers out of range or not integers.
      {R"({"schema_version":70000,"onboarding_complete":false,"recovery_kit_deferred":false,"device_id":"d",)"
       R"("recovery_revision":0})",
       "invalid value: integer `70000`, expected u16"},
      {file_with(R"("sync_version":-1)"), "invalid value: integer `-1`, expected u64"},
      {file_with(R"("sync_version":1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {file_with(R"("sync_generation":1e3)"), "invalid type: floating point `1000.0`, expected u64"},
      // Wrong JSON types.
      {"5", "invalid type: integer `5`, expected struct SecureState"},
      {R"("state")", "invalid type: string, expected struct SecureState"},
      {"true", "invalid type: boolean `true`, expected struct SecureState"},
      {"[1]", "invalid type: sequence, expected struct SecureState"},
      {file_with(R"("session":[])"), "invalid type: sequence, expected struct StoredSession"},
      {file_with(R"("session_generation":null)"), "invalid type: null, expected a string"},
      {file_with(R"("sync_dirty":null)"), "invalid type: null, expected a boolean"},
      {file_with(R"("mfa_recovery_codes":null)"), "invalid type: null, expected a sequence"},
      {file_with(R"("analytics_revocations_pending":{"a":"yes"})"), "invalid type: string, expected a boolean"},
      {file_with(R"("profile_photos":[])"), "invalid type: sequence, expected a map"},
      {file_with(R"("installed_model":"m")"), "invalid type: string, expected struct StoredModel"},
      // Records: missing and unknown keys, phases.
      {file_with(R"("session":{"expires_at":"e","account":{}})"), "missing field `id`"},
      {file_with(R"("session":{"expires_at":"e","account":{"id":"i","email":"e","email_verified":true,)"
                 R"("mfa_enabled":true}})"),
       "missing field `token`"},
      {file_with(bound_prefix + "}"), "missing field `installed`"},
      {file_with(bound_prefix + R"(,"installed":false,"privacy_lower_bound":{"epoch":)" + byte_list(16, 1) +
                 R"(,"revision":1,"manifest_digest":)" + byte_list(32, 1) + R"(,"extra":0}})"),
       "unknown field `extra`, expected one of `epoch`, `revision`, `manifest_digest`"},
      {file_with(R"("mfa_reenrollment_phase":"Recovery_pending")"),
       "unknown variant `Recovery_pending`, expected one of `recovery_pending`, `recovery_succeeded`, "
       "`enrollment_confirmation_pending`, `confirmation_pending`, `recovery_codes`"},
      // Text after the object.
      {file_with("") + " x", "trailing characters"},
      {file_with("") + "{}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto s = SecureState::decode(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.message) << c.text;
  }
  // The text carries the position of the fault.
  EXPECT_EQ(SecureState::decode(file_with("") + "\n  x").error().text(), "trailing characters at line 2 column 3");
}

// ----- records and conversions ---------------------------------------------------------------------------

TEST(StoredModel, ConvertsToAndFromTheManifest) {
  const ModelManifest manifest{.model_id = "m", .version = "2", .engine = "whisper.cpp", .language = "hi-en",
                               .size_bytes = 42, .sha256 = std::string(64, 'F')};
  const StoredModel record = StoredModel::from(manifest);
  EXPECT_EQ(record.origin_profile, "website-test-turbo-beta");
  EXPECT_EQ(record.id, "m");
  EXPECT_EQ(record.size_bytes, 42u);
  EXPECT_EQ(record.to_manifest(), manifest);

  StoredModel other = model();
  other.origin_profile = "another-profile";
  const ModelManifest converted = other.to_manifest();
  EXPECT_EQ(StoredModel::from(converted).origin_profile, "website-test-turbo-beta");
}

// Constructs T in local storage, destroys it, and returns what is left of its bytes.
template <class T>
std::vector<std::uint8_t> bytes_left_after_destruction(T value) {
  alignas(T) std::uint8_t storage[sizeof(T)] = {};
  auto* held = new (storage) T(std::move(value));
  // Barriers keep the compiler from dropping the stores into an object that is never read,
  // and from assuming anything about its storage once its lifetime is over.
  asm volatile("" : : "r"(storage) : "memory");
  held->~T();
  asm volatile("" : : "r"(storage) : "memory");
  return {storage, storage + sizeof(T)};
}

bool contains_run(const std::vector<std::uint8_t>& bytes, std::uint8_t byte, std::size_t length) {
  const std::vector<std::uint8_t> run(length, byte);
  return std::search(bytes.begin(), bytes.end(), run.begin(), run.end()) != bytes.end();
}

TEST(SecureStateWipe, InlineSecretsAreZeroWhenReleased) {
  // The same check sees the bytes when nothing wipes them.
  EXPECT_TRUE(contains_run(bytes_left_after_destruction(filled<32>(0xA1)), 0xA1, 32));

  const auto secrets = bytes_left_after_destruction(*valid_state().device_secrets);
  EXPECT_FALSE(contains_run(secrets, 0xA1, 32));
  EXPECT_FALSE(contains_run(secrets, 0xB2, 32));
  EXPECT_FALSE(contains_run(bytes_left_after_destruction(recovery_install(valid_state())), 0xC3, 32));

  // The whole state: device secrets, sync key and the restore checkpoint's key, all inline.
  const auto state = bytes_left_after_destruction(valid_state());
  for (std::uint8_t b : {0xA1, 0xB2, 0xC3, 0xD4}) EXPECT_FALSE(contains_run(state, b, 32)) << int(b);
}

TEST(SecureStateWipe, ResettingOrReplacingASecretWipesItInPlace) {
  SecureState s = valid_state();
  const auto* key = s.sync_key->bytes().data();
  s.sync_key.reset();
  EXPECT_TRUE(std::all_of(key, key + 32, [](std::uint8_t b) { return b == 0; }));

  const auto* agreement = s.device_secrets->agreement_secret.bytes().data();
  s.reset_device_identity();
  EXPECT_TRUE(std::all_of(agreement, agreement + 32, [](std::uint8_t b) { return b == 0; }));
}

// ----- validation ----------------------------------------------------------------------------------------

struct ValidationCase {
  std::string name;
  std::function<void(SecureState&)> change;
  std::optional<std::string_view> message;  // none: passes
};

TEST(SecureStateValidation, EachRule) {
  const std::string v1_uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string v4_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto photo_of = [](std::uint32_t w, std::uint32_t h) { return photo_url(png_header(w, h)); };
  const ValidationCase cases[] = {
      {"valid state", [](SecureState&) {}, std::nullopt},
      // 1 analytics identity: UUID version 4 in any text form.
      {"telemetry v1", [&](SecureState& s) { s.telemetry_installation_id = v1_uuid; }, kInvalidAnalyticsIdentityMessage},
      {"telemetry not uuid", [](SecureState& s) { s.telemetry_installation_id = "x"; }, kInvalidAnalyticsIdentityMessage},
      {"telemetry simple", [](SecureState& s) { s.telemetry_installation_id = "0F8FAD5BD9CB469FA16570867728950E"; }, std::nullopt},
      {"telemetry braced", [&](SecureState& s) { s.telemetry_installation_id = "{" + v4_uuid + "}"; }, std::nullopt},
      {"telemetry urn", [&](SecureState& s) { s.telemetry_installation_id = "urn:uuid:" + v4_uuid; }, std::nullopt},
      {"telemetry braced simple", [](SecureState& s) { s.telemetry_installation_id = "{0f8fad5bd9cb469fa16570867728950e}"; },
       kInvalidAnalyticsIdentityMessage},
      {"telemetry misplaced hyphen", [](SecureState& s) { s.telemetry_installation_id = "0f8fad5bd-9cb-469f-a165-70867728950e"; },
       kInvalidAnalyticsIdentityMessage},
      {"telemetry absent", [](SecureState& s) { s.telemetry_installation_id.reset(); }, std::nullopt},
      // 2, 3 operation identities: any UUID version.
      {"generation v1", [&](SecureState& s) { s.session_generation = v1_uuid; }, std::nullopt},
      {"generation not uuid", [](SecureState& s) { s.session_generation = "gen"; }, kInvalidOperationIdentityMessage},
      {"ceremony not uuid", [](SecureState& s) { s.mfa_recovery_ceremony = ""; }, kInvalidOperationIdentityMessage},
      // 4 schema; the identity rule comes first.
      {"schema 2", [](SecureState& s) { s.schema_version = 2; }, "unsupported protected desktop-state schema: 2"},
      {"schema 2 and bad telemetry", [](SecureState& s) { s.schema_version = 2; s.telemetry_installation_id = "x"; },
       kInvalidAnalyticsIdentityMessage},
      // 5 device identifier.
      {"device id 128", [](SecureState& s) {
         s.device_id = std::string(128, 'd');
         s.recovery_export->device_id = s.recovery_install->device_id = s.device_id;
       }, std::nullopt},
      {"device id 129", [](SecureState& s) { s.device_id = std::string(129, 'd'); }, kInvalidDeviceIdentifierMessage},
      {"device id spaces", [](SecureState& s) { s.device_id = " \u3000 "; }, kInvalidDeviceIdentifierMessage},
      // 6 session.
      {"token 31", [](SecureState& s) { s.session->token = SecretString(std::string(31, 't')); }, kInvalidSessionMessage},
      {"token 32", [](SecureState& s) { s.session->token = SecretString(std::string(32, 't')); }, std::nullopt},
      {"token 4096", [](SecureState& s) { s.session->token = SecretString(std::string(4096, 't')); }, std::nullopt},
      {"token 4097", [](SecureState& s) { s.session->token = SecretString(std::string(4097, 't')); }, kInvalidSessionMessage},
      {"account id empty", [](SecureState& s) { s.session->account.id = ""; }, kInvalidSessionMessage},
      {"account email 321", [](SecureState& s) { s.session->account.email = std::string(321, 'e'); }, kInvalidSessionMessage},
      {"expiry 65", [](SecureState& s) { s.session->expires_at = std::string(65, '1'); }, kInvalidSessionMessage},
      // 7 account metadata.
      {"device account empty", [](SecureState& s) { s.device_account_id = ""; }, kInvalidAccountMetadataMessage},
      {"onboarding email 321", [](SecureState& s) { s.onboarding_email = std::string(321, 'e'); }, kInvalidAccountMetadataMessage},
      {"onboarding step 65", [](SecureState& s) { s.onboarding_step = std::string(65, 's'); }, kInvalidAccountMetadataMessage},
      {"reenrollment email empty", [](SecureState& s) { s.mfa_reenrollment_required = true; s.mfa_reenrollment_email = ""; },
       kInvalidAccountMetadataMessage},
      {"required without email, before phase rules",
       [](SecureState& s) { s.mfa_reenrollment_required = true; s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes; },
       kInvalidAccountMetadataMessage},
      {"email without required", [](SecureState& s) { s.mfa_reenrollment_email = "a@b"; }, kInvalidAccountMetadataMessage},
      {"33 codes", [](SecureState& s) { s.mfa_recovery_codes.assign(33, SecretString("code-0000-0000")); },
       kInvalidAccountMetadataMessage},
      {"code of 11", [](SecureState& s) { s.mfa_recovery_codes = {SecretString(std::string(11, 'c'))}; },
       kInvalidAccountMetadataMessage},
      {"code of 129", [](SecureState& s) { s.mfa_recovery_codes = {SecretString(std::string(129, 'c'))}; },
       kInvalidAccountMetadataMessage},
      // 8 recovery export.
      {"export without device account", [](SecureState& s) { s.device_account_id.reset(); s.recovery_install.reset(); },
       kInvalidRecoveryExportMessage},
      {"export of another account", [](SecureState& s) { s.recovery_export->account_id = "acct-2"; }, kInvalidRecoveryExportMessage},
      {"export of another device", [](SecureState& s) { s.recovery_export->device_id = "device_other"; }, kInvalidRecoveryExportMessage},
      {"export key version 0", [](SecureState& s) { s.recovery_export->key_version = 0; }, kInvalidRecoveryExportMessage},
      {"saved equals expected", [](SecureState& s) { s.recovery_export->saved_revision = 4; }, kInvalidRecoveryExportMessage},
      {"saved at the largest revision",
       [](SecureState& s) { s.recovery_export->expected_revision = UINT64_MAX; s.recovery_export->saved_revision = UINT64_MAX; },
       std::nullopt},
      {"nonce 31", [](SecureState& s) { s.recovery_export->nonce.pop_back(); }, kInvalidRecoveryExportMessage},
      {"ciphertext 65", [](SecureState& s) { s.recovery_export->ciphertext += "A"; }, kInvalidRecoveryExportMessage},
      {"public key 44", [](SecureState& s) { s.recovery_export->recovery_public_key += "A"; }, kInvalidRecoveryExportMessage},
      {"recovery key checksum",
       [](SecureState& s) {
         std::string text(s.recovery_export->recovery_key.view());
         text.back() = text.back() == '0' ? '1' : '0';
         s.recovery_export->recovery_key = SecretString(text);
       },
       kInvalidRecoveryExportMessage},
      {"recovery key lower case", [](SecureState& s) {
         std::string text(s.recovery_export->recovery_key.view());
         for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         s.recovery_export->recovery_key = SecretString(text);
       }, std::nullopt},
      // 9 recovery checkpoint.
      {"install of another account", [](SecureState& s) { s.recovery_install->account_id = "acct-2"; },
       kInvalidRecoveryCheckpointMessage},
      {"install of another device", [](SecureState& s) { s.recovery_install->device_id = "device_other"; },
       kInvalidRecoveryCheckpointMessage},
      {"install key version 0", [](SecureState& s) { s.recovery_install->key_version = 0; }, kInvalidRecoveryCheckpointMessage},
      {"install revision 0", [](SecureState& s) { s.recovery_install->revision = 0; }, kInvalidRecoveryCheckpointMessage},
      {"challenge 129", [](SecureState& s) { s.recovery_install->challenge_id = std::string(129, 'c'); },
       kInvalidRecoveryCheckpointMessage},
      {"signature 129", [](SecureState& s) { s.recovery_install->signature = SecretString(std::string(129, 's')); },
       kInvalidRecoveryCheckpointMessage},
      // 10 profile photos.
      {"16 photos", [&](SecureState& s) { s.profile_photos.clear(); for (int i = 0; i < 16; ++i) s.profile_photos["a" + std::to_string(i)] = valid_photo(); },
       std::nullopt},
      {"17 photos", [&](SecureState& s) { for (int i = 0; i < 17; ++i) s.profile_photos["a" + std::to_string(i)] = valid_photo(); },
       kInvalidProfilePhotosMessage},
      {"empty key", [](SecureState& s) { s.profile_photos[""] = valid_photo(); }, kInvalidProfilePhotosMessage},
      {"key 129", [](SecureState& s) { s.profile_photos[std::string(129, 'k')] = valid_photo(); }, kInvalidProfilePhotosMessage},
      {"key with tab", [](SecureState& s) { s.profile_photos["a\tb"] = valid_photo(); }, kInvalidProfilePhotosMessage},
      {"key with U+0085", [](SecureState& s) { s.profile_photos["a\u0085"] = valid_photo(); }, kInvalidProfilePhotosMessage},
      {"key with U+00A0", [](SecureState& s) { s.profile_photos["a\u00A0"] = valid_photo(); }, std::nullopt},
      {"photo 255 wide", [&](SecureState& s) { s.profile_photos["acct-1"] = photo_of(255, 256); }, kInvalidProfilePhotosMessage},
      {"photo 257 high", [&](SecureState& s) { s.profile_photos["acct-1"] = photo_of(256, 257); }, kInvalidProfilePhotosMessage},
      {"jpeg prefix", [](SecureState& s) { s.profile_photos["acct-1"] = "data:image/jpeg;base64," + base64_encode(png_header(256, 256)); },
       kInvalidProfilePhotosMessage},
      {"unpadded base64", [](SecureState& s) {
         auto png = png_header(256, 256);
         png.push_back(0);
         std::string url = photo_url(png);
         while (url.back() == '=') url.pop_back();
         s.profile_photos["acct-1"] = url;
       }, kInvalidProfilePhotosMessage},
      {"url-safe base64", [](SecureState& s) {
         auto png = png_header(256, 256);
         png.insert(png.end(), {0xFB, 0xFF, 0xBF});
         std::string url = photo_url(png);
         std::replace(url.begin(), url.end(), '+', '-');
         s.profile_photos["acct-1"] = url;
       }, kInvalidProfilePhotosMessage},
      {"32 bytes", [](SecureState& s) {
         auto png = png_header(256, 256);
         png.pop_back();
         s.profile_photos["acct-1"] = photo_url(png);
       }, kInvalidProfilePhotosMessage},
      {"bad signature", [](SecureState& s) {
         auto png = png_header(256, 256);
         png[1] = 'J';
         s.profile_photos["acct-1"] = photo_url(png);
       }, kInvalidProfilePhotosMessage},
      {"first chunk not IHDR", [](SecureState& s) {
         auto png = png_header(256, 256);
         png[12] = 'i';
         s.profile_photos["acct-1"] = photo_url(png);
       }, kInvalidProfilePhotosMessage},
      {"IHDR length 14", [](SecureState& s) {
         auto png = png_header(256, 256);
         png[11] = 14;
         s.profile_photos["acct-1"] = photo_url(png);
       }, kInvalidProfilePhotosMessage},
      {"photo over 400000", [](SecureState& s) {
         auto png = png_header(256, 256);
         png.resize(300'000, 0);
         s.profile_photos["acct-1"] = photo_url(png);
       }, kInvalidProfilePhotosMessage},
      {"photo with trailing data", [](SecureState& s) {
         auto png = png_header(256, 256);
         png.resize(1000, 0);
         s.profile_photos["acct-1"] = photo_url(png);
       }, std::nullopt},
      // 11 second-factor phases (with the account metadata rule satisfied).
      {"codes without phase", [](SecureState& s) { s.mfa_recovery_codes = {SecretString("code-0000-0001")}; },
       kInvalidMfaTransitionMessage},
      {"recovery pending with session", [](SecureState& s) {
         s.mfa_reenrollment_required = true; s.mfa_reenrollment_email = "a@b";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryPending;
       }, kInvalidMfaTransitionMessage},
      {"recovery succeeded signed out", [](SecureState& s) {
         s.session.reset(); s.mfa_reenrollment_required = true; s.mfa_reenrollment_email = "a@b";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoverySucceeded;
       }, std::nullopt},
      {"recovery succeeded not required", [](SecureState& s) {
         s.session.reset(); s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoverySucceeded;
       }, kInvalidMfaTransitionMessage},
      {"confirmation with session", [](SecureState& s) {
         s.mfa_reenrollment_required = true; s.mfa_reenrollment_email = "a@b";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::ConfirmationPending;
       }, std::nullopt},
      {"enrollment confirmation signed out", [](SecureState& s) {
         s.session.reset(); s.mfa_reenrollment_required = true; s.mfa_reenrollment_email = "a@b";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::EnrollmentConfirmationPending;
       }, kInvalidMfaTransitionMessage},
      {"recovery codes", [](SecureState& s) {
         s.session.reset(); s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
         s.mfa_recovery_codes = {SecretString(std::string(12, 'c')), SecretString(std::string(128, 'c'))};
       }, std::nullopt},
      {"recovery codes empty", [](SecureState& s) {
         s.session.reset(); s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
       }, kInvalidMfaTransitionMessage},
      {"recovery codes with session", [](SecureState& s) {
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
         s.mfa_recovery_codes = {SecretString("code-0000-0001")};
       }, kInvalidMfaTransitionMessage},
      // 12 device credential.
      {"credential 31", [](SecureState& s) { s.device_credential = SecretString(std::string(31, 'c')); }, kInvalidDeviceCredentialMessage},
      {"credential 257", [](SecureState& s) { s.device_credential = SecretString(std::string(257, 'c')); }, kInvalidDeviceCredentialMessage},
      {"credential 256", [](SecureState& s) { s.device_credential = SecretString(std::string(256, 'c')); }, std::nullopt},
      // 13 device secrets.
      {"device key version 0", [](SecureState& s) { s.device_secrets->key_version = 0; }, kInvalidDeviceKeyVersionMessage},
      // 14 speech models, installed then beta.
      {"model id empty", [](SecureState& s) { s.installed_model->id = ""; }, kInvalidSpeechModelMessage},
      {"model language 129", [](SecureState& s) { s.beta_installed_model->language = std::string(129, 'l'); }, kInvalidSpeechModelMessage},
      {"model size 0", [](SecureState& s) { s.beta_installed_model->size_bytes = 0; }, kInvalidSpeechModelMessage},
      {"model sha 63", [](SecureState& s) { s.beta_installed_model->sha256.pop_back(); }, kInvalidSpeechModelMessage},
      {"model sha not hex", [](SecureState& s) { s.beta_installed_model->sha256.back() = 'g'; }, kInvalidSpeechModelMessage},
      {"model sha upper case, any profile", [](SecureState& s) {
         s.beta_installed_model->sha256 = std::string(64, 'F'); s.beta_installed_model->origin_profile = "";
       }, std::nullopt},
      // 15 snapshot copies.
      {"settings array", [](SecureState& s) { s.settings = nlohmann::json::array(); }, kInvalidProductStateShapeMessage},
      {"transcripts object", [](SecureState& s) { s.transcripts = nlohmann::json::object(); }, kInvalidProductStateShapeMessage},
      {"applications number", [](SecureState& s) { s.applications = 1; }, kInvalidProductStateShapeMessage},
      {"copies absent", [](SecureState& s) {
         s.settings.reset(); s.transcripts.reset(); s.vocabulary.reset(); s.corrections.reset(); s.learned.reset();
         s.applications.reset();
       }, std::nullopt},
  };
  for (const ValidationCase& c : cases) {
    SecureState s = valid_state();
    c.change(s);
    const auto result = s.validate();
    if (c.message) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.message) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    }
  }
}

TEST(SecureStateValidation, AFreshStatePasses) {
  EXPECT_TRUE(SecureState::create().validate());
}

// ----- transitions --------------------------------------------------------------------------------------

bool is_device_id(std::string_view id) {
  return id.size() == 39 && id.starts_with("device_") &&
         std::all_of(id.begin() + 7, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(SecureStateTransitions, FreshStatesHaveTheirOwnIdentities) {
  const SecureState a = SecureState::create();
  const SecureState b = SecureState::create();
  EXPECT_NE(a.session_generation, b.session_generation);
  EXPECT_NE(a.telemetry_installation_id, b.telemetry_installation_id);
  EXPECT_NE(a.device_id, b.device_id);
  for (const SecureState* s : {&a, &b}) {
    EXPECT_TRUE(is_device_id(s->device_id)) << s->device_id;
    EXPECT_EQ(s->device_id[7 + 12], '4');  // the UUID's version digit
    EXPECT_TRUE(is_hyphenated_v4(s->session_generation));
    EXPECT_TRUE(is_hyphenated_v4(*s->telemetry_installation_id));
    EXPECT_EQ(s->schema_version, 1);
    EXPECT_FALSE(s->session || s->mfa_recovery_ceremony || s->device_account_id || s->sync_key || s->settings);
    EXPECT_EQ(s->account_analytics_state, account_analytics::State{});
  }
}

TEST(SecureStateTransitions, ResetDeviceIdentityKeepsAccountKeyAndRecoveryRecords) {
  SecureState s = valid_state();
  const SecureState before = s;
  s.reset_device_identity();
  EXPECT_TRUE(is_device_id(s.device_id));
  EXPECT_NE(s.device_id, before.device_id);
  EXPECT_EQ(s.device_credential, std::nullopt);
  EXPECT_EQ(s.device_secrets, std::nullopt);
  EXPECT_EQ(s.device_account_id, before.device_account_id);
  EXPECT_EQ(s.sync_key, before.sync_key);
  EXPECT_EQ(s.recovery_install, before.recovery_install);
  EXPECT_EQ(s.recovery_export, before.recovery_export);
}

TEST(SecureStateTransitions, RotateTelemetryIdentityDrawsANewOne) {
  SecureState s = valid_state();
  const auto before = s.telemetry_installation_id;
  s.rotate_telemetry_identity();
  EXPECT_NE(s.telemetry_installation_id, before);
  EXPECT_TRUE(is_hyphenated_v4(*s.telemetry_installation_id));
  s.telemetry_installation_id.reset();
  s.rotate_telemetry_identity();
  EXPECT_TRUE(s.telemetry_installation_id.has_value());
}

TEST(SecureStateTransitions, RecoveryCheckpointThenSuccessThenReenrolment) {
  SecureState s = valid_state();
  s.mfa_recovery_codes = {SecretString("code-0000-0001")};
  const std::string generation = s.session_generation;

  EXPECT_FALSE(s.checkpoint_mfa_recovery("Ada@Example.com"));
  EXPECT_EQ(s.session, std::nullopt);
  EXPECT_NE(s.session_generation, generation);
  EXPECT_TRUE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.mfa_reenrollment_email, "Ada@Example.com");
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryPending);
  EXPECT_EQ(s.onboarding_email, "Ada@Example.com");
  EXPECT_EQ(s.onboarding_step, "mfa_recovery_pending");
  EXPECT_EQ(s.mfa_recovery_ceremony, std::nullopt);
  EXPECT_TRUE(s.mfa_recovery_codes.empty());
  EXPECT_TRUE(s.validate()) << s.validate().error();

  const std::string second_generation = s.session_generation;
  EXPECT_TRUE(s.checkpoint_mfa_recovery("Ada@Example.com"));
  EXPECT_NE(s.session_generation, second_generation);

  s.mark_mfa_recovery_succeeded();
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::RecoverySucceeded);
  EXPECT_EQ(s.onboarding_step, "mfa_recovery_success");
  EXPECT_TRUE(s.validate());

  s.mfa_recovery_ceremony = new_mfa_ceremony();
  s.resume_mfa_reenrollment();
  EXPECT_EQ(s.mfa_reenrollment_phase, std::nullopt);
  EXPECT_EQ(s.onboarding_step, "mfa_reenroll");
  EXPECT_EQ(s.mfa_recovery_ceremony, std::nullopt);
  EXPECT_TRUE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.mfa_reenrollment_email, "Ada@Example.com");
  EXPECT_TRUE(s.validate());
}

TEST(SecureStateTransitions, CancellingTheRecoveryCheckpoint) {
  SecureState s = valid_state();
  s.checkpoint_mfa_recovery("ada@example.com");
  const std::string generation = s.session_generation;
  s.cancel_mfa_recovery_checkpoint();
  EXPECT_EQ(s.session, std::nullopt);
  EXPECT_NE(s.session_generation, generation);
  EXPECT_FALSE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.mfa_reenrollment_email, std::nullopt);
  EXPECT_EQ(s.mfa_reenrollment_phase, std::nullopt);
  EXPECT_EQ(s.onboarding_step, "mfa");
  EXPECT_TRUE(s.validate());
}

TEST(SecureStateTransitions, ConfirmationWithASessionLowerCasesTheAccountEmail) {
  SecureState s = valid_state();
  s.session->account.email = "\xC3\x89MILE.Ada@Example.COM";
  s.onboarding_email = "kept@example.com";
  s.mfa_recovery_ceremony = new_mfa_ceremony();
  EXPECT_FALSE(s.checkpoint_mfa_confirmation());
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);
  EXPECT_TRUE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.mfa_reenrollment_email, "\xC3\x89mile.ada@example.com");
  EXPECT_EQ(s.onboarding_email, "kept@example.com");
  EXPECT_EQ(s.mfa_recovery_ceremony, std::nullopt);
  EXPECT_TRUE(s.validate());

  // Asked again: the confirmation phase stays and the answer is true.
  EXPECT_TRUE(s.checkpoint_mfa_confirmation());
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);

  // Cancelling it undoes the checkpoint but leaves the onboarding step.
  s.cancel_mfa_confirmation_checkpoint();
  EXPECT_FALSE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.mfa_reenrollment_email, std::nullopt);
  EXPECT_EQ(s.mfa_reenrollment_phase, std::nullopt);
  EXPECT_EQ(s.onboarding_step, "recovery_kit");
  EXPECT_TRUE(s.validate());
}

TEST(SecureStateTransitions, ConfirmationWithoutOnboardingEmailTakesTheAccountEmail) {
  SecureState s = valid_state();
  s.onboarding_email.reset();
  s.checkpoint_mfa_confirmation();
  EXPECT_EQ(s.onboarding_email, "ada@example.com");
}

TEST(SecureStateTransitions, ConfirmationWithinARequiredReenrolment) {
  SecureState s = valid_state();
  s.mfa_reenrollment_required = true;
  s.mfa_reenrollment_email = "Ada@Example.com";
  EXPECT_FALSE(s.checkpoint_mfa_confirmation());
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::ConfirmationPending);
  EXPECT_EQ(s.mfa_reenrollment_email, "Ada@Example.com");  // untouched when already required
  EXPECT_TRUE(s.validate());

  // Cancelling outside the enrolment phase resumes the re-enrolment instead.
  s.cancel_mfa_confirmation_checkpoint();
  EXPECT_EQ(s.mfa_reenrollment_phase, std::nullopt);
  EXPECT_EQ(s.onboarding_step, "mfa_reenroll");
  EXPECT_TRUE(s.mfa_reenrollment_required);
}

TEST(SecureStateTransitions, ConfirmationWithoutSessionOrReenrolmentFailsValidation) {
  SecureState s = SecureState::create();
  EXPECT_FALSE(s.checkpoint_mfa_confirmation());
  EXPECT_EQ(s.mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);
  EXPECT_EQ(s.mfa_reenrollment_email, std::nullopt);
  EXPECT_FALSE(s.mfa_reenrollment_required);
  EXPECT_EQ(s.validate().error(), kInvalidMfaTransitionMessage);
}

TEST(SecureStateTransitions, ClearAccountStartsAFreshState) {
  SecureState s = valid_state();
  const SecureState before = s;
  s.clear_account();
  EXPECT_TRUE(s.validate());
  EXPECT_EQ(s.session, std::nullopt);
  EXPECT_EQ(s.device_account_id, std::nullopt);
  EXPECT_EQ(s.sync_key, std::nullopt);
  EXPECT_EQ(s.settings, std::nullopt);
  EXPECT_NE(s.device_id, before.device_id);
  EXPECT_NE(s.session_generation, before.session_generation);
}

// ----- the store, saving and the start-up reading -------------------------------------------------------

namespace fs = std::filesystem;
using zuv::testing::FakeLocalKeyStore;
using Store = SecureStateStore<FakeLocalKeyStore>;

// Records what a save asked of the analytics identity.
class RecordingAnalytics final : public AnalyticsIdentity {
 public:
  void clear_identity() override { calls.push_back("clear"); }
  void ensure_analytics_identity(std::string_view installation_id) override {
    calls.push_back("installation:" + std::string(installation_id));
  }
  bool ensure_account_analytics_identity(std::optional<std::string_view> subject,
                                         std::optional<std::string_view> epoch) override {
    calls.push_back("account:" + std::string(subject.value_or("-")) + "/" + std::string(epoch.value_or("-")));
    return account_answer;
  }

  std::vector<std::string> calls;
  bool account_answer = true;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SecureStateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-secure-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "desktop-state.zuv"; }
  std::optional<Store> store() const { return Store(file(), keys_); }
  OpenedSecureState<FakeLocalKeyStore> open() const { return open_secure_state(dir_, keys_); }

  // The file's bytes; a save always changes them (fresh nonce), so equal bytes mean untouched.
  std::string raw(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string raw() const { return raw(file()); }

  void write_plaintext(const fs::path& path, std::string_view text, const FakeLocalKeyStore& keys) const {
    ASSERT_TRUE(EncryptedFileStore<FakeLocalKeyStore>(path, keys).save(bytes_of(text)));
  }

  fs::path dir_;
  FakeLocalKeyStore keys_;
  RecordingAnalytics analytics_;
};

TEST_F(SecureStateStoreTest, FirstStartUsesAFreshStateAndTheFirstSaveCreatesTheFile) {
  auto opened = open();
  EXPECT_EQ(opened.error, std::nullopt);
  ASSERT_TRUE(opened.store);
  EXPECT_EQ(opened.store->path(), file());
  EXPECT_TRUE(opened.state.validate());
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(save_secure(opened.store, opened.state, analytics_));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(analytics_.calls, std::vector<std::string>{"installation:" + *opened.state.telemetry_installation_id});

  auto reopened = open();
  EXPECT_EQ(reopened.error, std::nullopt);
  EXPECT_TRUE(reopened.store);
  EXPECT_EQ(reopened.state, opened.state);
}

TEST_F(SecureStateStoreTest, ASavedStateComesBackWholeExceptTheInMemoryMembers) {
  SecureState s = valid_state();
  s.pending_verified_startup = s.session_generation;
  ASSERT_TRUE(save_secure(store(), s, analytics_));
  auto opened = open();
  ASSERT_EQ(opened.error, std::nullopt);
  s.pending_verified_startup.reset();
  EXPECT_EQ(opened.state, s);
}

TEST_F(SecureStateStoreTest, SavesUpToTheSizeLimitAndRefusesOneByteMore) {
  SecureState s = SecureState::create();
  s.settings = nlohmann::json{{"pad", ""}};
  const std::size_t base = s.encode()->size();
  s.settings = nlohmann::json{{"pad", std::string(kMaxSecureStateBytes - base, 'x')}};
  ASSERT_EQ(s.encode()->size(), kMaxSecureStateBytes);
  ASSERT_TRUE(store()->save(s));
  const std::string saved = raw();

  // The next start reads exactly the limit.
  auto opened = open();
  EXPECT_EQ(opened.error, std::nullopt);
  EXPECT_EQ(opened.state.settings, s.settings);

  s.settings = nlohmann::json{{"pad", std::string(kMaxSecureStateBytes - base + 1, 'x')}};
  EXPECT_EQ(store()->save(s).error(), kExceedsSafetyLimitMessage);
  EXPECT_EQ(save_secure(store(), s, analytics_).error(),
            CommandFailure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage));
  EXPECT_EQ(analytics_.calls, std::vector<std::string>{"clear"});
  EXPECT_EQ(raw(), saved);
}

TEST_F(SecureStateStoreTest, AStateThatFailsValidationIsNeverWritten) {
  SecureState s = valid_state();
  ASSERT_TRUE(store()->save(s));
  const std::string saved = raw();
  s.schema_version = 2;
  EXPECT_EQ(store()->save(s).error(), "unsupported protected desktop-state schema: 2");
  EXPECT_EQ(save_secure(store(), s, analytics_).error().code, kProtectedStateSaveFailedCode);
  EXPECT_EQ(raw(), saved);
}

TEST_F(SecureStateStoreTest, StoreErrorsCarryTheErrorDisplay) {
  keys_.backend().fail_lookups(-25308);
  EXPECT_EQ(store()->save(SecureState::create()).error(),
            std::string(kCouldNotSaveMessage) + "platform error: " + key_lookup_failed_message(-25308));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SecureStateStoreTest, AFileThatCannotBeUsedAtStartUpIsNeverOverwritten) {
  SecureState invalid = valid_state();
  invalid.schema_version = 2;
  const std::string invalid_text(invalid.encode()->view());
  const std::string good_text(valid_state().encode()->view());
  std::string over_limit;
  {
    SecureState big = SecureState::create();
    big.settings = nlohmann::json{{"pad", ""}};
    const std::size_t base = big.encode()->size();
    big.settings = nlohmann::json{{"pad", std::string(kMaxSecureStateBytes - base, 'x')}};
    over_limit = std::string(big.encode()->view()) + " ";  // still one valid JSON object
  }
  const std::string open_prefix(kCouldNotOpenMessage);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"not a blob", [&] { std::ofstream(file(), std::ios::binary) << "plain text"; },
       open_prefix + "state error: local encrypted state has an invalid header"},
      {"another key", [&] { write_plaintext(file(), good_text, FakeLocalKeyStore()); },
       open_prefix + "state error: local encrypted state failed authentication"},
      {"key store failing", [&] {
         write_plaintext(file(), good_text, keys_);
         keys_.backend().fail_lookups(-25308);
       }, open_prefix + "platform error: " + key_lookup_failed_message(-25308)},
      {"only the backup", [&] { write_plaintext(sibling_with_suffix(file(), ".bak"), good_text, keys_); },
       open_prefix + "I/O error: No such file or directory"},
      {"over the size limit", [&] { write_plaintext(file(), over_limit, keys_); }, std::string(kExceedsSafetyLimitMessage)},
      {"a file that cannot be looked at", [&] { fs::create_symlink(file().filename(), file()); },
       open_prefix + "I/O error: " + std::strerror(ELOOP)},
      {"not JSON", [&] { write_plaintext(file(), "{", keys_); },
       std::string(kCouldNotDecodeMessage) + "EOF while parsing an object at line 1 column 1"},
      {"not a record", [&] { write_plaintext(file(), "{}", keys_); },
       std::string(kCouldNotDecodeMessage) + "missing field `schema_version` at line 1 column 2"},
      {"invalid", [&] { write_plaintext(file(), invalid_text, keys_); }, "unsupported protected desktop-state schema: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    keys_.backend().fail_lookups(std::nullopt);
    c.prepare();
    const std::string before = raw();
    const std::string backup_before = raw(sibling_with_suffix(file(), ".bak"));

    auto opened = open();
    EXPECT_EQ(opened.error, c.error);
    EXPECT_FALSE(opened.store);
    EXPECT_TRUE(opened.state.validate());

    // Every later change of the run is refused as unavailable and leaves the file alone.
    keys_.backend().fail_lookups(std::nullopt);
    RecordingAnalytics analytics;
    EXPECT_EQ(save_secure(opened.store, opened.state, analytics).error(),
              CommandFailure(kProtectedStateUnavailableCode, kProtectedStateUnavailableMessage));
    auto changed = apply_secure_change(opened.store, opened.state, analytics,
                                       [](SecureState& s) { s.rotate_telemetry_identity(); });
    EXPECT_EQ(changed.error().code, kProtectedStateUnavailableCode);
    EXPECT_EQ(analytics.calls, (std::vector<std::string>{"clear", "clear"}));
    EXPECT_EQ(raw(), before);
    EXPECT_EQ(raw(sibling_with_suffix(file(), ".bak")), backup_before);
  }
}

TEST_F(SecureStateStoreTest, ASaveBindsTheAnalyticsIdentityTheSavedStateSupports) {
  const std::string subject = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string epoch = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  auto consenting = [&] {
    SecureState s = valid_state();
    s.telemetry_installation_id = "3c8a5f0e-7d1b-4a2c-9e6f-0b1d2c3e4f50";
    s.account_analytics_state = {.account_id = "acct-1",
                                 .consent = account_analytics::Consent{
                                     .enabled = true, .analytics_subject_id = subject, .consent_epoch = epoch, .consent_revision = 1},
                                 .message = std::nullopt};
    return s;
  };
  const std::string installation = "installation:" + *consenting().telemetry_installation_id;
  const std::string account = "account:" + subject + "/" + epoch;
  struct Case {
    std::string name;
    std::function<void(SecureState&)> change;
    bool account_answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"verified enabled consent", [](SecureState&) {}, true, {account}},
      {"consent identifiers unusable", [](SecureState&) {}, false, {account, "clear"}},
      {"consent without identifiers", [](SecureState& s) {
         s.account_analytics_state.consent->analytics_subject_id.reset();
         s.account_analytics_state.consent->consent_epoch.reset();
       }, false, {"account:-/-", "clear"}},
      {"withdrawn on this device", [](SecureState& s) { s.analytics_revoked_locally = true; }, true, {installation}},
      {"withdrawal pending for the account", [](SecureState& s) { s.analytics_revocations_pending["acct-1"] = false; },
       true, {installation}},
      {"consent of another account", [](SecureState& s) { s.account_analytics_state.account_id = "acct-2"; }, true,
       {installation}},
      {"consent disabled", [](SecureState& s) { s.account_analytics_state.consent->enabled = false; }, true,
       {installation}},
      {"no verified consent", [](SecureState& s) { s.account_analytics_state.consent.reset(); }, true, {installation}},
      {"signed out", [](SecureState& s) { s.session.reset(); }, true, {installation}},
      {"no installation identity", [](SecureState& s) {
         s.account_analytics_state = {};
         s.telemetry_installation_id.reset();
       }, true, {"clear"}},
  };
  for (const Case& c : cases) {
    SecureState s = consenting();
    c.change(s);
    RecordingAnalytics analytics;
    analytics.account_answer = c.account_answer;
    ASSERT_TRUE(save_secure(store(), s, analytics)) << c.name;
    EXPECT_EQ(analytics.calls, c.calls) << c.name;
  }
}

TEST_F(SecureStateStoreTest, AppliedChangeIsCommittedAndSaved) {
  SecureState secure = valid_state();
  ASSERT_TRUE(save_secure(store(), secure, analytics_));
  auto had_phase = apply_secure_change(store(), secure, analytics_,
                                       [](SecureState& s) { return s.checkpoint_mfa_recovery("ada@example.com"); });
  ASSERT_TRUE(had_phase) << had_phase.error().message;
  EXPECT_FALSE(*had_phase);
  EXPECT_EQ(secure.mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryPending);
  EXPECT_EQ(open().state, secure);
}

TEST_F(SecureStateStoreTest, AChangeThatFailsValidationLeavesStateAndFileAsTheyWere) {
  SecureState secure = SecureState::create();
  ASSERT_TRUE(save_secure(store(), secure, analytics_));
  const SecureState before = secure;
  const std::string saved = raw();
  analytics_.calls.clear();

  // Signed out and no re-enrolment required: the confirmation phase needs a session.
  auto confirmed =
      apply_secure_change(store(), secure, analytics_, [](SecureState& s) { return s.checkpoint_mfa_confirmation(); });
  EXPECT_EQ(confirmed.error(), CommandFailure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage));
  // An outside value that breaks a rule: an e-mail address longer than 320 bytes.
  auto recovered = apply_secure_change(store(), secure, analytics_, [](SecureState& s) {
    return s.checkpoint_mfa_recovery(std::string(321, 'e'));
  });
  EXPECT_EQ(recovered.error().code, kProtectedStateSaveFailedCode);
  EXPECT_EQ(secure, before);
  EXPECT_EQ(raw(), saved);
  EXPECT_EQ(analytics_.calls, (std::vector<std::string>{"clear", "clear"}));

  // The refused change left nothing behind, so the next change saves.
  ASSERT_TRUE(apply_secure_change(store(), secure, analytics_, [](SecureState& s) { s.rotate_telemetry_identity(); }));
  EXPECT_NE(secure.telemetry_installation_id, before.telemetry_installation_id);
  EXPECT_EQ(open().state, secure);
}

TEST_F(SecureStateStoreTest, AChangeThatOutgrowsTheFileIsNotCommitted) {
  SecureState secure = SecureState::create();
  ASSERT_TRUE(save_secure(store(), secure, analytics_));
  const SecureState before = secure;
  const std::string saved = raw();
  analytics_.calls.clear();

  auto grown = apply_secure_change(store(), secure, analytics_, [](SecureState& s) {
    s.transcripts = nlohmann::json::array({std::string(kMaxSecureStateBytes, 'x')});
  });
  EXPECT_EQ(grown.error(), CommandFailure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage));
  EXPECT_EQ(secure, before);
  EXPECT_EQ(raw(), saved);
  EXPECT_EQ(analytics_.calls, std::vector<std::string>{"clear"});

  ASSERT_TRUE(apply_secure_change(store(), secure, analytics_, [](SecureState& s) { s.sync_dirty = true; }));
  EXPECT_EQ(open().state, secure);
}

TEST_F(SecureStateStoreTest, WithoutAStoreAValidChangeStaysInMemoryAndAnInvalidOneDoesNot) {
  const std::optional<Store> none;
  SecureState secure = SecureState::create();
  const SecureState before = secure;
  auto invalid = apply_secure_change(none, secure, analytics_, [](SecureState& s) { s.schema_version = 9; });
  EXPECT_EQ(invalid.error().code, kProtectedStateUnavailableCode);
  EXPECT_EQ(secure, before);

  auto valid = apply_secure_change(none, secure, analytics_, [](SecureState& s) { s.onboarding_complete = true; });
  EXPECT_EQ(valid.error().code, kProtectedStateUnavailableCode);
  EXPECT_TRUE(secure.onboarding_complete);
}

}  // namespace
}  // namespace zuv::app
