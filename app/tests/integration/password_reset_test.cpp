// Password reset against the fake Zuv Cloud: the four reset commands through the shell's command
// entry, the "auth.request_password_reset" and "auth.reset_password" actions through the
// dispatcher, and the account links delivered by a second launch or the launch itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
#include "zuv/app/account/deep_links.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::app {
namespace {

using fixtures::Gate;
using fixtures::read_reply;
using fixtures::Reply;

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeMail;

const std::string kEmail = "ada@example.com";
const std::string kOldPassword = "Old-Password-1";
const std::string kNewPassword = "New-Password-2";
const std::string kSessionToken(40, 's');
const nlohmann::json kResetCancelled = {{"code", "auth_cancelled"},
                                        {"message", "This password reset was cancelled. Start again."}};
const nlohmann::json kSignInCancelled = {{"code", "auth_cancelled"},
                                         {"message", "This sign-in attempt was cancelled. Start again."}};
const nlohmann::json kBadCode = {
    {"code", "invalid_or_expired_code"},
    {"message", "That email code is incorrect, expired, or already used. Try again or request a new code."}};
const nlohmann::json kInvalidResponse = {{"code", "invalid_cloud_response"},
                                         {"message", "Zuv Cloud returned an invalid response."}};

class PasswordReset : public fixtures::AppFixture {
 protected:
  PasswordReset() {
    cloud_.seed_account("acct-1", kEmail, kOldPassword);
    cloud_.seed_session(kSessionToken, "acct-1");
    lock()->cloud = fixtures::fake_cloud_client(cloud_);
    register_commands(shell_);
    configure_deep_links(shell_);
  }
  ~PasswordReset() override {
    cloud_.release();
    // The client's kept-alive connection would hold the fake's shutdown up until it times out.
    if (!state_->is_poisoned()) lock()->cloud.reset();
  }

  Reply call(std::string_view command, const nlohmann::json& args) { return page_.call(command, args); }
  shell::HeadlessShell::PendingReply send(std::string_view command, const nlohmann::json& args) {
    return page_.send(command, args);
  }
  Reply await(const shell::HeadlessShell::PendingReply& pending) { return page_.await(pending); }

  Reply request(std::string email, std::string flow = "flow-1") {
    return call("request_password_reset_code", {{"email", email}, {"flowId", flow}});
  }
  static nlohmann::json verification(std::string_view challenge, std::string_view code, std::string_view flow) {
    return {{"challengeId", challenge}, {"code", code}, {"flowId", flow}};
  }
  Reply verify(std::string_view challenge, std::string_view code, std::string_view flow = "flow-1") {
    return call("verify_password_reset_code", verification(challenge, code, flow));
  }
  Reply complete(std::string_view password, std::string_view flow = "flow-1") {
    return call("complete_password_reset", {{"password", password}, {"flowId", flow}});
  }
  Reply cancel(std::string_view flow) { return call("cancel_password_reset", {{"flowId", flow}}); }

