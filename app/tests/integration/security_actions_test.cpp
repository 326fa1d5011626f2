// The account screen's security actions through zuv_command on the headless shell, signed in
// against the fake Zuv Cloud: linking an authenticator, the confirmation checkpoint and its
// outcomes, the recovery-codes acknowledgement, switching the factor off and changing the
// password. Codes are typed with the shared RFC 6238 helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_reply.hpp"
#include "cloud_fixtures.hpp"
#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/account/mfa_enrollment.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/totp.hpp"

namespace zuv::app {
namespace {

using fixtures::Gate;
using fixtures::read_reply;
using fixtures::Reply;

using namespace std::chrono_literals;
using fixtures::with;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;

const std::string kEmail = "Ada@Example.com";  // the address of fixtures::session()
const std::string kPassword = "Correct-Horse-1";
const std::string kNewPassword = "Battery-Staple-2";
const std::string kToken(40, 't');  // the token of fixtures::session()

const nlohmann::json kSignInCancelled = {{"code", "auth_cancelled"},
                                         {"message", "This sign-in attempt was cancelled. Start again."}};
const nlohmann::json kNotCurrent = {{"code", "auth_cancelled"},
                                    {"message", "This authenticator request is no longer current."}};
const nlohmann::json kBadCodeFormat = {{"code", "invalid_mfa"},
                                       {"message", "Enter the 6-digit code from your authenticator app."}};
const nlohmann::json kCloudRejectedCode = {{"code", "invalid_mfa"},
                                           {"message", "The authenticator code is incorrect or has expired."}};
const std::string kInterrupted =
    "Authenticator confirmation was interrupted. Sign in to resume without weakening account security.";

class SecurityActions : public fixtures::AppFixture {
 protected:
  SecurityActions() {
    cloud_.seed_account("acct-1", kEmail, kPassword);
    cloud_.seed_session(kToken, "acct-1");
    lock()->cloud = fixtures::fake_cloud_client(cloud_);
    register_commands(shell_);
    binding_ = sign_in(kEmail);
  }
  ~SecurityActions() override {
    cloud_.release();
    // The client's kept-alive connection would hold the fake's shutdown up until it times out.
    if (!state_->is_poisoned()) lock()->cloud.reset();
  }

