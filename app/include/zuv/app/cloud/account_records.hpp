// The records of Zuv Cloud's account and sign-in answers, read by the rules of wire_record.hpp.
// Only `display_name` of CloudAccount may be null; `disabled` may be absent (false) but not
// null. Tokens are held in SecretString and wiped when the record is dropped.
//
// Which answer carries which record (POST under the base URL):
//   v1/auth/login                 LoginResult
//   v1/auth/verify, v1/auth/email-code/verify, v1/auth/profile/name   CloudAccount
//   v1/auth/email-code/request, v1/auth/password/code/request        EmailCodeChallenge
//   v1/auth/password/code/verify  PasswordResetGrant
//   v1/auth/mfa/totp/begin        MfaEnrollment
//   v1/auth/mfa/totp/confirm      MfaConfirmation
//   v1/auth/email/change/request  EmailChangeChallenge
//   v1/auth/email/change/verify   EmailChangeResult
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/cloud/wire_record.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

// The account as the service describes it.
struct CloudAccount {
  std::string id{};
  std::string email{};
  std::optional<std::string> display_name{};  // absent or null: none
  bool email_verified = false;
  bool mfa_enabled = false;
  bool disabled = false;  // absent: false

  static json::Read<CloudAccount> read(const json::Value& value);
  friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

// A successful password sign-in.
struct LoginResult {
  SecretString token{};      // the session's bearer credential; never shown
  std::string expires_at{};  // as the service writes it
  CloudAccount account;

  static json::Read<LoginResult> read(const json::Value& value);
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// A code e-mailed for registration or for a password reset.
struct EmailCodeChallenge {
  std::string challenge_id{};
  std::string email{};
  std::string expires_at{};
  std::uint64_t resend_after_seconds = 0;

  static json::Read<EmailCodeChallenge> read(const json::Value& value);
  // The command result handed to the page, consuming the challenge:
  // {"challengeId":…,"email":…,"expiresAt":…,"resendAfterSeconds":…} in that order, compact.
  std::string into_page_json() &&;
  friend bool operator==(const EmailCodeChallenge&, const EmailCodeChallenge&) = default;
};

// A correct password-reset code: the token that authorises the new password.
struct PasswordResetGrant {
  SecretString token{};  // never shown

  static json::Read<PasswordResetGrant> read(const json::Value& value);
  friend bool operator==(const PasswordResetGrant&, const PasswordResetGrant&) = default;
};

// A requested change of the account's e-mail address.
struct EmailChangeChallenge {
  std::string challenge_id{};
  std::string new_email{};
  std::string expires_at{};
  std::uint64_t resend_after_seconds = 0;

  static json::Read<EmailChangeChallenge> read(const json::Value& value);
  // The pending change as the snapshot shows it at /security/pendingEmailChange, with the members
  // "challengeId", "newEmail", "expiresAt" and "resendAfterSeconds"; the later steps of the
  // change read "challengeId" back.
  nlohmann::json snapshot_value() const;
  friend bool operator==(const EmailChangeChallenge&, const EmailChangeChallenge&) = default;
};

// The answer to the e-mail change code; any text is read, the change handler judges it.
struct EmailChangeResult {
  std::string id{};
  std::string email{};
  std::string status{};

  static json::Read<EmailChangeResult> read(const json::Value& value);
  friend bool operator==(const EmailChangeResult&, const EmailChangeResult&) = default;
};

// The start of authenticator enrolment. The otpauth URI carries the new shared authenticator
// secret, so it is held like one.
struct MfaEnrollment {
  SecretString otpauth_uri{};

  static json::Read<MfaEnrollment> read(const json::Value& value);
  friend bool operator==(const MfaEnrollment&, const MfaEnrollment&) = default;
};

// A confirmed enrolment: the one-time recovery codes, secrets the user is asked to save.
struct MfaConfirmation {
  std::vector<SecretString> recovery_codes{};

  static json::Read<MfaConfirmation> read(const json::Value& value);
  friend bool operator==(const MfaConfirmation&, const MfaConfirmation&) = default;
};

}  // namespace zuv::app
