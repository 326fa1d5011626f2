#include "zuv/app/cloud/account_records.hpp"

namespace zuv::app {

using wire::field;
using wire::Presence;

namespace {

constexpr std::array kCloudAccountFields = {
    field<&CloudAccount::id>("id"),
    field<&CloudAccount::email>("email"),
    field<&CloudAccount::display_name, Presence::Optional>("display_name"),
    field<&CloudAccount::email_verified>("email_verified"),
    field<&CloudAccount::mfa_enabled>("mfa_enabled"),
    field<&CloudAccount::disabled, Presence::OptionalNotNull>("disabled"),
};

constexpr std::array kLoginResultFields = {
    field<&LoginResult::token>("token"),
    field<&LoginResult::expires_at>("expires_at"),
    field<&LoginResult::account>("account"),
};

constexpr std::array kEmailCodeChallengeFields = {
    field<&EmailCodeChallenge::challenge_id>("challenge_id"),
    field<&EmailCodeChallenge::email>("email"),
    field<&EmailCodeChallenge::expires_at>("expires_at"),
    field<&EmailCodeChallenge::resend_after_seconds>("resend_after_seconds"),
};

constexpr std::array kPasswordResetGrantFields = {
    field<&PasswordResetGrant::token>("token"),
};

constexpr std::array kEmailChangeChallengeFields = {
    field<&EmailChangeChallenge::challenge_id>("challenge_id"),
    field<&EmailChangeChallenge::new_email>("new_email"),
    field<&EmailChangeChallenge::expires_at>("expires_at"),
    field<&EmailChangeChallenge::resend_after_seconds>("resend_after_seconds"),
};

constexpr std::array kEmailChangeResultFields = {
    field<&EmailChangeResult::id>("id"),
    field<&EmailChangeResult::email>("email"),
    field<&EmailChangeResult::status>("status"),
};

constexpr std::array kMfaEnrollmentFields = {
    field<&MfaEnrollment::otpauth_uri>("otpauth_uri"),
};

constexpr std::array kMfaConfirmationFields = {
    field<&MfaConfirmation::recovery_codes>("recovery_codes"),
};

}  // namespace

json::Read<CloudAccount> CloudAccount::read(const json::Value& value) {
  return wire::read_struct(value, "CloudAccount", kCloudAccountFields);
}

json::Read<LoginResult> LoginResult::read(const json::Value& value) {
  return wire::read_struct(value, "LoginResult", kLoginResultFields);
}

json::Read<EmailCodeChallenge> EmailCodeChallenge::read(const json::Value& value) {
  return wire::read_struct(value, "EmailCodeChallenge", kEmailCodeChallengeFields);
}

std::string EmailCodeChallenge::into_page_json() && {
  // The page's camelCase names, in the order the page documents them (not sorted).
  std::string out;
  json::Writer<std::string> w(out);
  w.begin_object();
  w.key("challengeId").string(challenge_id);
  w.key("email").string(email);
  w.key("expiresAt").string(expires_at);
  w.key("resendAfterSeconds").number(resend_after_seconds);
  w.end_object();
  *this = EmailCodeChallenge{};
  return out;
}

json::Read<PasswordResetGrant> PasswordResetGrant::read(const json::Value& value) {
  return wire::read_struct(value, "PasswordResetGrant", kPasswordResetGrantFields);
}

json::Read<EmailChangeChallenge> EmailChangeChallenge::read(const json::Value& value) {
  return wire::read_struct(value, "EmailChangeChallenge", kEmailChangeChallengeFields);
}

nlohmann::json EmailChangeChallenge::snapshot_value() const {
  return nlohmann::json{{"challengeId", challenge_id},
                        {"newEmail", new_email},
                        {"expiresAt", expires_at},
                        {"resendAfterSeconds", resend_after_seconds}};
}

json::Read<EmailChangeResult> EmailChangeResult::read(const json::Value& value) {
  return wire::read_struct(value, "EmailChangeResult", kEmailChangeResultFields);
}

json::Read<MfaEnrollment> MfaEnrollment::read(const json::Value& value) {
  return wire::read_struct(value, "MfaEnrollment", kMfaEnrollmentFields);
}

json::Read<MfaConfirmation> MfaConfirmation::read(const json::Value& value) {
  return wire::read_struct(value, "MfaConfirmation", kMfaConfirmationFields);
}

}  // namespace zuv::app