  Reply action(std::string_view name, const nlohmann::json& payload) { return page_.action(name, payload); }
  shell::HeadlessShell::PendingReply send(std::string_view name, const nlohmann::json& payload) {
    return page_.send_action(name, payload);
  }
  Reply await(const shell::HeadlessShell::PendingReply& pending) { return page_.await(pending); }
  void await_requests(std::string_view path, std::size_t count) {
    for (int i = 0; i < 1000 && cloud_.request_count("POST", path) < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(cloud_.request_count("POST", path), count);
  }
  std::vector<FakeCloudRequest> requests_to(std::string_view path) { return fixtures::requests_to(cloud_, path); }

  SecureState saved() {
    auto opened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    EXPECT_FALSE(opened.error.has_value()) << *opened.error;
    return std::move(opened.state);
  }

  // Links an authenticator at the fake and answers the set-up address the snapshot shows.
  std::string begin_enrolment() {
    const Reply reply = action("security.begin_mfa", with(binding_, {{"password", kPassword}}));
    if (!reply.ok) throw std::runtime_error(reply.value.dump());
    return at("/security/mfaSetupUri").get<std::string>();
  }
  static std::string code_from(const std::string& uri) {
    const auto secret = testing::totp_secret_from_uri(uri);
    if (!secret) throw std::runtime_error("no secret in " + uri);
    return testing::totp_code_now(*secret);
  }
  // A six-digit code that is certainly not the current one of `secret`.
  static std::string wrong_code_for(const std::vector<std::uint8_t>& secret) {
    const std::string right = testing::totp_code_now(secret);
    for (const char* candidate : {"000000", "111111", "222222", "333333"}) {
      if (!testing::totp_matches(secret, candidate, std::chrono::duration_cast<std::chrono::seconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count()) &&
          right != candidate) {
        return candidate;
      }
    }
    throw std::runtime_error("no wrong code found");
  }

  FakeCloud cloud_;
  fixtures::PageReplies page_{shell_};
  nlohmann::json binding_;
};

// ----- linking an authenticator ----------------------------------------------------------------

TEST_F(SecurityActions, BeginShowsOnlyTheSetupAddressAndSendsNoBlankCode) {
  put("/security", {{"pendingEmailChange", {{"email", "new@example.com"}, {"challengeId", "c-1"}}}});
  for (const nlohmann::json& totp : {nlohmann::json(), nlohmann::json("   ")}) {
    SCOPED_TRACE(totp.dump());
    cloud_.clear_requests();
    nlohmann::json payload = with(binding_, {{"password", kPassword}});
    if (!totp.is_null()) payload["totp"] = totp;
    const Reply reply = action("security.begin_mfa", payload);
    ASSERT_TRUE(reply.ok) << reply.value;
    const auto sent = requests_to("v1/auth/mfa/totp/begin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, nlohmann::json({{"password", kPassword}}).dump());
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + kToken);
    const nlohmann::json security = at("/security");
    ASSERT_EQ(security.size(), 1u) << security;
    const std::string uri = security["mfaSetupUri"];
    EXPECT_TRUE(uri.starts_with("otpauth://totp/")) << uri;
    EXPECT_TRUE(testing::totp_secret_from_uri(uri).has_value());
    // The reply's snapshot is the one the page receives.
    EXPECT_EQ(reply.value["snapshot"]["security"], security);
  }
  // Nothing of it is saved.
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSecureStateFileName));
}

TEST_F(SecurityActions, OnlyTheLaterOfTwoBeginsSetsTheAddress) {
  for (const bool later_answers_first : {false, true}) {
    SCOPED_TRACE(later_answers_first ? "later answers first" : "earlier answers first");
    put("/security", nlohmann::json::object());
    cloud_.clear_requests();
    auto gates = std::make_shared<std::vector<std::shared_ptr<Gate>>>();
    gates->push_back(std::make_shared<Gate>());
    gates->push_back(std::make_shared<Gate>());
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    cloud_.route("POST", "v1/auth/mfa/totp/begin", [gates, arrivals](const FakeCloudRequest&) {
      const int index = arrivals->fetch_add(1);
      (*gates)[static_cast<std::size_t>(index)]->wait();
      const std::string uri = "otpauth://totp/Zuv:ada?secret=" + std::string(index == 0 ? "AAAAAAAA" : "BBBBBBBB");
      return FakeCloudResponse::data(nlohmann::json{{"otpauth_uri", uri}}.dump());
    });
    // The second is sent only once the first is at the fake, so it takes the later number.
    const auto earlier = send("security.begin_mfa", with(binding_, {{"password", kPassword}}));
    await_requests("v1/auth/mfa/totp/begin", 1);
    const auto later = send("security.begin_mfa", with(binding_, {{"password", kPassword}}));
    await_requests("v1/auth/mfa/totp/begin", 2);
    std::optional<Reply> earlier_reply;
    std::optional<Reply> later_reply;
    if (later_answers_first) {
      (*gates)[1]->open();
      later_reply = await(later);
      (*gates)[0]->open();
      earlier_reply = await(earlier);
    } else {
      (*gates)[0]->open();
      earlier_reply = await(earlier);
      (*gates)[1]->open();
      later_reply = await(later);
    }
    EXPECT_FALSE(earlier_reply->ok);
    EXPECT_EQ(earlier_reply->value, kNotCurrent);
    EXPECT_TRUE(later_reply->ok) << later_reply->value;
    EXPECT_EQ(at("/security"), nlohmann::json({{"mfaSetupUri", "otpauth://totp/Zuv:ada?secret=BBBBBBBB"}}));
  }
}

TEST_F(SecurityActions, ASignOutBeforeTheBeginAnswerLandsGivesAuthCancelled) {
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/mfa/totp/begin");
  const auto pending = send("security.begin_mfa", with(binding_, {{"password", kPassword}}));
  await_requests("v1/auth/mfa/totp/begin", 1);
  ASSERT_TRUE(action("auth.sign_out", binding_).ok);
  const nlohmann::json signed_out = snapshot();
  gate->open();
  const Reply reply = await(pending);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kSignInCancelled);
  EXPECT_EQ(snapshot()["security"], signed_out["security"]);
}