  CommandResult<std::optional<CommandEffect>> execute(std::string action, nlohmann::json payload) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), std::move(payload)));
  }

  std::string code() {
    const auto mail = cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetCode);
    if (!mail) throw std::runtime_error("no code was mailed");
    return mail->secret;
  }
  std::string wrong_code() { return code() == "000000" ? "111111" : "000000"; }

  // Requests a code and verifies it: the attempt of `flow` holds a grant. Answers the challenge id.
  std::string granted(std::string flow = "flow-1") {
    const Reply challenge = request(kEmail, flow);
    if (!challenge.ok) throw std::runtime_error(challenge.text);
    const std::string id = challenge.value["challengeId"];
    const Reply verified = verify(id, code(), flow);
    if (!verified.ok) throw std::runtime_error(verified.text);
    return id;
  }

  // A code of flow-1 sent for verification and received by the fake, whose answer waits at the gate.
  struct InFlight {
    std::string challenge_id;
    std::shared_ptr<Gate> gate;
    shell::HeadlessShell::PendingReply reply;
  };
  InFlight verification_in_flight() {
    const Reply challenge = request(kEmail);
    if (!challenge.ok) throw std::runtime_error(challenge.text);
    InFlight out{challenge.value["challengeId"], fixtures::held_route(cloud_, "POST", "v1/auth/password/code/verify"),
                 nullptr};
    out.reply = send("verify_password_reset_code", verification(out.challenge_id, code(), "flow-1"));
    await_requests("v1/auth/password/code/verify", 1);
    if (HasFatalFailure()) throw std::runtime_error("the verification never reached the fake");
    return out;
  }

  std::vector<FakeCloudRequest> requests_to(std::string_view path) { return fixtures::requests_to(cloud_, path); }
  void await_requests(std::string_view path, std::size_t count) { fixtures::await_requests(cloud_, path, count); }
  // The "token" of every reset request the fake received, in order.
  std::vector<std::string> reset_tokens() {
    std::vector<std::string> out;
    for (const auto& r : requests_to("v1/auth/password/reset")) out.push_back(nlohmann::json::parse(r.body)["token"]);
    return out;
  }

  std::optional<std::string> held_grant() {
    auto inner = lock();
    if (!inner->password_reset.reset_token) return std::nullopt;
    return std::string(inner->password_reset.reset_token->view());
  }
  std::optional<std::string> link_token() {
    auto inner = lock();
    if (!inner->reset_link_token) return std::nullopt;
    return std::string(inner->reset_link_token->view());
  }
  void hold_link_token(std::string token) { lock()->reset_link_token = SecretString(token); }
  std::optional<ActiveFlow> flow() { return lock()->password_reset.flows.active; }
  std::size_t snapshot_events() {
    std::size_t count = 0;
    for (const auto& event : shell_.events()) count += event.event == kSnapshotEvent ? 1 : 0;
    return count;
  }
  // Delivers `urls` as one second launch and runs the main thread until it was handled.
  void second_launch(std::vector<std::string> urls) {
    urls.insert(urls.begin(), "zuv-desktop");
    shell_.second_launch(urls);
    shell_.run_pending();
  }
  bool eventually(const std::function<bool()>& done) { return shell_.run_until(done, 20s); }

  FakeCloud cloud_;
  fixtures::PageReplies page_{shell_};
};

std::string token_of(std::size_t bytes, char fill = 'k') { return std::string(bytes, fill); }
std::string reset_link(const std::string& token) { return "zuv://auth/reset-password?token=" + token; }
std::string verify_link(const std::string& token) { return "zuv://auth/verify-email?token=" + token; }

// ----- the four reset commands ----------------------------------------------------------------

