// Protected states shared by the protected-state tests.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zuv/app/state/secure_state.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/store/sync_recovery.hpp"

namespace zuv::app::fixtures {

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t byte) {
  std::array<std::uint8_t, N> out{};
  out.fill(byte);
  return out;
}

template <std::size_t N>
SecretArray<N> secret_filled(std::uint8_t byte) {
  return SecretArray<N>(filled<N>(byte));
}

// "[b,b,…]" with n elements.
inline std::string byte_list(std::size_t n, std::uint8_t byte) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(byte);
  return out + "]";
}

// The smallest PNG header the photo rule looks at: signature, IHDR of the given size, CRC.
inline std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  for (std::uint8_t b : {8, 6, 0, 0, 0, 0x5C, 0x72, 0xA8, 0x66}) out.push_back(b);  // depth … CRC
  return out;
}

inline std::string photo_url(const std::vector<std::uint8_t>& png) { return "data:image/png;base64," + base64_encode(png); }

inline std::string valid_photo() { return photo_url(png_header(256, 256)); }

inline SyncRecoveryKey recovery_key() { return SyncRecoveryKey(filled<32>(0x42)); }

inline StoredSession session(std::string account_id = "acct-1", std::string email = "Ada@Example.com") {
  return StoredSession{
      .token = SecretString(std::string(40, 't')),
      .expires_at = "2030-01-01T00:00:00Z",
      .account = {.id = std::move(account_id),
                  .email = std::move(email),
                  .display_name = "Ada",
                  .email_verified = true,
                  .mfa_enabled = false},
  };
}

inline StoredModel model() {
  return StoredModel{.origin_profile = std::string(kStoredModelOriginProfile),
                     .id = "ggml-large-v3-turbo-q5_0",
                     .version = "1",
                     .engine = "whisper.cpp",
                     .language = "multilingual",
                     .size_bytes = 574041195,
                     .sha256 = std::string(64, 'a')};
}

inline RecoveryExport recovery_export(const SecureState& s) {
  return RecoveryExport{.account_id = *s.device_account_id,
                        .device_id = s.device_id,
                        .key_version = 3,
                        .agreement_public_key = filled<32>(1),
                        .signing_public_key = filled<32>(2),
                        .expected_revision = 4,
                        .saved_revision = 5,
                        .recovery_key = recovery_key().encode(),
                        .nonce = base64_encode(filled<24>(3)),
                        .ciphertext = base64_encode(filled<48>(4)),
                        .recovery_public_key = base64url_encode(filled<32>(5))};
}

inline RecoveryInstall recovery_install(const SecureState& s) {
  return RecoveryInstall{.account_id = *s.device_account_id,
                         .device_id = s.device_id,
                         .key_version = 3,
                         .agreement_public_key = filled<32>(1),
                         .signing_public_key = filled<32>(2),
                         .revision = 6,
                         .envelope_digest = filled<32>(7),
                         .challenge_id = "challenge-1",
                         .signature = SecretString(std::string(86, 's')),
                         .sync_key = secret_filled<32>(0xC3),
                         .installed = false,
                         .expired_unconsumed = true,
                         .privacy_lower_bound = RecoveryPrivacyBound{
                             .epoch = filled<16>(8), .revision = 9, .manifest_digest = filled<32>(10)}};
}

// A signed-in state that passes validation with every optional member present except the
// re-enrolment phase and the recovery codes (which need a signed-out state).
inline SecureState valid_state() {
  SecureState s = SecureState::create();
  s.session = session();
  s.onboarding_complete = true;
  s.onboarding_email = "ada@example.com";
  s.onboarding_step = "recovery_kit";
  s.mfa_recovery_ceremony = new_mfa_ceremony();
  s.analytics_revocations_pending = {{"acct-0", true}};
  s.profile_photos = {{"acct-1", valid_photo()}};
  s.cloud_cleanup_revoked_accounts = {{"acct-1", true}};
  s.settings = nlohmann::json{{"analytics", true}, {"languageIds", {"en-IN"}}};
  s.transcripts = nlohmann::json::array({{{"id", "t1"}, {"text", "hello"}}});
  s.vocabulary = nlohmann::json::array({"Zuv"});
  s.corrections = nlohmann::json::array();
  s.learned = nlohmann::json::array();
  s.applications = nlohmann::json::array();
  s.device_account_id = "acct-1";
  s.device_credential = SecretString(std::string(48, 'c'));
  s.device_secrets = DeviceSecrets{.key_version = 3,
                                   .agreement_secret = secret_filled<32>(0xA1),
                                   .signing_secret = secret_filled<32>(0xB2)};
  s.sync_key = secret_filled<32>(0xD4);
  s.recovery_install = recovery_install(s);
  s.recovery_export = recovery_export(s);
  s.sync_version = 12;
  s.sync_generation = 13;
  s.context_graph_sync_version = 14;
  s.recovery_revision = 5;
  s.installed_model = model();
  s.beta_installed_model = model();
  return s;
}

// Every member holding a value, including the in-memory ones, with extremes where a type has
// them. Not meant to pass validation.
inline SecureState full_state() {
  SecureState s = valid_state();
  s.recovery_kit_deferred = true;
  s.mfa_reenrollment_required = true;
  s.mfa_reenrollment_email = "ada@example.com";
  s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
  s.mfa_recovery_codes = {SecretString("code-aaaa-0001"), SecretString("code-bbbb-0002"),
                          SecretString("quote \" and \\ and \n")};
  s.analytics_revoked_locally = true;
  // Keys in byte order: upper case before lower case, ASCII before multi-byte UTF-8.
  s.profile_photos = {{"zed", valid_photo()}, {"Zed", valid_photo()}, {"\xC3\xA9t\xC3\xA9", valid_photo()}};
  s.settings = nlohmann::json{{"float", 1.0}, {"int", 1u}, {"neg", -3}, {"nested", {{"b", nullptr}, {"a", "x"}}}};
  s.corrections = nlohmann::json::array({1.5, "x"});
  s.learned = nlohmann::json{{"not", "an array"}};
  s.applications = nlohmann::json("a string");
  s.sync_dirty = true;
  s.sync_version = std::numeric_limits<std::uint64_t>::max();
  s.sync_generation = std::numeric_limits<std::uint64_t>::max();
  s.beta_installed_model->origin_profile.reset();
  s.recovery_export->saved_revision.reset();
  s.account_analytics_state = {.account_id = "acct-1",
                               .consent = account_analytics::Consent{.enabled = true,
                                                                     .analytics_subject_id = new_session_generation(),
                                                                     .consent_epoch = new_session_generation(),
                                                                     .consent_revision = 1},
                               .message = "pending"};
  s.pending_verified_startup = s.session_generation;
  return s;
}

}  // namespace zuv::app::fixtures