TEST_F(SecurityActions, BeginRefusalsAndMissingValuesChangeNothing) {
  put("/security", {{"pendingEmailChange", {{"email", "new@example.com"}, {"challengeId", "c-1"}}}});
  const nlohmann::json before = at("/security");
  struct Case {
    const char* name;
    nlohmann::json payload;
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"no password", binding_, {{"code", "invalid_request"}, {"message", "The 'password' value is required."}}},
      {"wrong password",
       with(binding_, {{"password", "Wrong-Password-9"}}),
       {{"code", "invalid_credentials"}, {"message", "The email or password is incorrect."}}},
      {"another session", with(binding_, {{"password", kPassword}, {"expectedSession", new_session_generation()}}),
       kSignInCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = action("security.begin_mfa", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
    EXPECT_EQ(at("/security"), before);
  }
}

// ----- confirming ------------------------------------------------------------------------------

TEST_F(SecurityActions, MalformedConfirmationCodesFailBeforeAnythingHappens) {
  auto registered = lock()->dictation.begin();
  ASSERT_TRUE(registered);
  const std::shared_ptr<DictationControl> control = *registered;
  for (const char* code : {"12345", "12a456", "1234567", " 123456"}) {
    SCOPED_TRACE(code);
    const std::uint64_t counter = lock()->mfa_request_counter;
    const Reply reply = action("security.confirm_mfa", with(binding_, {{"code", code}}));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, kBadCodeFormat);
    EXPECT_FALSE(control->cancelled.load());
    EXPECT_EQ(lock()->mfa_request_counter, counter);
    EXPECT_FALSE(lock()->secure.mfa_reenrollment_phase.has_value());
  }
  const Reply missing = action("security.confirm_mfa", binding_);
  EXPECT_EQ(missing.value, nlohmann::json({{"code", "invalid_request"}, {"message", "The 'code' value is required."}}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSecureStateFileName));
  EXPECT_EQ(cloud_.request_count("POST", "v1/auth/mfa/totp/confirm"), 0u);
  lock()->dictation.finish(control);
}

// The outcome of a failed confirmation decides whether the checkpoint written before it stays:
// only a definite refusal of a checkpoint this attempt made undoes it.
TEST_F(SecurityActions, ConfirmationOutcomesAndTheCheckpointOnDisk) {
  struct Row {
    const char* name;
    std::function<void()> fault;
    bool earlier_checkpoint;
    // The command's failure code when the checkpoint is undone; empty when it is kept.
    std::string failure;
  };
  const auto status = [this](int code, const char* error) {
    return [this, code, error] {
      cloud_.fault("POST", "v1/auth/mfa/totp/confirm",
                   FakeCloudFault::status(code, nlohmann::json{{"error", error}}.dump()));
    };
  };
  const std::vector<Row> rows = {
      {"400 invalid_mfa on a fresh checkpoint", status(400, "invalid_mfa"), false, "invalid_mfa"},
      {"500 invalid_mfa", status(500, "invalid_mfa"), false, ""},
      {"429 with another code", status(429, "slow_down"), false, ""},
      {"time-out",
       [this] {
         cloud_.fault("POST", "v1/auth/mfa/totp/confirm", FakeCloudFault::hang());
         HttpSettings quick = fixtures::fake_cloud_settings(cloud_);
         quick.request_timeout = 1s;
         quick.read_timeout = 1s;
         lock()->cloud = fixtures::fake_cloud_client(cloud_, quick);
       },
       false, ""},
      {"429 rate_limited", status(429, "rate_limited"), false, "rate_limited"},
      {"400 invalid_mfa after an earlier checkpoint", status(400, "invalid_mfa"), true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh signed-in state for the row.
    {
      auto inner = lock();
      inner->secure = SecureState::create();
      inner->snapshot = initial_snapshot(false, false);
      inner->cloud = fixtures::fake_cloud_client(cloud_);
    }
    binding_ = sign_in(kEmail);
    put("/account", {{"authenticated", true}, {"email", kEmail}, {"emailVerified", true}, {"mfaEnabled", false}});
    if (row.earlier_checkpoint) {
      auto inner = lock();
      inner->secure.checkpoint_mfa_confirmation();
      ASSERT_TRUE(save_secure(inner->secure_store, inner->secure, inner->observability));
    }
    row.fault();
    const LearningTicket learning = lock()->learning_scope.ticket_if_enabled("acct-1", true);
    const LearningTicket session = lock()->session_scope.ticket_if_enabled("acct-1", true);

    const Reply reply = action("security.confirm_mfa", with(binding_, {{"code", "123456"}}));
    cloud_.clear_fault("POST", "v1/auth/mfa/totp/confirm");
    cloud_.release();

    const SecureState file = saved();
    EXPECT_TRUE(file.session.has_value());
    if (row.failure.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value;
      EXPECT_FALSE(reply.value.contains("effect"));
      EXPECT_EQ(file.mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);
      EXPECT_TRUE(file.mfa_reenrollment_required);
      EXPECT_EQ(file.mfa_reenrollment_email, "ada@example.com");
      EXPECT_EQ(at("/onboarding/step"), "mfa_confirmation_pending");
      EXPECT_EQ(at("/onboarding/notice"), kInterrupted);
      EXPECT_EQ(at("/account/authenticated"), false);
      EXPECT_EQ(reply.value["snapshot"]["onboarding"]["step"], "mfa_confirmation_pending");
      // Both generations ended: nothing begun under the session before may commit, and work
      // begun from now on may.
      EXPECT_FALSE(learning.is_active());
      EXPECT_FALSE(session.is_active());
      EXPECT_TRUE(lock()->learning_scope.ticket_if_enabled("acct-1", true).is_active());
      EXPECT_TRUE(lock()->session_scope.ticket_if_enabled("acct-1", true).is_active());
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value["code"], row.failure);
      if (row.failure == "invalid_mfa") {
        EXPECT_EQ(reply.value, kCloudRejectedCode);
      }
      EXPECT_FALSE(file.mfa_reenrollment_phase.has_value());
      EXPECT_FALSE(file.mfa_reenrollment_required);
      EXPECT_FALSE(file.mfa_reenrollment_email.has_value());
      EXPECT_EQ(at("/account/authenticated"), true);
      // A definite refusal leaves the session as it was.
      EXPECT_TRUE(learning.is_active());
      EXPECT_TRUE(session.is_active());
    }
    EXPECT_TRUE(lock()->secure == file);
  }
}