TEST_F(PasswordReset, EachTransitionOfTheResetAttempt) {
  const nlohmann::json before = snapshot();
  const std::size_t events = snapshot_events();

  // Idle → Challenged: the address goes out trimmed and lower-cased; the stored spelling's case
  // may differ.
  const Reply challenge = request("  ADA@Example.com ");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  EXPECT_EQ(nlohmann::json::parse(requests_to("v1/auth/password/code/request").at(0).body),
            (nlohmann::json{{"email", kEmail}}));
  const std::string id = challenge.value["challengeId"];
  EXPECT_EQ(challenge.value["email"], kEmail);
  EXPECT_EQ(challenge.value["resendAfterSeconds"], 30);
  ASSERT_TRUE(flow().has_value());
  EXPECT_EQ(flow()->email, kEmail);
  EXPECT_EQ(flow()->challenge_id, id);

  // Challenged → Verifying → Challenged: the cloud refused the code; the same challenge is sent
  // again afterwards.
  EXPECT_EQ(verify(id, wrong_code()).value, kBadCode);
  EXPECT_FALSE(flow()->verifying);
  EXPECT_FALSE(held_grant());

  // Challenged → Granted: the grant stays in the core.
  const Reply verified = verify(id, code());
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_TRUE(verified.value.is_null());
  const auto grant = held_grant();
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->size(), 43u);
  EXPECT_EQ(requests_to("v1/auth/password/code/verify").size(), 2u);

  // Granted → Completing → Granted: a refused password puts the same grant back.
  const Reply weak = complete("short");
  EXPECT_EQ(weak.value["code"], "password_too_short");
  EXPECT_EQ(held_grant(), grant);
  EXPECT_FALSE(lock()->password_reset.completing);

  // Granted → Completing → Idle: the same grant, no new code; every session of the account ends.
  const Reply done = complete(kNewPassword);
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_TRUE(done.value.is_null());
  EXPECT_EQ(reset_tokens(), (std::vector<std::string>{*grant, *grant}));
  EXPECT_EQ(requests_to("v1/auth/password/code/request").size(), 1u);
  EXPECT_FALSE(flow().has_value());
  EXPECT_FALSE(held_grant());
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
  EXPECT_FALSE(cloud_.session_live(kSessionToken));

  // No step changed the snapshot or emitted it, and the grant reached no reply.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(snapshot_events(), events);
  for (const auto& text : page_.texts()) EXPECT_EQ(text.find(*grant), std::string::npos) << text;
  // The attempt is over.
  EXPECT_EQ(complete(kNewPassword).value, kResetCancelled);
}

TEST_F(PasswordReset, TheFlowIdentifierIsCheckedBeforeAnythingChanges) {
  hold_link_token(token_of(40));
  for (const std::string& flow_id : {std::string(), std::string(129, 'f')}) {
    EXPECT_EQ(request(kEmail, flow_id).value,
              (nlohmann::json{{"code", "invalid_auth_flow"}, {"message", "Start password reset again."}}))
        << flow_id.size();
  }
  EXPECT_EQ(link_token(), token_of(40));
  EXPECT_TRUE(requests_to("v1/auth/password/code/request").empty());
  // 128 bytes pass, and a code reset wipes the waiting link token.
  EXPECT_TRUE(request(kEmail, std::string(128, 'f')).ok);
  EXPECT_FALSE(link_token());
}

TEST_F(PasswordReset, AChallengeThatFailsItsChecksIsNotStored) {
  const nlohmann::json good = {{"challenge_id", "c-1"},
                               {"email", "ADA@example.com"},
                               {"expires_at", "2030-01-01T00:00:00Z"},
                               {"resend_after_seconds", 30}};
  struct Case {
    const char* name;
    const char* key;
    nlohmann::json value;
    bool accepted;
  };
  const Case cases[] = {
      {"address differing in case only", "email", "ADA@example.com", true},
      {"another address", "email", "eve@example.com", false},
      {"empty expiry", "expires_at", "", false},
      {"challenge id of 4096 bytes", "challenge_id", std::string(4096, 'c'), true},
      {"challenge id of 4097 bytes", "challenge_id", std::string(4097, 'c'), false},
      {"empty challenge id", "challenge_id", "", false},
  };
  for (const Case& c : cases) {
    nlohmann::json answer = good;
    answer[c.key] = c.value;
    cloud_.route("POST", "v1/auth/password/code/request",
                 [answer](const FakeCloudRequest&) { return FakeCloudResponse::data(answer.dump()); });
    const Reply reply = request(kEmail);
    ASSERT_TRUE(flow().has_value()) << c.name;
    if (c.accepted) {
      EXPECT_TRUE(reply.ok) << c.name << ": " << reply.text;
      EXPECT_EQ(flow()->challenge_id, answer["challenge_id"].get<std::string>()) << c.name;
    } else {
      EXPECT_EQ(reply.value, kInvalidResponse) << c.name;
      EXPECT_FALSE(flow()->challenge_id.has_value()) << c.name;
    }
  }
  // A refusal leaves the new attempt Started.
  cloud_.route("POST", "v1/auth/password/code/request",
               [](const FakeCloudRequest&) { return FakeCloudResponse::error(429, "rate_limited"); });
  EXPECT_EQ(request(kEmail).value["code"], "rate_limited");
  ASSERT_TRUE(flow().has_value());
  EXPECT_FALSE(flow()->challenge_id.has_value());
}

