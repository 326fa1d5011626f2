// A fake Zuv Cloud for tests: an HTTPS server (cpp-httplib) on 127.0.0.1 at a port of its own,
// started in-process by each test, with
// - a test authority made at start (EC P-256 CA and a leaf for 127.0.0.1 and localhost) that
//   exists only in memory and in the file a test asks it to write: trust_anchor_pem();
// - base_url() "https://127.0.0.1:PORT/api/", so every client resolves paths below a prefix;
// - a route table keyed by method and path below the prefix, filled by each test with the
//   cloud's behaviour; an unknown route answers 404 {"error":"not_found"};
// - per-route faults applied before the handler (bad bodies, oversized or chunked bodies,
//   redirects, delays, a hang until released, a connection closed before the head or
//   mid-body), every delay bounded;
// - a log of every request: method, path, raw target and query, headers, raw body and the
//   client's port (which tells the connection);
// - accounts and their sessions, seeded by the test: once an account exists (seeded, or made by
//   the registration routes below), a request whose bearer token is unknown or revoked is
//   answered 401 {"error":"unauthorized"} instead of its route's answer, and POST
//   v1/auth/logout (unless a test routes it itself) revokes the bearer's session and answers
//   {"data":{}}. Faults still apply to every route;
// - the account routes of registration and e-mail verification, answered by the fake's own
//   account book unless a test routes them itself (see "Accounts and mail" below).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::testing {

