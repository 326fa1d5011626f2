#include "zuv/app/cloud/account_records.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "cloud/record_test_support.hpp"

namespace zuv::app {
namespace {

using testing_records::failure;
using testing_records::FailureCase;
using testing_records::read_text;

constexpr std::string_view kAccount =
    R"({"id":"acct-1","email":"ana@example.com","email_verified":true,"mfa_enabled":false)";

std::string account_with(std::string_view members) {
  return std::string(kAccount) + (members.empty() ? "" : ",") + std::string(members) + "}";
}

CloudAccount plain_account() {
  return CloudAccount{.id = "acct-1", .email = "ana@example.com", .email_verified = true};
}

TEST(CloudAccountRecordTest, ReadsTheObjectAndArrayForms) {
  struct Case {
    std::string text;
    CloudAccount expected;
  };
  CloudAccount named = plain_account();
  named.display_name = "Ana";
  CloudAccount empty_name = plain_account();
  empty_name.display_name = "";
  CloudAccount disabled = plain_account();
  disabled.disabled = true;
  const Case cases[] = {
      {account_with(""), plain_account()},
      {account_with(R"("display_name":null)"), plain_account()},
      {account_with(R"("display_name":"Ana")"), named},
      {account_with(R"("display_name":"")"), empty_name},
      {account_with(R"("disabled":true)"), disabled},
      // The camelCase key is not a listed key: skipped, so no display name.
      {account_with(R"("displayName":"Ana")"), plain_account()},
      // Unlisted members are skipped whatever their value and however often they occur.
      {account_with(R"("extra":{"id":1},"extra":[null],"extra":null)"), plain_account()},
      // Keys are compared after their escapes are resolved.
      {R"({"i\u0064":"acct-1","email":"ana@example.com","email_verified":true,"mfa_enabled":false})",
       plain_account()},
      {R"(["acct-1","ana@example.com",null,true,false])", plain_account()},
      {R"(["acct-1","ana@example.com","Ana",true,false,true])",
       CloudAccount{.id = "acct-1", .email = "ana@example.com", .display_name = "Ana", .email_verified = true,
                    .disabled = true}},
      // Values get no test beyond their type.
      {R"({"id":"","email":"","email_verified":false,"mfa_enabled":true})", CloudAccount{.mfa_enabled = true}},
  };
  for (const Case& c : cases) {
    auto read = read_text<CloudAccount>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(AccountRecordsTest, RefuseWhatTheRulesRefuse) {
  const std::string disabled_null = account_with(R"("disabled":null)");
  const std::string name_twice = account_with(R"("display_name":"Ana","display_name":"Ana")");
  const std::string verified_twice = account_with(R"("email_verified":true)");
  const FailureCase cases[] = {
      // Null is taken only by display_name.
      {failure<CloudAccount>, disabled_null, "invalid type: null, expected a boolean"},
      {failure<CloudAccount>, R"({"id":null,"email":"e","email_verified":true,"mfa_enabled":true})",
       "invalid type: null, expected a string"},
      {failure<CloudAccount>, "null", "invalid type: null, expected struct CloudAccount"},
      {failure<CloudAccount>, R"("acct-1")", "invalid type: string, expected struct CloudAccount"},
      // A listed key twice fails even with equal values.
      {failure<CloudAccount>, name_twice, "duplicate field `display_name`"},
      {failure<CloudAccount>, verified_twice, "duplicate field `email_verified`"},
      {failure<CloudAccount>, R"({"id":"a","email":"e","mfa_enabled":true})", "missing field `email_verified`"},
      {failure<CloudAccount>, R"({"id":"a","email":"e","email_verified":"true","mfa_enabled":true})",
       "invalid type: string, expected a boolean"},
      {failure<CloudAccount>, R"(["acct-1","ana@example.com"])",
       "invalid length 2, expected struct CloudAccount with 6 elements"},
      {failure<CloudAccount>, R"(["a","e",null,true,false,false,1])", "invalid length 7, expected fewer elements in array"},
      // The nested account is read by its own rules; a failure there fails the whole sign-in.
      {failure<LoginResult>, R"({"token":"t","expires_at":"x","account":{"id":"a","email":"e","mfa_enabled":true}})",
       "missing field `email_verified`"},
      {failure<LoginResult>, R"({"token":"t","expires_at":"x","account":null})",
       "invalid type: null, expected struct CloudAccount"},
      {failure<LoginResult>, R"({"token":"t","expires_at":"x"})", "missing field `account`"},
      {failure<LoginResult>, R"({"token":7,"expires_at":"x","account":{}})", "invalid type: integer `7`, expected a string"},
      {failure<PasswordResetGrant>, R"({"token":null})", "invalid type: null, expected a string"},
      {failure<PasswordResetGrant>, "[]", "invalid length 0, expected struct PasswordResetGrant with 1 element"},
      {failure<MfaConfirmation>, R"({"recovery_codes":["a",1]})", "invalid type: integer `1`, expected a string"},
      {failure<MfaConfirmation>, R"({"recovery_codes":null})", "invalid type: null, expected a sequence"},
      {failure<MfaEnrollment>, R"({"otpauth_uri":{}})", "invalid type: map, expected a string"},
      {failure<EmailChangeResult>, R"({"id":"a","email":"e"})", "missing field `status`"},
      {failure<EmailChangeChallenge>, R"({"challenge_id":"c","new_email":"n","expires_at":"x"})",
       "missing field `resend_after_seconds`"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(AccountRecordsTest, ResendDelayIsAnUnsigned64BitIntegerToken) {
  auto challenge = [](std::string_view seconds) {
    return R"({"challenge_id":"c-1","email":"ana@example.com","expires_at":"2026-12-17T05:00:00Z","resend_after_seconds":)" +
           std::string(seconds) + "}";
  };
  for (const auto& [seconds, value] : {std::pair<std::string_view, std::uint64_t>{"0", 0},
                                       {"18446744073709551615", 18446744073709551615u}}) {
    auto read = read_text<EmailCodeChallenge>(challenge(seconds));
    ASSERT_TRUE(read) << seconds;
    EXPECT_EQ(read->resend_after_seconds, value);
    auto change = read_text<EmailChangeChallenge>(
        R"({"challenge_id":"c","new_email":"n","expires_at":"x","resend_after_seconds":)" + std::string(seconds) + "}");
    ASSERT_TRUE(change) << seconds;
    EXPECT_EQ(change->resend_after_seconds, value);
  }
  for (std::string_view bad : {"-1", "30.5", "1e3", "18446744073709551616", R"("30")"}) {
    const std::string message = failure<EmailCodeChallenge>(challenge(bad));
    EXPECT_TRUE(message.starts_with("invalid ") && message.ends_with("expected u64")) << bad << ": " << message;
  }
}

TEST(AccountRecordsTest, ReadsSignInAndCodeAnswers) {
  auto login = read_text<LoginResult>(
      R"({"expires_at":"2027-01-01T00:00:00Z","account":)" + account_with("") + R"(,"token":"tok-123","error":"x"})");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(login->token.view(), "tok-123");
  EXPECT_EQ(login->expires_at, "2027-01-01T00:00:00Z");
  EXPECT_EQ(login->account, plain_account());

  // An empty token and an empty list are read unchanged.
  auto grant = read_text<PasswordResetGrant>(R"({"token":""})");
  ASSERT_TRUE(grant);
  EXPECT_TRUE(grant->token.empty());
  auto none = read_text<MfaConfirmation>(R"({"recovery_codes":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->recovery_codes.empty());
  auto codes = read_text<MfaConfirmation>(R"({"recovery_codes":["r-1","r-2"]})");
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->recovery_codes.size(), 2u);
  EXPECT_EQ(codes->recovery_codes[1].view(), "r-2");

  auto enrolment = read_text<MfaEnrollment>(R"({"otpauth_uri":"otpauth://totp/Zuv:ana?secret=JBSWY3DP"})");
  ASSERT_TRUE(enrolment);
  EXPECT_EQ(enrolment->otpauth_uri.view(), "otpauth://totp/Zuv:ana?secret=JBSWY3DP");

  // Any text is read in an e-mail change result; its handler judges it.
  auto result = read_text<EmailChangeResult>(R"({"status":"pending?","id":"","email":"new@example.com"})");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (EmailChangeResult{.id = "", .email = "new@example.com", .status = "pending?"}));
}

TEST(AccountRecordsTest, ReceivedSecretsAreHeldInWipingBuffers) {
  static_assert(std::is_same_v<decltype(LoginResult::token), SecretString>);
  static_assert(std::is_same_v<decltype(PasswordResetGrant::token), SecretString>);
  static_assert(std::is_same_v<decltype(MfaConfirmation::recovery_codes), std::vector<SecretString>>);
  static_assert(std::is_same_v<decltype(MfaEnrollment::otpauth_uri), SecretString>);
  // A token with escapes arrives decoded.
  auto grant = read_text<PasswordResetGrant>(R"({"token":"a\"b\\c\u00e9"})");
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->token.view(), "a\"b\\c\xC3\xA9");
}

TEST(AccountRecordsTest, ThePageReceivesTheCodeChallengeInCamelCase) {
  EmailCodeChallenge challenge{.challenge_id = "c-1",
                               .email = "ana\"@example.com",
                               .expires_at = "2026-12-17T05:00:00Z",
                               .resend_after_seconds = 18446744073709551615u};
  EXPECT_EQ(std::move(challenge).into_page_json(),
            R"({"challengeId":"c-1","email":"ana\"@example.com","expiresAt":"2026-12-17T05:00:00Z",)"
            R"("resendAfterSeconds":18446744073709551615})");

  // Straight from a wire answer, values unchanged.
  auto read = read_text<EmailCodeChallenge>(
      R"({"resend_after_seconds":30,"expires_at":"soon","email":"b@example.com","challenge_id":"c-2"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::move(*read).into_page_json(),
            R"({"challengeId":"c-2","email":"b@example.com","expiresAt":"soon","resendAfterSeconds":30})");
}

TEST(AccountRecordsTest, ThePendingEmailChangeIsWrittenInItsSnapshotForm) {
  auto read = read_text<EmailChangeChallenge>(
      R"({"challenge_id":"ch-9","new_email":"new@example.com","expires_at":"2026-12-17T05:10:00Z","resend_after_seconds":0})");
  ASSERT_TRUE(read);
  const nlohmann::json value = read->snapshot_value();
  EXPECT_EQ(json::dump(value),
            R"({"challengeId":"ch-9","expiresAt":"2026-12-17T05:10:00Z","newEmail":"new@example.com","resendAfterSeconds":0})");
  // The later steps of the change read the identifier back by this name.
  nlohmann::json snapshot{{"security", {{"pendingEmailChange", value}}}};
  EXPECT_EQ(snapshot.at(nlohmann::json::json_pointer("/security/pendingEmailChange/challengeId")), "ch-9");
  EXPECT_TRUE(value.at("resendAfterSeconds").is_number_unsigned());
}

}  // namespace
}  // namespace zuv::app