TEST_F(PasswordReset, VerificationRefusedLocally) {
  const Reply challenge = request(kEmail);
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const std::string id = challenge.value["challengeId"];
  // Malformed codes get the cloud's sentence and go nowhere.
  for (const std::string bad : {"12345", "1234567", "12a456", "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16"}) {
    EXPECT_EQ(verify(id, bad).value, kBadCode) << bad;
  }
  // Another flow, another challenge: not this attempt's.
  EXPECT_EQ(verify(id, code(), "flow-2").value, kResetCancelled);
  EXPECT_EQ(verify("another-challenge", code()).value, kResetCancelled);
  EXPECT_TRUE(requests_to("v1/auth/password/code/verify").empty());
  // After a grant, a second verification sends nothing.
  ASSERT_TRUE(verify(id, code()).ok);
  EXPECT_EQ(verify(id, code()).value, kResetCancelled);
  EXPECT_EQ(requests_to("v1/auth/password/code/verify").size(), 1u);
}

TEST_F(PasswordReset, NothingIsVerifiedBeforeARequest) {
  EXPECT_EQ(verify("c-1", "123456").value, kResetCancelled);
  EXPECT_EQ(complete(kNewPassword).value, kResetCancelled);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PasswordReset, AGrantOfTheWrongLengthIsNotHeld) {
  for (const std::size_t bytes : {31u, 4097u, 32u, 4096u}) {
    const Reply challenge = request(kEmail);
    ASSERT_TRUE(challenge.ok) << challenge.text;
    const std::string grant(bytes, 'g');
    cloud_.route("POST", "v1/auth/password/code/verify", [grant](const FakeCloudRequest&) {
      return FakeCloudResponse::data(nlohmann::json{{"token", grant}}.dump());
    });
    const Reply reply = verify(challenge.value["challengeId"].get<std::string>(), "123456");
    if (bytes == 31 || bytes == 4097) {
      EXPECT_EQ(reply.value, kInvalidResponse) << bytes;
      EXPECT_FALSE(held_grant()) << bytes;
      ASSERT_TRUE(flow().has_value());
      EXPECT_TRUE(flow()->challenge_id.has_value());  // Challenged again
      EXPECT_FALSE(flow()->verifying);
    } else {
      EXPECT_TRUE(reply.ok) << bytes;
      EXPECT_EQ(held_grant(), grant) << bytes;
    }
  }
}

TEST_F(PasswordReset, AnExpiredGrantOrChallengeEndsTheAttempt) {
  struct Case {
    const char* code;
    bool expire_challenge;
  };
  for (const Case c : {Case{"invalid_or_expired_challenge", true}, Case{"invalid_or_expired_token", false}}) {
    const std::string id = granted();
    if (c.expire_challenge) {
      cloud_.expire_password_reset_challenge(id);
    } else {
      cloud_.expire_password_reset_token(*held_grant());
    }
    EXPECT_EQ(complete(kNewPassword).value["code"], c.code);
    EXPECT_FALSE(flow().has_value()) << c.code;
    EXPECT_FALSE(held_grant()) << c.code;
    // The next completion needs a new code.
    const std::size_t sent = requests_to("v1/auth/password/reset").size();
    EXPECT_EQ(complete(kNewPassword).value, kResetCancelled) << c.code;
    EXPECT_EQ(requests_to("v1/auth/password/reset").size(), sent);
  }
  EXPECT_EQ(cloud_.account(kEmail)->password, kOldPassword);
}