TEST_F(SecurityActions, TheCheckpointIsOnDiskWhileTheConfirmationIsHeld) {
  const std::string uri = begin_enrolment();
  std::optional<SecureState> seen_by_cloud;
  cloud_.route("POST", "v1/auth/mfa/totp/confirm", [this, &seen_by_cloud](const FakeCloudRequest& r) {
    seen_by_cloud = saved();
    return cloud_.builtin_answer(r);
  });
  const Reply reply = action("security.confirm_mfa", with(binding_, {{"code", code_from(uri)}}));
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_TRUE(seen_by_cloud.has_value());
  EXPECT_EQ(seen_by_cloud->mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);
  EXPECT_TRUE(seen_by_cloud->session.has_value());
  EXPECT_EQ(requests_to("v1/auth/mfa/totp/confirm")[0].body,
            nlohmann::json({{"code", code_from(uri)}}).dump());
}

TEST_F(SecurityActions, AFailedCheckpointSaveSendsNothing) {
  begin_enrolment();
  break_saves();
  const Reply reply = action("security.confirm_mfa", with(binding_, {{"code", "123456"}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "protected_state_unavailable");
  EXPECT_EQ(cloud_.request_count("POST", "v1/auth/mfa/totp/confirm"), 0u);
  // The checkpoint that never reached the disk is not left in memory either.
  EXPECT_FALSE(lock()->secure.mfa_reenrollment_phase.has_value());
  EXPECT_FALSE(lock()->secure.mfa_reenrollment_required);
}

TEST_F(SecurityActions, ConfirmationRunsThroughToTheCodesAndTheirAcknowledgement) {
  const std::string uri = begin_enrolment();
  const Reply confirmed = action("security.confirm_mfa", with(binding_, {{"code", code_from(uri)}}));
  ASSERT_TRUE(confirmed.ok) << confirmed.value;

  const std::vector<std::string> issued = cloud_.mfa_recovery_codes("acct-1");
  ASSERT_EQ(issued.size(), 10u);
  std::string joined;
  for (const auto& code : issued) joined += (joined.empty() ? "" : "\n") + code;
  const nlohmann::json& effect = confirmed.value["effect"];
  EXPECT_EQ(effect["type"], "download_text");
  EXPECT_EQ(effect["fileName"], "Zuv-Account-Recovery-Codes.txt");
  EXPECT_EQ(effect["content"], "Zuv account recovery codes\n\n" + joined +
                                   "\n\nEach code works once. These codes recover authenticator access; they are "
                                   "not your Zuv Recovery Kit.\n");
  EXPECT_EQ(at("/security/mfaRecoveryCodes"), nlohmann::json(issued));
  EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_codes");
  EXPECT_TRUE(cloud_.mfa_secret("acct-1").has_value());
  EXPECT_FALSE(cloud_.session_live(kToken));

  const SecureState file = saved();
  EXPECT_FALSE(file.session.has_value());
  EXPECT_EQ(file.mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryCodes);
  ASSERT_EQ(file.mfa_recovery_codes.size(), issued.size());
  const std::string ceremony = at("/security/mfaRecoveryCeremony");
  EXPECT_EQ(file.mfa_recovery_ceremony, ceremony);

  const Reply acknowledged =
      action("security.acknowledge_recovery_codes", {{"saved", true}, {"expectedCeremony", ceremony}});
  ASSERT_TRUE(acknowledged.ok) << acknowledged.value;
  EXPECT_EQ(at("/security"), nullptr);
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/mfaReenrollmentRequired"), false);
  EXPECT_EQ(at("/onboarding/notice"), "Two-step verification is on. Sign in with your new authenticator.");
  const SecureState closed = saved();
  EXPECT_TRUE(closed.mfa_recovery_codes.empty());
  EXPECT_FALSE(closed.mfa_recovery_ceremony.has_value());
  EXPECT_FALSE(closed.mfa_reenrollment_phase.has_value());
  EXPECT_FALSE(closed.mfa_reenrollment_required);
  EXPECT_EQ(closed.onboarding_step, "sign_in");

  const Reply again = action("security.acknowledge_recovery_codes", {{"saved", true}, {"expectedCeremony", ceremony}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, kSignInCancelled);
}

// The road out of an interrupted confirmation: the sign-in screen's button, then a new sign-in
// attempt, which the session kept under the checkpoint must not block.
TEST_F(SecurityActions, AnInterruptedConfirmationStillLetsTheAccountSignIn) {
  cloud_.fault("POST", "v1/auth/mfa/totp/confirm", FakeCloudFault::status(503, R"({"error":"unavailable"})"));
  ASSERT_TRUE(action("security.confirm_mfa", with(binding_, {{"code", "123456"}})).ok);
  ASSERT_EQ(at("/onboarding/step"), "mfa_confirmation_pending");
  ASSERT_TRUE(action("auth.show_sign_in", nlohmann::json::object()).ok);
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_TRUE(lock()->secure.session.has_value());  // the checkpoint keeps it

  auto other = begin_auth_attempt(*state_, "flow-2", "eve@example.com");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "mfa_recovery_account_mismatch");
  auto attempt = begin_auth_attempt(*state_, "flow-1", " ADA@example.com ");
  ASSERT_TRUE(attempt) << attempt.error().message;
  EXPECT_EQ(attempt->second.email, "ada@example.com");
}

// The whole road: the sign-in replaces the session kept under the checkpoint, signs its token out
// at the cloud and resumes the re-enrolment.
TEST_F(SecurityActions, SigningInAfterAnInterruptedConfirmationResumesReenrolment) {
  cloud_.fault("POST", "v1/auth/mfa/totp/confirm", FakeCloudFault::status(503, R"({"error":"unavailable"})"));
  ASSERT_TRUE(action("security.confirm_mfa", with(binding_, {{"code", "123456"}})).ok);
  ASSERT_TRUE(action("auth.show_sign_in", nlohmann::json::object()).ok);
  ASSERT_TRUE(cloud_.session_live(kToken));

  const Reply login = action("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-1"}});
  ASSERT_TRUE(login.ok) << login.value;
  EXPECT_EQ(at("/onboarding/step"), "mfa_reenroll");
  const SecureState file = saved();
  ASSERT_TRUE(file.session.has_value());
  EXPECT_NE(file.session->token.view(), kToken);
  EXPECT_TRUE(file.mfa_reenrollment_required);
  for (int i = 0; i < 500 && cloud_.session_live(kToken); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cloud_.session_live(kToken)) << "the replaced session was not signed out";
}