// The longest any fault waits (a delay, a hang that nobody releases).
inline constexpr std::chrono::milliseconds kFakeCloudMaxDelay{30'000};

struct FakeCloudRequest {
  std::string method;
  std::string path;    // below the prefix, decoded, without the query ("v1/devices")
  std::string target;  // as sent, encoded, with the query ("/api/v1/sync?since_version=0")
  std::string query;   // as sent, after "?" (empty when none)
  // Header names in lower case; the order the client sent them in is not kept.
  std::multimap<std::string, std::string> headers;
  std::string body;
  int remote_port = -1;

  // The first value of a header (name in any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeCloudResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  // {"data": <data_json>} with status 200.
  static FakeCloudResponse data(std::string_view data_json);
  // {"error": "<code>"} with `status`.
  static FakeCloudResponse error(int status, std::string_view code);
};

using FakeCloudHandler = std::function<FakeCloudResponse(const FakeCloudRequest&)>;

// One device of an account, as the device-key and key-transfer routes see it. A device whose
// `status` is empty, or that lacks either key, has published no key.
struct FakeDevice {
  std::string id;
  std::string account_id;
  std::string credential;  // expected in "x-zuv-device-credential"
  std::string status;      // "pending", "active" or empty
  std::uint64_t key_version = 1;
  std::optional<std::string> agreement_public_key;  // URL-safe Base64, as published
  std::optional<std::string> signing_public_key;
  // What GET v1/devices lists for the device (absent members are left out of the record).
  std::optional<std::string> os{};
  std::optional<std::string> platform{};
  std::optional<std::string> app_version{};
  std::optional<std::string> last_seen_at{};
  std::optional<std::string> sync_status{};
};

// One account the fake knows. Accounts made by seed_account are verified; the registration
// routes make pending ones.
struct FakeAccount {
  std::string id;
  std::string email;  // as it was first given (seeded, or sent by the registering client)
  std::string password;
  std::optional<std::string> display_name;
  bool email_verified = false;
  bool disabled = false;
  // The authenticator secret while two-step verification is on.
  std::optional<std::vector<std::uint8_t>> totp_secret;
  // The recovery codes not used yet, in the order they were issued.
  std::vector<std::string> recovery_codes;
};

// One mail the fake "sent".
struct FakeMail {
  // What the mail carries.
  enum class Kind {
    EmailCode,         // a six-digit registration code (`secret`)
    VerificationLink,  // a verification-link token of 43 URL-safe characters (`secret`)
    AccountExists,     // a registration for an address that is already verified: no secret
    PasswordResetCode,  // a six-digit password-reset code (`secret`)
    PasswordResetLink,  // a password-reset link token of 43 URL-safe characters (`secret`)
    EmailChangeCode,    // a six-digit e-mail change code, sent to the new address (`secret`)
  };
  std::string to;  // the account's address as stored
  Kind kind = Kind::EmailCode;
  std::string secret;
};

// How the profile routes misbehave, for tests of what the client accepts. All off by default.
struct FakeProfileSwitches {
  bool name_in_other_case = false;       // the name answered with its ASCII letter case swapped
  bool name_for_other_account = false;   // the name answered for another account id
  bool name_account_disabled = false;    // the name answered with "disabled": true
  bool change_pending = false;           // a right code answered "status":"pending", nothing changed
  bool change_for_other_account = false;  // a verified change answered for another account id
};

// What a route does instead of, or around, its handler.
struct FakeCloudFault {
  enum class Delivery {
    Whole,             // the body with its Content-Length
    Chunked,           // chunked, in chunks of chunk_size, waiting between_chunks between them
    DeclaredLength,    // Content-Length declared_length, then the body, then the connection closes
    CloseBeforeHead,   // the connection closes before any byte of the answer
    Hang,              // nothing is answered until release() (or kFakeCloudMaxDelay)
  };

  std::optional<FakeCloudResponse> answer;  // replaces the handler's answer when present
  Delivery delivery = Delivery::Whole;
  std::chrono::milliseconds head_delay{0};
  std::size_t chunk_size = 16'384;
  std::chrono::milliseconds between_chunks{0};
  // Chunked: the connection closes after this many body bytes.
  std::optional<std::size_t> close_after;
  std::uint64_t declared_length = 0;

  static FakeCloudFault status(int status, std::string body, std::string content_type = "application/json");
  static FakeCloudFault malformed_json(int status = 200);
  static FakeCloudFault html(int status = 500);
  static FakeCloudFault no_content();
  static FakeCloudFault array_envelope(std::string_view element_json);
  static FakeCloudFault data_twice();
  // Announces `declared` bytes, sends `body` (shorter or not), then closes.
  static FakeCloudFault declared_length_then_close(std::uint64_t declared, std::string body, int status = 200);
  static FakeCloudFault chunked(std::string body, std::size_t chunk_size, std::chrono::milliseconds between = {},
                                int status = 200);
  static FakeCloudFault redirect(int status, std::string location, std::string body = {});
  // Waits, then answers with the handler (or `answer`).
  static FakeCloudFault delay_before_head(std::chrono::milliseconds delay);
  static FakeCloudFault hang();
  static FakeCloudFault close_before_head();
  // Announces the whole body, sends `sent` bytes of it, then closes.
  static FakeCloudFault close_mid_body(std::string body, std::size_t sent, int status = 200);
};

class FakeCloud {
 public:
  // Makes the authority and starts serving; throws std::runtime_error when it cannot.
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string base_url() const;
  int port() const;
  // The test authority's certificate (PEM): what a client must trust to reach this server.
  const std::string& trust_anchor_pem() const;
  // Writes the authority's certificate to `path` (for a launched program to read).
  void write_trust_anchor(const std::filesystem::path& path) const;

  // `path` below the prefix, without a leading "/" ("v1/devices").
  void route(std::string_view method, std::string_view path, FakeCloudHandler handler);
  void fault(std::string_view method, std::string_view path, FakeCloudFault fault);
  void clear_fault(std::string_view method, std::string_view path);
  // Lets every hanging answer go (they then close their connection).
  void release();

  std::vector<FakeCloudRequest> requests() const;
  void clear_requests();

  // Seeds an account, and a live session of that account under `token`.
  void seed_account(std::string id, std::string email, std::string password);
  void seed_session(std::string token, std::string account_id);
  // Whether `token` names a seeded session that was not revoked.
  bool session_live(std::string_view token) const;

  // ----- devices and sealed key transfers ------------------------------------------------
  // Unless a test routes them itself, these answer (for a bearer of the device's account when
  // accounts are seeded):
  //   GET  v1/devices/{id}/e2ee-key    the published key, or 404 "device_key_not_found"
  //   POST v1/devices/key-transfers    exactly the eight members, versions as unsigned numbers
  //                                    (else 400 "invalid_transfer"), for a seeded "pending"
  //                                    target of the account (404 "device_not_found", 409
  //                                    "device_not_pending"); stores it under a new id and
  //                                    answers the record with that id
  //   GET  v1/devices/{id}/key-transfers               the pending records of that target
  //   POST v1/devices/{id}/key-transfers/{t}/consume   drops transfer t, marks the target
  //                                    "active" (404 "transfer_not_found")
  // The last two need the device's credential in "x-zuv-device-credential" (else 401
  // "device_unauthorized").
  void seed_device(FakeDevice device);
  std::optional<FakeDevice> device(std::string_view id) const;
  // Adds a transfer record (JSON object with its "id") to the target's pending list.
  void seed_transfer(std::string target_device_id, std::string transfer_json);
  // The target's pending records (JSON), in arrival order.
  std::vector<std::string> pending_transfers(std::string_view target_device_id) const;
  // Ids of the consumed transfers, in order.
  std::vector<std::string> consumed_transfers() const;

  // ----- privacy preferences, the device list and request counts --------------------------
  // Unless a test routes them itself, these answer for the bearer's account (every device and
  // one shared record while no account is seeded):
  //   GET v1/privacy/preferences   the account's record, {"analytics":false,"marketing":false,
  //                                "product_improvement":false} until changed
  //   PUT v1/privacy/preferences   an object whose members are among those three and booleans
  //                                (else 400 "invalid_privacy_preferences"): they are stored and
  //                                the whole record answered
  //   GET v1/devices               the account's seeded devices in the order they were first
  //                                seeded: "id" and the listing members a device has
  // Replaces the account's preferences with `data_json` as it is (any JSON: tests of answers
  // that are not a record).
  void set_privacy_preferences(std::string account_id, std::string data_json);
  // The account's preferences as stored (JSON text).
  std::string privacy_preferences(std::string_view account_id) const;
  // How many requests of `method` for exactly `path` (below the prefix, decoded) were received
  // since the log was last cleared.
  std::size_t request_count(std::string_view method, std::string_view path) const;

  // ----- Accounts and mail ---------------------------------------------------------------------
  // Built-in routes (a test's own route for the same method and path wins; faults still apply):
  // - POST v1/auth/email-code/request {email, password, display_name?}: checks the password
  //   (at least 10 code points, at most 1024 bytes, an ASCII capital, an ASCII punctuation or
  //   symbol, a digit; else 400 "password_too_long", "password_too_short",
  //   "password_missing_uppercase", "password_missing_special", "password_missing_number", in
  //   that order), creates or updates the pending account and a challenge (a UUID, valid 10
  //   minutes, resend after 30 s), mails the code and answers the EmailCodeChallenge with the
  //   address as stored. For an address whose account is already verified it answers a
  //   challenge of the same shape all the same (so addresses cannot be probed), mails an
  //   AccountExists notice, and no code ever verifies that challenge.
  // - POST v1/auth/email-code/verify {challenge_id, code}: the right code verifies the account
  //   and answers the CloudAccount; an unknown, used or expired challenge or a wrong code: 400
  //   "invalid_or_expired_code"; after five wrong codes every attempt on the challenge: 429
  //   "too_many_attempts".
  // - POST v1/auth/register {email, password, display_name?}: the same password rules; creates
  //   or updates the pending account, mails a link token and answers {"data":{}} (a verified
  //   address gets the AccountExists notice instead, with the same answer).
  // - POST v1/auth/verification/resend {email}: always {"data":{}}; a pending account of that
  //   address gets a new link token (earlier ones stay valid until used).
  // - POST v1/auth/verify {token}: a known, unused token verifies its account and answers the
  //   CloudAccount; anything else 400 "invalid_or_expired_token".
  // Addresses are matched ignoring ASCII case. A display name must be a string of 1 to 100
  // bytes (else 400 "invalid_display_name"); an address must hold an "@" (else 400
  // "invalid_email"). While a switch is on, the routes it covers answer before anything
  // changes: rate_limited all five, email_delivery_failed the three that send mail.

  // Every mail sent, oldest first.
  std::vector<FakeMail> outbox() const;
  // The newest mail to `address` (ASCII case ignored) of `kind`, if any.
  std::optional<FakeMail> last_mail(std::string_view address, FakeMail::Kind kind) const;
  // The account of `address` (ASCII case ignored), if any.
  std::optional<FakeAccount> account(std::string_view address) const;
  // While on, the account routes answer 503 "email_delivery_failed" (those that send mail) or
  // 429 "rate_limited" (all of them).
  void set_email_delivery_failed(bool on);
  void set_rate_limited(bool on);
  // ----- Password reset ------------------------------------------------------------------------
  // Built-in routes (a test's own route wins; faults and the two switches above apply, the
  // mail switch to the two that send mail):
  // - POST v1/auth/password/code/request {email}: a challenge of the EmailCodeChallenge shape
  //   for any address (the stored spelling for an account, else the address as sent); only an
  //   existing account is mailed a PasswordResetCode.
  // - POST v1/auth/password/code/verify {challenge_id, code}: the right code answers a grant
  //   {token} of 43 URL-safe characters, once; otherwise as the e-mail code route
  //   ("invalid_or_expired_code", "too_many_attempts" after five wrong codes).
  // - POST v1/auth/password/reset {token, password}: a grant or a link token; unknown, used or
  //   expired: 400 "invalid_or_expired_token"; a grant whose challenge expired: 400
  //   "invalid_or_expired_challenge"; the password rules of registration (the token stays
  //   valid). Success sets the password, uses the token, revokes every session of the account
  //   and answers {"data":{}}.
  // - POST v1/auth/password/reset/request {email}: always {"data":{}}; an existing account is
  //   mailed a PasswordResetLink.
  void expire_password_reset_token(std::string_view token);
  void expire_password_reset_challenge(std::string_view challenge_id);
  // ----- The signed-in account's details ------------------------------------------------------
  // Built-in routes for a bearer of a known account (else 401 "unauthorized"; a test's own route
  // wins; faults apply):
  // - POST v1/auth/profile/name {display_name}: a string of 1 to 100 characters (else 400
  //   "invalid_display_name") becomes the account's name; answers the CloudAccount.
  // - POST v1/auth/email/change/request {new_email, current_password, totp (string or null)}:
  //   a wrong password 401 "invalid_credentials"; with the account's factor on, no code 401
  //   "mfa_required", a wrong one 401 "invalid_mfa"; no "@" 400 "invalid_email"; the current
  //   address (ASCII case aside) 400 "email_unchanged"; another account's 409
  //   "email_unavailable". Otherwise mails an EmailChangeCode to the new address and answers
  //   {challenge_id, new_email, expires_at, resend_after_seconds}.
  // - POST v1/auth/email/change/verify {challenge_id, code}: the right code for an open challenge
  //   of this account changes the address, revokes every session of the account and answers
  //   {id, email, status:"email_changed"}; otherwise 400 "invalid_or_expired_code".
  // - POST v1/auth/email/change/cancel {challenge_id}: closes the account's challenge (404
  //   "challenge_not_found" otherwise); answers {}.
  // - POST v1/account/delete {password, totp?}: the credentials as for the change request; then
  //   the account, its sessions, devices and factor are gone; answers {}.
  void set_profile_switches(FakeProfileSwitches switches);

  // ----- Sign-in, device enrolment and recovery codes ---------------------------------------
  // Built-in routes (a test's own route wins; faults apply):
  // - POST v1/auth/login {email, password, totp?}: an unknown address or a wrong password: 401
  //   "invalid_credentials"; with the sso switch on: 403 "sso_required"; an unverified address:
  //   403 "email_not_verified"; an account with an authenticator secret and no "totp": 401
  //   "mfa_required", a wrong code (RFC 6238, one step either side): 401 "invalid_credentials".
  //   Otherwise a new session (a 43-character token) and the LoginResult; a disabled account
  //   is answered all the same, with "disabled" true.
  // - POST v1/devices {id, os, platform, …} (a bearer of the account): the device is created
  //   for the account on its first registration, and only that answer carries a
  //   "device_credential" (unless the omit switch is on); later ones answer {"id"} alone. The
  //   listing members are updated each time.
  // - PUT v1/devices/{id}/e2ee-key: the device's credential in "x-zuv-device-credential" (else
  //   401 "device_unauthorized"), "expected_version" 0 and no key published yet (else 409
  //   "device_key_version_conflict"). The rule: the account's first key is "active", every later
  //   one "pending" (unless a status is set with the switch). Answers the key record.
  // - POST v1/auth/mfa/totp/recover {email, password, recovery_code}: the account's password
  //   (else 401 "invalid_credentials") and one of its unused codes (else 400
  //   "invalid_recovery_code"); the code is used up and the authenticator removed; {"data":{}}.
  void set_totp_secret(std::string account_id, std::vector<std::uint8_t> secret);
  void set_recovery_codes(std::string account_id, std::vector<std::string> codes);
  void set_account_flags(std::string_view account_id, bool email_verified, bool disabled);
  void set_sso_required(bool on);
  void set_registration_omits_credential(bool on);
  // Registrations answer this id instead of the one sent (none: the one sent).
  void set_registration_answers_id(std::optional<std::string> id);
  void set_new_device_key_status(std::optional<std::string> status);
  // The session tokens the sign-in route issued, oldest first.
  std::vector<std::string> issued_session_tokens() const;

  // ----- Second factor and password change ------------------------------------------------
  // Built-in routes for the bearer's account (a test's own route wins; faults and the
  // rate_limited switch apply; a bearer of no session: 401 "unauthorized"); codes are checked
  // with totp.hpp against the step of now or one step aside:
  // - POST v1/auth/mfa/totp/begin {password, totp?}: a wrong password: 400
  //   "invalid_credentials"; while the factor is on, a code of the active secret is needed (else
  //   400 "invalid_mfa"). Makes a new pending secret (replacing an earlier one) and answers
  //   {otpauth_uri: "otpauth://totp/Zuv:<email>?secret=<base32>&issuer=Zuv&…"}.
  // - POST v1/auth/mfa/totp/confirm {code}: no pending secret: 400 "mfa_not_configured"; a code
  //   not of the pending secret: 400 "invalid_mfa". Otherwise the pending secret becomes the
  //   active one, ten recovery codes ("xxxx-xxxx-xxxx") are issued and answered
  //   {recovery_codes}, and every session of the account is revoked.
  // - POST v1/auth/mfa/totp/disable {password, totp}: a wrong password: 400
  //   "invalid_credentials"; factor off: 400 "mfa_not_configured"; a wrong code: 400
  //   "invalid_mfa". Turns the factor off and revokes every session of the account.
  // - POST v1/auth/password/change {current_password, new_password, totp?}: a wrong current
  //   password: 400 "invalid_credentials"; the registration password rules; while the factor
  //   is on a code of the active secret (else 400 "invalid_mfa"). Sets the password and revokes
  //   every session of the account.
  // The active authenticator secret of the account, while the factor is on.
  std::optional<std::vector<std::uint8_t>> mfa_secret(std::string_view account_id) const;
  // The recovery codes the last confirmation issued that are still unused, in order.
  std::vector<std::string> mfa_recovery_codes(std::string_view account_id) const;

  // What the fake answers `request` without a test's route: the built-in account routes, the
  // sign-out of a seeded session, otherwise 404 "not_found". Lets a test wrap the built-in
  // behaviour (hold it back, count it) in a route of its own.
  FakeCloudResponse builtin_answer(const FakeCloudRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuv::testing