TEST_F(PasswordReset, ACancelDuringTheCompletionWinsOverTheCloud) {
  granted();
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/password/reset");
  const auto pending = send("complete_password_reset", {{"password", kNewPassword}, {"flowId", "flow-1"}});
  await_requests("v1/auth/password/reset", 1);
  EXPECT_TRUE(lock()->password_reset.completing);
  // A second completion while one is in flight is refused, and sends nothing.
  EXPECT_EQ(complete(kNewPassword).value, kResetCancelled);
  hold_link_token(token_of(50));
  // A cancel for another flow changes nothing; this flow's cancel ends the attempt.
  EXPECT_TRUE(cancel("flow-other").value.is_null());
  EXPECT_TRUE(lock()->password_reset.completing);
  EXPECT_TRUE(cancel("flow-1").value.is_null());
  gate->open();
  EXPECT_EQ(await(pending).value, kResetCancelled);
  // The cloud did change the password; the attempt is over all the same.
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
  EXPECT_FALSE(flow().has_value());
  EXPECT_FALSE(held_grant());
  EXPECT_FALSE(lock()->password_reset.completing);
  // Cancel leaves a link token alone.
  EXPECT_EQ(link_token(), token_of(50));
  EXPECT_EQ(requests_to("v1/auth/password/reset").size(), 1u);
}

TEST_F(PasswordReset, TwoVerificationsAtOnceSendOne) {
  const auto [id, gate, first] = verification_in_flight();
  EXPECT_EQ(verify(id, code()).value, kResetCancelled);
  gate->open();
  EXPECT_TRUE(await(first).ok);
  EXPECT_TRUE(held_grant().has_value());
  EXPECT_EQ(requests_to("v1/auth/password/code/verify").size(), 1u);
}

TEST_F(PasswordReset, ANewRequestSupersedesAVerificationInFlight) {
  const auto [id, gate, first] = verification_in_flight();
  ASSERT_TRUE(request(kEmail, "flow-2").ok);
  gate->open();
  // The grant of the stale reply is dropped, not held for the new attempt.
  EXPECT_EQ(await(first).value, kResetCancelled);
  EXPECT_FALSE(held_grant());
  EXPECT_EQ(flow()->flow_id, "flow-2");
}

TEST_F(PasswordReset, TheLinkAndTheCodePathsExcludeEachOther) {
  granted();
  // A reset link while a grant is held: the grant is wiped and the attempt ended.
  second_launch({reset_link(token_of(32))});
  EXPECT_FALSE(held_grant());
  EXPECT_FALSE(flow().has_value());
  EXPECT_EQ(link_token(), token_of(32));
  EXPECT_EQ(complete(kNewPassword).value, kResetCancelled);
  EXPECT_TRUE(requests_to("v1/auth/password/reset").empty());

  // A successful completion wipes a link token that was never used.
  granted("flow-2");
  hold_link_token(token_of(60));
  ASSERT_TRUE(complete(kNewPassword, "flow-2").ok);
  EXPECT_FALSE(link_token());
}

// ----- "auth.request_password_reset" and "auth.reset_password" -----------------------------------

TEST_F(PasswordReset, RequestingTheResetLinkMailsItAndShowsTheNotice) {
  auto result = execute("auth.request_password_reset", {{"email", "  Ada@Example.com  "}});
  ASSERT_TRUE(result) << result.error().message;
  // Trimmed, letters as typed.
  EXPECT_EQ(nlohmann::json::parse(requests_to("v1/auth/password/reset/request").at(0).body),
            (nlohmann::json{{"email", "Ada@Example.com"}}));
  EXPECT_EQ(at("/onboarding/notice"), "If an account exists for this email, Zuv sent reset instructions.");
  EXPECT_TRUE(cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetLink).has_value());

  put("/onboarding/notice", nullptr);
  const nlohmann::json before = snapshot();
  cloud_.set_email_delivery_failed(true);
  result = execute("auth.request_password_reset", {{"email", kEmail}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "email_delivery_failed");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(execute("auth.request_password_reset", nlohmann::json::object()).error(),
            CommandFailure("invalid_request", "The 'email' value is required."));
}