// After the codes are acknowledged, the account signs in with the new authenticator.
TEST_F(SecurityActions, TheNewAuthenticatorSignsIn) {
  const std::string uri = begin_enrolment();
  ASSERT_TRUE(action("security.confirm_mfa", with(binding_, {{"code", code_from(uri)}})).ok);
  const std::string ceremony = at("/security/mfaRecoveryCeremony");
  ASSERT_TRUE(action("security.acknowledge_recovery_codes", {{"saved", true}, {"expectedCeremony", ceremony}}).ok);

  const nlohmann::json credentials = {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-1"}};
  const Reply first = action("auth.login", credentials);
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(at("/onboarding/step"), "mfa");
  nlohmann::json with_code = credentials;
  with_code["code"] = code_from(uri);
  const Reply verified = action("auth.verify_mfa", with_code);
  ASSERT_TRUE(verified.ok) << verified.value;
  EXPECT_TRUE(saved().session.has_value());
  EXPECT_NE(at("/onboarding/step"), "mfa");
}

TEST_F(SecurityActions, ASessionWithoutACheckpointStillBlocksASecondSignIn) {
  auto attempt = begin_auth_attempt(*state_, "flow-1", kEmail);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), CommandFailure("already_authenticated", "Sign out before switching accounts."));
}

// ----- acknowledging the codes -------------------------------------------------------------------

class RecoveryCodes : public SecurityActions {
 protected:
  // The showing finalise_mfa_confirmation leaves, saved.
  std::string plant_showing(std::initializer_list<std::string_view> codes) {
    auto inner = lock();
    inner->secure.checkpoint_mfa_confirmation();
    std::vector<SecretString> list;
    for (std::string_view code : codes) list.emplace_back(code);
    const std::uint64_t number = ++inner->mfa_request_counter;
    const SecretString token = inner->secure.session->token;
    auto done = finalise_mfa_confirmation(*inner, token, number, std::move(list));
    if (!done) throw std::runtime_error(done.error().message);
    return *inner->secure.mfa_recovery_ceremony;
  }
};

TEST_F(RecoveryCodes, BadAcknowledgementsChangeNothing) {
  const std::string ceremony = plant_showing({"abcd-efgh-ijkl", "mnop-qrst-uvwx"});
  const nlohmann::json before = snapshot();
  const SecureState secure_before = lock()->secure;
  struct Case {
    const char* name;
    nlohmann::json payload;
    nlohmann::json expected;
  };
  const nlohmann::json not_saved = {{"code", "recovery_codes_not_saved"},
                                    {"message", "Confirm that you saved your MFA recovery codes before continuing."}};
  const nlohmann::json saved_required = {{"code", "invalid_request"}, {"message", "The 'saved' value is required."}};
  const std::vector<Case> cases = {
      {"not saved", {{"saved", false}, {"expectedCeremony", ceremony}}, not_saved},
      {"saved as text", {{"saved", "true"}, {"expectedCeremony", ceremony}}, saved_required},
      {"saved missing", {{"expectedCeremony", ceremony}}, saved_required},
      {"an earlier ceremony", {{"saved", true}, {"expectedCeremony", new_mfa_ceremony()}}, kSignInCancelled},
      {"no ceremony named", {{"saved", true}}, kSignInCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = action("security.acknowledge_recovery_codes", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
    EXPECT_EQ(snapshot()["security"], before["security"]);
    EXPECT_EQ(snapshot()["onboarding"], before["onboarding"]);
    EXPECT_TRUE(lock()->secure == secure_before);
  }
}

TEST_F(RecoveryCodes, NotSavedFailsEvenWithoutACeremony) {
  const Reply reply = action("security.acknowledge_recovery_codes", {{"saved", false}});
  EXPECT_EQ(reply.value["code"], "recovery_codes_not_saved");
}

TEST_F(RecoveryCodes, CodesComeFromTheSnapshotWhenTheProtectedListIsEmpty) {
  const std::string ceremony = plant_showing({"abcd-efgh-ijkl"});
  lock()->secure.mfa_recovery_codes.clear();
  put("/security/mfaRecoveryCodes", nlohmann::json::array({"snap-code-0001", 7, "snap-code-0002"}));
  break_saves();
  const nlohmann::json payload = {{"saved", true}, {"expectedCeremony", ceremony}};

  const Reply failed = action("security.acknowledge_recovery_codes", payload);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["code"], "protected_state_unavailable");
  // The same showing is back, with the two texts as the codes.
  EXPECT_EQ(at("/security"), nlohmann::json({{"mfaRecoveryCodes", {"snap-code-0001", "snap-code-0002"}},
                                             {"mfaRecoveryCeremony", ceremony}}));
  EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_codes");
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
  {
    auto inner = lock();
    ASSERT_EQ(inner->secure.mfa_recovery_codes.size(), 2u);
    EXPECT_EQ(inner->secure.mfa_recovery_codes[1].view(), "snap-code-0002");
    EXPECT_EQ(inner->secure.mfa_recovery_ceremony, ceremony);
    EXPECT_EQ(inner->secure.mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryCodes);
    EXPECT_EQ(inner->secure.onboarding_step, "mfa_recovery_codes");
    inner->secure_store = AppSecureStateStore(dir_ / kSecureStateFileName, StateKeyStore(fixtures::FixedKeyStore{}));
  }

  const Reply repeated = action("security.acknowledge_recovery_codes", payload);
  ASSERT_TRUE(repeated.ok) << repeated.value;
  EXPECT_EQ(at("/security"), nullptr);
  EXPECT_TRUE(saved().mfa_recovery_codes.empty());
}

TEST_F(RecoveryCodes, NoCodesAnywhereIsUnavailable) {
  const std::string ceremony = plant_showing({"abcd-efgh-ijkl"});
  lock()->secure.mfa_recovery_codes.clear();
  put("/security/mfaRecoveryCodes", nlohmann::json::array());
  const SecureState before = lock()->secure;
  const Reply reply = action("security.acknowledge_recovery_codes", {{"saved", true}, {"expectedCeremony", ceremony}});
  EXPECT_EQ(reply.value, nlohmann::json({{"code", "recovery_codes_unavailable"},
                                         {"message", "Zuv no longer has the MFA recovery codes from this setup."}}));
  EXPECT_TRUE(lock()->secure == before);
}

// ----- switching the factor off -------------------------------------------------------------------

class FactorOn : public SecurityActions {
 protected:
  FactorOn() { cloud_.set_totp_secret("acct-1", secret_); }
  std::string code() const { return testing::totp_code_now(secret_); }
  std::vector<std::uint8_t> secret_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
};

TEST_F(FactorOn, SwitchingOffSignsOutWithTheNotice) {
  const std::string typed = code();
  const Reply reply = action("security.disable_mfa", with(binding_, {{"password", kPassword}, {"totp", typed}}));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_FALSE(cloud_.mfa_secret("acct-1").has_value());
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/notice"), "Two-step verification is off. Sign in again to continue.");
  EXPECT_FALSE(saved().session.has_value());
  EXPECT_EQ(requests_to("v1/auth/mfa/totp/disable")[0].body,
            nlohmann::json({{"password", kPassword}, {"totp", typed}}).dump());
}

TEST_F(FactorOn, SwitchingOffRefusesBadInputBeforeSending) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"no code", with(binding_, {{"password", kPassword}}),
       {{"code", "invalid_request"}, {"message", "The 'totp' value is required."}}},
      {"blank code", with(binding_, {{"password", kPassword}, {"totp", ""}}),
       {{"code", "invalid_request"}, {"message", "The 'totp' value is required."}}},
      {"malformed code", with(binding_, {{"password", kPassword}, {"totp", "12 456"}}), kBadCodeFormat},
      {"no password", with(binding_, {{"totp", "123456"}}),
       {{"code", "invalid_request"}, {"message", "The 'password' value is required."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = action("security.disable_mfa", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
  }
  EXPECT_EQ(cloud_.request_count("POST", "v1/auth/mfa/totp/disable"), 0u);
  EXPECT_TRUE(lock()->secure.session.has_value());
}

TEST_F(FactorOn, SwitchingOffAfterASignOutChangesNothingLocal) {
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/mfa/totp/disable");
  const std::uint64_t counter = lock()->mfa_request_counter;
  const auto pending = send("security.disable_mfa", with(binding_, {{"password", kPassword}, {"totp", code()}}));
  await_requests("v1/auth/mfa/totp/disable", 1);
  // Switching off takes no request number.
  EXPECT_EQ(lock()->mfa_request_counter, counter);
  ASSERT_TRUE(action("auth.sign_out", binding_).ok);
  const nlohmann::json signed_out = snapshot();
  const SecureState secure_signed_out = lock()->secure;
  gate->open();
  const Reply reply = await(pending);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kSignInCancelled);
  EXPECT_EQ(snapshot()["onboarding"], signed_out["onboarding"]);
  EXPECT_TRUE(lock()->secure == secure_signed_out);
}

TEST_F(FactorOn, AWrongCodeIsTheCloudsRefusal) {
  const Reply reply =
      action("security.disable_mfa", with(binding_, {{"password", kPassword}, {"totp", wrong_code_for(secret_)}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kCloudRejectedCode);
  EXPECT_TRUE(lock()->secure.session.has_value());
  EXPECT_TRUE(cloud_.mfa_secret("acct-1").has_value());
}

// ----- changing the password ------------------------------------------------------------------------

TEST_F(SecurityActions, PasswordChangeSignsOutAtWelcome) {
  const Reply reply = action("security.change_password",
                             with(binding_, {{"currentPassword", kPassword}, {"newPassword", kNewPassword}}));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(requests_to("v1/auth/password/change")[0].body,
            nlohmann::json({{"current_password", kPassword}, {"new_password", kNewPassword}}).dump());
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
  EXPECT_EQ(at("/account/authenticated"), false);
  EXPECT_EQ(at("/onboarding/step"), "welcome");
  EXPECT_EQ(at("/onboarding/notice"), "Password changed. Sign in with your new password.");
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_FALSE(saved().session.has_value());
}

TEST_F(SecurityActions, PasswordChangeSendsValuesAsGiven) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    nlohmann::json body;
  };
  const std::vector<Case> cases = {
      {"blank code left out",
       {{"currentPassword", kPassword}, {"newPassword", kNewPassword}, {"totp", " \t "}},
       {{"current_password", kPassword}, {"new_password", kNewPassword}}},
      {"a one-blank password unchanged",
       {{"currentPassword", kPassword}, {"newPassword", " "}},
       {{"current_password", kPassword}, {"new_password", " "}}},
      {"a code passed on",
       {{"currentPassword", kPassword}, {"newPassword", kNewPassword}, {"totp", "654321"}},
       {{"current_password", kPassword}, {"new_password", kNewPassword}, {"totp", "654321"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.clear_requests();
    // Refused at the fake, so the session stays for the next row.
    cloud_.fault("POST", "v1/auth/password/change", FakeCloudFault::status(400, R"({"error":"invalid_credentials"})"));
    const Reply reply = action("security.change_password", with(binding_, c.extra));
    EXPECT_FALSE(reply.ok);
    const auto sent = requests_to("v1/auth/password/change");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body.dump());
  }
}

TEST_F(SecurityActions, PasswordChangeRefusalsChangeNothingLocal) {
  const nlohmann::json before = snapshot();
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"missing current", with(binding_, {{"newPassword", kNewPassword}}), "invalid_request"},
      {"empty current", with(binding_, {{"currentPassword", ""}, {"newPassword", kNewPassword}}), "invalid_request"},
      {"missing new", with(binding_, {{"currentPassword", kPassword}}), "invalid_request"},
      {"wrong current", with(binding_, {{"currentPassword", "Wrong-Password-9"}, {"newPassword", kNewPassword}}),
       "invalid_credentials"},
      {"weak new", with(binding_, {{"currentPassword", kPassword}, {"newPassword", "short"}}), "password_too_short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = action("security.change_password", c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value["code"], c.code);
    EXPECT_EQ(snapshot()["account"], before["account"]);
    EXPECT_EQ(snapshot()["onboarding"], before["onboarding"]);
    EXPECT_TRUE(lock()->secure.session.has_value());
  }
  EXPECT_EQ(cloud_.account(kEmail)->password, kPassword);
}

TEST_F(SecurityActions, PasswordChangeAfterASignOutGivesAuthCancelled) {
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/password/change");
  const auto pending = send("security.change_password",
                            with(binding_, {{"currentPassword", kPassword}, {"newPassword", kNewPassword}}));
  await_requests("v1/auth/password/change", 1);
  ASSERT_TRUE(action("auth.sign_out", binding_).ok);
  // A new session of the account meanwhile: it must be left alone too.
  (void)sign_in(kEmail);
  lock()->secure.session->token = SecretString(std::string(40, 'n'));
  const SecureState secure_before = lock()->secure;
  gate->open();
  const Reply reply = await(pending);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, kSignInCancelled);
  EXPECT_TRUE(lock()->secure == secure_before);
}

TEST_F(SecurityActions, PasswordChangeStopsTheDictationFirst) {
  auto registered = lock()->dictation.begin();
  ASSERT_TRUE(registered);
  const std::shared_ptr<DictationControl> control = *registered;
  std::atomic<bool> ended_before_request{false};
  std::atomic<bool> ended{false};
  cloud_.route("POST", "v1/auth/password/change", [this, &ended, &ended_before_request](const FakeCloudRequest& r) {
    ended_before_request = ended.load();
    return cloud_.builtin_answer(r);
  });
  // Stands in for the dictation thread: it leaves its slot once cancelled.
  std::thread worker([&, control] {
    for (int i = 0; i < 1000 && !control->cancelled.load(); ++i) std::this_thread::sleep_for(5ms);
    ended = true;
    lock()->dictation.finish(control);
  });
  const Reply reply = action("security.change_password",
                             with(binding_, {{"currentPassword", kPassword}, {"newPassword", kNewPassword}}));
  worker.join();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(control->cancelled.load());
  EXPECT_TRUE(ended_before_request.load());
}

TEST_F(SecurityActions, PasswordChangeSendsNothingWhileTheDictationWillNotStop) {
  auto registered = lock()->dictation.begin();
  ASSERT_TRUE(registered);
  const std::shared_ptr<DictationControl> control = *registered;
  const Reply reply = action("security.change_password",
                             with(binding_, {{"currentPassword", kPassword}, {"newPassword", kNewPassword}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, nlohmann::json({{"code", "dictation_active"},
                                         {"message", "Stop dictation before changing the signed-in account."}}));
  EXPECT_EQ(cloud_.request_count("POST", "v1/auth/password/change"), 0u);
  EXPECT_TRUE(lock()->secure.session.has_value());
  lock()->dictation.finish(control);
}

TEST_F(FactorOn, PasswordChangeWithTheFactorOnNeedsItsCode) {
  const nlohmann::json without = with(binding_, {{"currentPassword", kPassword}, {"newPassword", kNewPassword}});
  EXPECT_EQ(action("security.change_password", without).value, kCloudRejectedCode);
  const Reply reply = action("security.change_password", with(without, {{"totp", code()}}));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
}

}  // namespace
}  // namespace zuv::app