TEST_F(PasswordReset, TheHeldLinkTokenIsUsedAndEmptied) {
  ASSERT_TRUE(execute("auth.request_password_reset", {{"email", kEmail}}));
  const std::string mailed = cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetLink)->secret;
  second_launch({reset_link(mailed)});
  ASSERT_EQ(link_token(), mailed);

  auto result = execute("auth.reset_password", {{"password", kNewPassword}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(reset_tokens(), std::vector<std::string>{mailed});
  EXPECT_FALSE(link_token());
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/notice"), "Password changed. Sign in with your new password.");
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
  EXPECT_FALSE(cloud_.session_live(kSessionToken));

  // Nothing held any more.
  result = execute("auth.reset_password", {{"password", kNewPassword}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("reset_link_required", "Open the password-reset link from your email again."));
}

TEST_F(PasswordReset, APayloadTokenWinsAndTheHeldOneIsEmptiedAnyway) {
  ASSERT_TRUE(execute("auth.request_password_reset", {{"email", kEmail}}));
  const std::string mailed = cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetLink)->secret;
  hold_link_token(token_of(40));
  auto result = execute("auth.reset_password", {{"password", kNewPassword}, {"token", mailed}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(reset_tokens(), std::vector<std::string>{mailed});
  EXPECT_FALSE(link_token());
}

TEST_F(PasswordReset, ATokenThatIsNotANonEmptyStringIsRefused) {
  hold_link_token(token_of(40));
  for (const nlohmann::json& bad : {nlohmann::json(""), nlohmann::json(7), nlohmann::json(nullptr)}) {
    auto result = execute("auth.reset_password", {{"password", kNewPassword}, {"token", bad}});
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), CommandFailure("invalid_request", "The 'token' value is required.")) << bad;
  }
  EXPECT_EQ(execute("auth.reset_password", nlohmann::json::object()).error(),
            CommandFailure("invalid_request", "The 'password' value is required."));
  EXPECT_EQ(link_token(), token_of(40));
  EXPECT_TRUE(requests_to("v1/auth/password/reset").empty());
}

TEST_F(PasswordReset, AFailedRequestPutsTheTokenBackUnlessTheCloudCalledItInvalid) {
  ASSERT_TRUE(execute("auth.request_password_reset", {{"email", kEmail}}));
  const std::string mailed = cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetLink)->secret;
  hold_link_token(mailed);

  // No network: the token is back, and a retry without a token sends it again.
  cloud_.fault("POST", "v1/auth/password/reset", FakeCloudFault::close_before_head());
  auto result = execute("auth.reset_password", {{"password", kNewPassword}});
  ASSERT_FALSE(result);
  EXPECT_EQ(link_token(), mailed);
  cloud_.clear_fault("POST", "v1/auth/password/reset");
  // A refused password puts it back too.
  result = execute("auth.reset_password", {{"password", "weak"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "password_too_short");
  EXPECT_EQ(link_token(), mailed);

  // Expired at the cloud: nothing is held afterwards.
  cloud_.expire_password_reset_token(mailed);
  result = execute("auth.reset_password", {{"password", kNewPassword}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "invalid_or_expired_token");
  EXPECT_FALSE(link_token());
  // Every attempt sent the one mailed token (the dropped connection may be retried once).
  const auto sent = reset_tokens();
  EXPECT_GE(sent.size(), 3u);
  for (const auto& token : sent) EXPECT_EQ(token, mailed);
  EXPECT_EQ(execute("auth.reset_password", {{"password", kNewPassword}}).error().code, "reset_link_required");
}

TEST_F(PasswordReset, ASignInAttemptDuringTheResetCancelsIt) {
  ASSERT_TRUE(execute("auth.request_password_reset", {{"email", kEmail}}));
  hold_link_token(cloud_.last_mail(kEmail, FakeMail::Kind::PasswordResetLink)->secret);
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/password/reset");
  put("/onboarding/step", "new_password");
  std::future<CommandResult<std::optional<CommandEffect>>> reset =
      std::async(std::launch::async, [this] { return execute("auth.reset_password", {{"password", kNewPassword}}); });
  await_requests("v1/auth/password/reset", 1);
  ASSERT_TRUE(begin_auth_attempt(*state_, "sign-in-flow", kEmail));
  gate->open();
  const auto result = reset.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure(kSignInCancelled["code"].get<std::string>(),
                                           kSignInCancelled["message"].get<std::string>()));
  // The cloud accepted the password; the screen is left as the sign-in attempt made it.
  EXPECT_EQ(cloud_.account(kEmail)->password, kNewPassword);
  EXPECT_EQ(at("/onboarding/step"), "new_password");
  EXPECT_FALSE(link_token());
}

// ----- account links ---------------------------------------------------------------------------

TEST_F(PasswordReset, AResetLinkShowsTheNewPasswordStep) {
  granted();
  put("/onboarding/step", "welcome");
  put("/onboarding/complete", true);
  hold_link_token(token_of(70));
  const std::size_t events = snapshot_events();
  ASSERT_TRUE(shell_.hide_window("main"));
  second_launch({reset_link(token_of(32))});
  EXPECT_EQ(at("/onboarding/step"), "new_password");
  EXPECT_EQ(at("/onboarding/complete"), false);
  EXPECT_EQ(at("/onboarding/notice"), "Choose a new password for your Zuv account.");
  EXPECT_EQ(link_token(), token_of(32));  // the earlier one replaced
  EXPECT_FALSE(flow().has_value());        // the code reset ended
  EXPECT_EQ(snapshot_events(), events + 1);
  EXPECT_TRUE(shell_.is_window_visible("main"));
  EXPECT_EQ(shell_.focused_window(), "main");
  // The token reaches no event.
  for (const auto& event : shell_.events()) EXPECT_EQ(event.payload.find(token_of(32)), std::string::npos);
}

TEST_F(PasswordReset, IgnoredLinksChangeNothing) {
  hold_link_token(token_of(40));
  const nlohmann::json before = snapshot();
  const std::size_t events = snapshot_events();
  for (const std::string& url : {reset_link(token_of(31)), "zuv://AUTH/reset-password?token=" + token_of(32),
                                "zuv://auth/reset-password?Token=" + token_of(32),
                                // a valid token with an unknown path only brings the window forward
                                "zuv://auth/reset-password/?token=" + token_of(32),
                                "zuv://auth/other?token=" + token_of(32)}) {
    second_launch({url});
  }
  // One link in an event that is no URL: none of the event's links is handled.
  second_launch({reset_link(token_of(33)), "zuv://auth:99999/x"});
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(snapshot_events(), events);
  EXPECT_EQ(link_token(), token_of(40));
}

TEST_F(PasswordReset, AVerificationLinkVerifiesTheAddress) {
  ASSERT_TRUE(execute("auth.register", {{"email", "Grace@Example.com"}, {"password", kNewPassword}}));
  const std::string mailed = cloud_.last_mail("grace@example.com", FakeMail::Kind::VerificationLink)->secret;
  const std::size_t events = snapshot_events();
  second_launch({verify_link(mailed)});
  ASSERT_TRUE(eventually([&] { return snapshot_events() > events; }));
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/email"), "Grace@Example.com");
  EXPECT_EQ(at("/onboarding/notice"), "Email verified. Sign in to finish setting up Zuv.");
  EXPECT_TRUE(cloud_.account("grace@example.com")->email_verified);
  EXPECT_FALSE(lock()->secure.session.has_value());

  // Used once: a second opening shows the cloud's sentence on the verification step.
  second_launch({verify_link(mailed)});
  ASSERT_TRUE(eventually([&] { return snapshot_events() > events + 1; }));
  EXPECT_EQ(at("/onboarding/step"), "verify_email");
  EXPECT_EQ(at("/onboarding/notice"), cloud_failure(CloudError{"invalid_or_expired_token", 400}).message);
}

TEST_F(PasswordReset, AVerificationLinkWithoutACloudShowsWhy) {
  lock()->cloud.reset();
  const std::size_t events = snapshot_events();
  second_launch({verify_link(token_of(43))});
  ASSERT_TRUE(eventually([&] { return snapshot_events() > events; }));
  EXPECT_EQ(at("/onboarding/step"), "verify_email");
  EXPECT_EQ(at("/onboarding/notice"), std::string(kCloudUnavailableMessage));
}

TEST_F(PasswordReset, SignedInALinkOnlyBringsTheWindowForward) {
  sign_in();
  put("/onboarding/step", "dictate");
  put("/onboarding/complete", true);
  const nlohmann::json before = snapshot();
  const std::size_t events = snapshot_events();
  ASSERT_TRUE(shell_.hide_window("main"));
  second_launch({reset_link(token_of(32)), verify_link(token_of(43))});
  EXPECT_TRUE(shell_.is_window_visible("main"));
  EXPECT_FALSE(link_token());
  // Nothing is sent: give a stray verification time to show itself.
  std::this_thread::sleep_for(300ms);
  shell_.run_pending();
  EXPECT_TRUE(requests_to("v1/auth/verify").empty());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(snapshot_events(), events);
}

TEST_F(PasswordReset, AVerificationAnsweredAfterASignInWritesNothing) {
  ASSERT_TRUE(execute("auth.register", {{"email", "grace@example.com"}, {"password", kNewPassword}}));
  const std::string mailed = cloud_.last_mail("grace@example.com", FakeMail::Kind::VerificationLink)->secret;
  auto gate = std::make_shared<Gate>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  cloud_.route("POST", "v1/auth/verify", [this, gate, answered](const FakeCloudRequest& r) {
    gate->wait();
    auto response = cloud_.builtin_answer(r);
    answered->store(true);
    return response;
  });
  second_launch({verify_link(mailed)});
  await_requests("v1/auth/verify", 1);
  sign_in();
  put("/onboarding/step", "dictate");
  const nlohmann::json before = snapshot();
  const std::size_t events = snapshot_events();
  gate->open();
  ASSERT_TRUE(eventually([&] { return answered->load(); }));
  // The write would follow within moments of the answer.
  std::this_thread::sleep_for(300ms);
  shell_.run_pending();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(snapshot_events(), events);
}

TEST(AccountLinksAtLaunch, TheLaunchLinksAreHandledInOrder) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zuv-links-" + new_session_generation());
  shell::HeadlessShell shell(shell::build_context(),
                             shell::HeadlessOptions{dir, dir, {"zuv-desktop", reset_link(token_of(32, 'a')),
                                                               "--flag", reset_link(token_of(32, 'b'))}});
  auto state = std::make_shared<AppState>();
  {
    auto inner = state->lock();
    inner->snapshot = initial_snapshot(false, false);
    inner->secure = SecureState::create();
  }
  shell.manage(state);
  ASSERT_TRUE(shell.hide_window("main"));
  configure_deep_links(shell);
  // Each account link brings the main window forward itself.
  EXPECT_TRUE(shell.is_window_visible("main"));
  EXPECT_EQ(shell.focused_window(), "main");
  // The later link's token is the one kept.
  auto inner = state->lock();
  ASSERT_TRUE(inner->reset_link_token.has_value());
  EXPECT_EQ(inner->reset_link_token->view(), token_of(32, 'b'));
  EXPECT_EQ(inner->snapshot["onboarding"]["step"], "new_password");
}

}  // namespace
}  // namespace zuv::app
