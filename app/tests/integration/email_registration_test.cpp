// Registration against the fake Zuv Cloud through the program's own command entry: the shell
// commands request_email_code, verify_email_code and cancel_auth_flow, and the "auth.register",
// "auth.resend_verification" and "auth.verify_email" actions of zuv_command, on an application
// built by the set-up hook with a cloud client that trusts the fake's test authority.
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
#include "headless_computer.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app {
namespace {

using fixtures::Gate;
using fixtures::read_reply;
using fixtures::Reply;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeMail;

const std::string kPassword = "Correct-Horse-9";
const nlohmann::json kAuthCancelled = {{"code", "auth_cancelled"},
                                       {"message", "This sign-in attempt was cancelled. Start again."}};
const nlohmann::json kBadCode = {
    {"code", "invalid_or_expired_code"},
    {"message", "That email code is incorrect, expired, or already used. Try again or request a new code."}};
const nlohmann::json kInvalidName = {{"code", "invalid_display_name"},
                                     {"message", "Enter a name with 1–100 characters."}};
const nlohmann::json kInvalidAccount = {{"code", "invalid_cloud_response"},
                                        {"message", "Zuv Cloud returned an invalid account."}};
const nlohmann::json kInvalidResponse = {{"code", "invalid_cloud_response"},
                                         {"message", "Zuv Cloud returned an invalid response."}};

class EmailRegistration : public fixtures::HeadlessAppTest {
 protected:
  EmailRegistration() : HeadlessAppTest("registration") { start(); }

  Reply request_code(std::string email, std::string flow, std::optional<nlohmann::json> name = std::nullopt,
                     std::string password = kPassword) {
    nlohmann::json args = {{"email", email}, {"password", password}, {"flowId", flow}};
    if (name) args["displayName"] = *name;
    return call("request_email_code", args);
  }
  static nlohmann::json verification(std::string_view challenge, std::string_view code, std::string_view flow) {
    return {{"challengeId", challenge}, {"code", code}, {"flowId", flow}};
  }
  Reply verify_code(std::string_view challenge, std::string_view code, std::string_view flow) {
    return call("verify_email_code", verification(challenge, code, flow));
  }
  std::string code_for(std::string_view email) {
    const auto mail = cloud_.last_mail(email, FakeMail::Kind::EmailCode);
    if (!mail) throw std::runtime_error("no code was mailed");
    return mail->secret;
  }

  void put_notice(nlohmann::json value) {
    auto inner = state_->lock();
    set_value(inner->snapshot, "/onboarding/notice", std::move(value));
  }
  std::optional<ActiveFlow> flow() { return state_->lock()->auth_flows.active; }
  std::size_t snapshot_events() {
    std::size_t count = 0;
    for (const auto& event : shell_->events()) count += event.event == kSnapshotEvent ? 1 : 0;
    return count;
  }
};

// ----- request_email_code / verify_email_code ----------------------------------------------------

TEST_F(EmailRegistration, ACodeFromTheMailVerifiesTheAccountAndLandsOnSignIn) {
  const nlohmann::json account_before = call("get_app_snapshot", nlohmann::json::object()).value["account"];
  const std::size_t events_before = snapshot_events();

  const Reply challenge = request_code("  Ada.Lovelace@Example.COM ", "flow-1", " Ada ");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const auto sent = requests_to("v1/auth/email-code/request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"display_name", "Ada"}, {"email", "ada.lovelace@example.com"}, {"password", kPassword}}));
  EXPECT_FALSE(sent[0].header("authorization").has_value());
  const std::string challenge_id = challenge.value["challengeId"];
  EXPECT_EQ(challenge.value["email"], "ada.lovelace@example.com");
  EXPECT_EQ(challenge.value["resendAfterSeconds"], 30);
  EXPECT_TRUE(challenge.value["expiresAt"].is_string());
  EXPECT_EQ(flow()->challenge_id, challenge_id);

  const std::string code = code_for("ada.lovelace@example.com");
  const Reply verified = verify_code(challenge_id, code, "flow-1");
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(verified.value["onboarding"]["step"], "sign_in");
  EXPECT_EQ(verified.value["onboarding"]["complete"], false);
  EXPECT_EQ(verified.value["onboarding"]["email"], "ada.lovelace@example.com");
  EXPECT_EQ(verified.value["onboarding"]["notice"], "Email verified. Sign in with your password to continue.");
  EXPECT_TRUE(verified.value.contains("snapshotSequence"));
  EXPECT_EQ(verified.value["account"], account_before);

  EXPECT_FALSE(flow().has_value());
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  const SecureState stored = saved();
  EXPECT_EQ(stored.onboarding_email, "ada.lovelace@example.com");
  EXPECT_EQ(stored.onboarding_step, "sign_in");
  EXPECT_FALSE(stored.session.has_value());
  const auto account = cloud_.account("ada.lovelace@example.com");
  ASSERT_TRUE(account.has_value());
  EXPECT_TRUE(account->email_verified);
  EXPECT_EQ(account->display_name, "Ada");

  // The commands answer; they never emit the snapshot themselves.
  EXPECT_EQ(snapshot_events(), events_before);
  // The flow is over: the same code cannot be sent again.
  EXPECT_EQ(verify_code(challenge_id, code, "flow-1").value, kAuthCancelled);
  EXPECT_EQ(requests_to("v1/auth/email-code/verify").size(), 1u);
  expect_nowhere_shown(kPassword);
  expect_nowhere_shown("\"" + code + "\"");
}

TEST_F(EmailRegistration, MalformedCodesFailBeforeTheStateIsTouched) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  // With the state lock poisoned, a code that passed the format check would fail
  // "state_unavailable": these fail first, and nothing reaches the cloud.
  try {
    auto inner = state_->lock();
    throw std::runtime_error("a holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_->is_poisoned());
  for (const std::string code : {"12345", "1234567", "12a456", "\u0661\u0662\u0663\u0664\u0665\u0666", " 123456"}) {
    EXPECT_EQ(verify_code(challenge.value["challengeId"].get<std::string>(), code, "flow-1").value, kBadCode) << code;
  }
  EXPECT_EQ(verify_code(challenge.value["challengeId"].get<std::string>(), "123456", "flow-1").value["code"],
            "state_unavailable");
  EXPECT_TRUE(requests_to("v1/auth/email-code/verify").empty());
}

TEST_F(EmailRegistration, AnotherChallengeIsRefusedAndAWrongCodeCanBeRetried) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const std::string id = challenge.value["challengeId"];
  const std::string code = code_for("ada@example.com");
  const std::string wrong = code == "000000" ? "111111" : "000000";

  EXPECT_EQ(verify_code("00000000-0000-4000-8000-000000000000", code, "flow-1").value, kAuthCancelled);
  EXPECT_EQ(verify_code(id, code, "another-flow").value, kAuthCancelled);
  EXPECT_TRUE(requests_to("v1/auth/email-code/verify").empty());
  ASSERT_TRUE(flow().has_value());
  EXPECT_EQ(flow()->challenge_id, id);
  EXPECT_FALSE(flow()->verifying);

  const nlohmann::json onboarding = at("/onboarding");
  EXPECT_EQ(verify_code(id, wrong, "flow-1").value, kBadCode);  // the cloud's own refusal
  ASSERT_TRUE(flow().has_value());
  EXPECT_FALSE(flow()->verifying);
  EXPECT_EQ(at("/onboarding"), onboarding);
  EXPECT_TRUE(verify_code(id, code, "flow-1").ok);
}

TEST_F(EmailRegistration, FiveWrongCodesLockTheChallenge) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const std::string id = challenge.value["challengeId"];
  const std::string code = code_for("ada@example.com");
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify_code(id, wrong, "flow-1").value, kBadCode) << i;
  EXPECT_EQ(verify_code(id, code, "flow-1").value,
            (nlohmann::json{{"code", "too_many_attempts"}, {"message", "Too many attempts. Wait a moment and try again."}}));
  EXPECT_FALSE(cloud_.account("ada@example.com")->email_verified);
  // A new code request starts over.
  const Reply again = request_code("ada@example.com", "flow-2");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(verify_code(again.value["challengeId"].get<std::string>(), code_for("ada@example.com"), "flow-2").ok);
}

TEST_F(EmailRegistration, ASecondVerificationWhileOneIsInFlightSendsNothing) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const std::string id = challenge.value["challengeId"];
  const std::string code = code_for("ada@example.com");
  const std::string wrong = code == "000000" ? "111111" : "000000";
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/email-code/verify");

  const auto first = send("verify_email_code", verification(id, wrong, "flow-1"));
  await_requests("v1/auth/email-code/verify", 1);
  EXPECT_TRUE(flow()->verifying);
  EXPECT_EQ(verify_code(id, code, "flow-1").value, kAuthCancelled);
  gate->open();
  EXPECT_EQ(await(first).value, kBadCode);
  EXPECT_EQ(requests_to("v1/auth/email-code/verify").size(), 1u);

  // The rejected code left the flow Challenged: the right code now goes through.
  const Reply verified = verify_code(id, code, "flow-1");
  EXPECT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(verified.value["onboarding"]["step"], "sign_in");
}

TEST_F(EmailRegistration, ANewerRequestWinsOverAnAnswerHeldBack) {
  auto gate = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  cloud_.route("POST", "v1/auth/email-code/request", [this, gate, calls](const FakeCloudRequest& request) {
    if (calls->fetch_add(1) == 0) gate->wait();  // only the first answer is held back
    return cloud_.builtin_answer(request);
  });

  const auto first = send("request_email_code", {{"email", "ada@example.com"}, {"password", kPassword}, {"flowId", "f"}});
  await_requests("v1/auth/email-code/request", 1);
  const Reply second = request_code("ada@example.com", "f");
  ASSERT_TRUE(second.ok) << second.text;
  gate->open();
  EXPECT_EQ(await(first).value, kAuthCancelled);

  ASSERT_TRUE(flow().has_value());
  EXPECT_EQ(flow()->challenge_id, second.value["challengeId"]);
  // The second request was answered first, so its code is the first mail.
  const std::string second_code = cloud_.outbox().front().secret;
  EXPECT_TRUE(verify_code(second.value["challengeId"].get<std::string>(), second_code, "f").ok);
}

TEST_F(EmailRegistration, ANameOfSpacesIsRefusedAndTheEarlierFlowStays) {
  const Reply earlier = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(earlier.ok) << earlier.text;
  const auto before = flow();
  EXPECT_EQ(request_code("grace@example.com", "flow-2", "   ").value, kInvalidName);
  EXPECT_EQ(flow()->generation, before->generation);
  EXPECT_EQ(flow()->challenge_id, before->challenge_id);
  EXPECT_EQ(requests_to("v1/auth/email-code/request").size(), 1u);
  EXPECT_TRUE(verify_code(earlier.value["challengeId"].get<std::string>(), code_for("ada@example.com"), "flow-1").ok);
}

TEST_F(EmailRegistration, CloudRefusalsOfARequestKeepTheFlowStarted) {
  struct Case {
    std::string password;
    std::function<void(FakeCloud&)> prepare;
    nlohmann::json failure;
  };
  const std::vector<Case> cases = {
      {"Short-9", {}, {{"code", "password_too_short"}, {"message", "Use at least 10 characters."}}},
      {std::string(1025, 'A') + "-9", {}, {{"code", "password_too_long"}, {"message", "That password is too long."}}},
      {"lowercase-only-9", {}, {{"code", "password_missing_uppercase"}, {"message", "Add at least one uppercase letter."}}},
      {"NoSymbolsHere9", {}, {{"code", "password_missing_special"}, {"message", "Add at least one special character, like ! or &."}}},
      {"No-Digits-Here", {}, {{"code", "password_missing_number"}, {"message", "Add at least one number."}}},
      {kPassword, [](FakeCloud& c) { c.set_email_delivery_failed(true); },
       {{"code", "email_delivery_failed"}, {"message", "Zuv could not send the email. Please try again in a moment."}}},
      {kPassword, [](FakeCloud& c) { c.set_rate_limited(true); },
       {{"code", "rate_limited"}, {"message", "Too many attempts. Wait a moment and try again."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.dump());
    cloud_.set_email_delivery_failed(false);
    cloud_.set_rate_limited(false);
    if (c.prepare) c.prepare(cloud_);
    EXPECT_EQ(request_code("ada@example.com", "flow-1", std::nullopt, c.password).value, c.failure);
    ASSERT_TRUE(flow().has_value());
    EXPECT_FALSE(flow()->challenge_id.has_value());
  }
  EXPECT_TRUE(cloud_.outbox().empty());
  expect_nowhere_shown("NoSymbolsHere9");
}

TEST_F(EmailRegistration, TheChallengeMustBeForTheFlowsAddress) {
  struct Case {
    std::string challenge_id;
    std::string email;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"", "ada@example.com", false},
      {"c-1", "grace@example.com", false},
      {"c-2", "ada@example.co", false},
      {"c-3", "ADA@Example.COM", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge_id + " " + c.email);
    cloud_.route("POST", "v1/auth/email-code/request", [c](const FakeCloudRequest&) {
      return FakeCloudResponse::data(nlohmann::json{{"challenge_id", c.challenge_id},
                                                    {"email", c.email},
                                                    {"expires_at", "2030-01-01T00:00:00Z"},
                                                    {"resend_after_seconds", 30}}
                                         .dump());
    });
    const Reply reply = request_code("ada@example.com", "flow-1");
    ASSERT_TRUE(flow().has_value());
    if (c.accepted) {
      EXPECT_TRUE(reply.ok) << reply.text;
      EXPECT_EQ(reply.value["email"], c.email);
      EXPECT_EQ(flow()->challenge_id, c.challenge_id);
    } else {
      EXPECT_EQ(reply.value, kInvalidResponse);
      EXPECT_FALSE(flow()->challenge_id.has_value());
    }
  }
}

TEST_F(EmailRegistration, TheVerifiedAccountMustBeTheFlowsAndUsable) {
  struct Case {
    std::string name;
    nlohmann::json account;
    bool accepted;
  };
  const nlohmann::json good = {{"id", "acct-9"},           {"email", "Ada@Example.com"}, {"display_name", nullptr},
                               {"email_verified", true}, {"mfa_enabled", false},        {"disabled", false}};
  auto changed = [&](const char* key, nlohmann::json value) {
    nlohmann::json account = good;
    account[key] = std::move(value);
    return account;
  };
  const std::vector<Case> cases = {
      {"not verified", changed("email_verified", false), false},
      {"disabled", changed("disabled", true), false},
      {"another address", changed("email", "grace@example.com"), false},
      {"the address in other ASCII case", good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.route("POST", "v1/auth/email-code/verify",
                 [c](const FakeCloudRequest&) { return FakeCloudResponse::data(c.account.dump()); });
    const Reply challenge = request_code("ada@example.com", "flow-1");
    ASSERT_TRUE(challenge.ok) << challenge.text;
    const Reply reply = verify_code(challenge.value["challengeId"].get<std::string>(), "123456", "flow-1");
    if (c.accepted) {
      EXPECT_TRUE(reply.ok) << reply.text;
      // Written as the cloud spelt it.
      EXPECT_EQ(reply.value["onboarding"]["email"], "Ada@Example.com");
      EXPECT_EQ(saved().onboarding_email, "Ada@Example.com");
    } else {
      EXPECT_EQ(reply.value, kInvalidAccount);
      ASSERT_TRUE(flow().has_value());
      EXPECT_FALSE(flow()->verifying);
      EXPECT_NE(at("/onboarding/step"), "sign_in");
    }
  }
}

TEST_F(EmailRegistration, AFailedSaveFailsTheVerificationButKeepsWhatWasWritten) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  state_->lock()->secure_store.reset();
  const Reply reply =
      verify_code(challenge.value["challengeId"].get<std::string>(), code_for("ada@example.com"), "flow-1");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "protected_state_unavailable");
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/email"), "ada@example.com");
  ASSERT_TRUE(flow().has_value());
  EXPECT_EQ(flow()->challenge_id, challenge.value["challengeId"]);
  EXPECT_FALSE(flow()->verifying);
}

TEST_F(EmailRegistration, ARecoveryPendingForAnotherAccountRefusesTheVerification) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  {
    auto inner = state_->lock();
    inner->secure.mfa_reenrollment_required = true;
    inner->secure.mfa_reenrollment_email = "Grace@Example.com";
  }
  const Reply reply =
      verify_code(challenge.value["challengeId"].get<std::string>(), code_for("ada@example.com"), "flow-1");
  EXPECT_EQ(reply.value, (nlohmann::json{{"code", "mfa_recovery_account_mismatch"},
                                         {"message", "Sign in as Grace@Example.com to finish account recovery."}}));
  EXPECT_TRUE(requests_to("v1/auth/email-code/verify").empty());
  ASSERT_TRUE(flow().has_value());
  EXPECT_FALSE(flow()->verifying);
}

// ----- cancel_auth_flow ----------------------------------------------------------------------------

TEST_F(EmailRegistration, CancelEndsOnlyTheNamedFlow) {
  const Reply challenge = request_code("ada@example.com", "flow-1");
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const std::uint64_t counter = state_->lock()->auth_flows.counter;
  const nlohmann::json before = snapshot();

  const Reply other = call("cancel_auth_flow", {{"flowId", "flow-2"}});
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.value, nullptr);
  EXPECT_TRUE(flow().has_value());
  EXPECT_EQ(state_->lock()->auth_flows.counter, counter);
  EXPECT_EQ(snapshot(), before);

  const Reply cancelled = call("cancel_auth_flow", {{"flowId", "flow-1"}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
  EXPECT_FALSE(flow().has_value());
  EXPECT_EQ(verify_code(challenge.value["challengeId"].get<std::string>(), code_for("ada@example.com"), "flow-1").value,
            kAuthCancelled);
  EXPECT_TRUE(requests_to("v1/auth/email-code/verify").empty());
}

TEST_F(EmailRegistration, CancellingACommittedFlowAbandonsItsSession) {
  const std::string token(40, 't');  // fixtures::session()'s
  cloud_.seed_account("acct-1", "Ada@Example.com", kPassword);
  cloud_.seed_session(token, "acct-1");
  {
    auto inner = state_->lock();
    const AuthTicket ticket = inner->auth_flows.begin("flow-1", "ada@example.com");
    ASSERT_TRUE(inner->auth_flows.committed(ticket));
    inner->secure.session = fixtures::session();
    set_value(inner->snapshot, "/account/authenticated", true);
  }
  const Reply cancelled = call("cancel_auth_flow", {{"flowId", "flow-1"}});
  EXPECT_TRUE(cancelled.ok) << cancelled.text;
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  EXPECT_EQ(at("/account/authenticated"), false);
  EXPECT_FALSE(saved().session.has_value());
  for (int i = 0; i < 500 && cloud_.session_live(token); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cloud_.session_live(token));
  ASSERT_EQ(requests_to("v1/auth/logout").size(), 1u);
  EXPECT_EQ(requests_to("v1/auth/logout")[0].header("authorization"), "Bearer " + token);
}

// ----- "auth.register", "auth.resend_verification", "auth.verify_email" ----------------------------

TEST_F(EmailRegistration, RegisterSendsTheAddressAsTypedAndWaitsForTheLink) {
  const Reply reply = action("auth.register", {{"email", "  Grace@Example.COM "}, {"password", kPassword}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto sent = requests_to("v1/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"email", "Grace@Example.COM"}, {"password", kPassword}}));
  EXPECT_EQ(at("/onboarding/step"), "verify_email");
  EXPECT_EQ(at("/onboarding/email"), "Grace@Example.COM");
  EXPECT_EQ(at("/onboarding/notice"), "Check your inbox for Zuv's verification link.");
  const SecureState stored = saved();
  EXPECT_EQ(stored.onboarding_email, "Grace@Example.COM");
  EXPECT_EQ(stored.onboarding_step, "verify_email");
  // The flow stays, under the default identifier and the lower-cased address.
  ASSERT_TRUE(flow().has_value());
  EXPECT_EQ(flow()->flow_id, "legacy-register");
  EXPECT_EQ(flow()->email, "grace@example.com");
  const auto account = cloud_.account("grace@example.com");
  ASSERT_TRUE(account.has_value());
  EXPECT_FALSE(account->email_verified);
  const auto link = cloud_.last_mail("grace@example.com", FakeMail::Kind::VerificationLink);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->secret.size(), 43u);
  expect_nowhere_shown(kPassword);
}

TEST_F(EmailRegistration, RegisterChecksTheDisplayNameBeforeAnyRequest) {
  const std::vector<nlohmann::json> refused = {3, "", "   ", std::string(101, 'n'), "Ada\t"};
  for (const auto& name : refused) {
    SCOPED_TRACE(name.dump());
    EXPECT_EQ(action("auth.register", {{"email", "ada@example.com"}, {"password", kPassword}, {"displayName", name}})
                  .value,
              kInvalidName);
  }
  EXPECT_TRUE(requests_to("v1/auth/register").empty());

  struct Accepted {
    nlohmann::json payload;
    std::optional<std::string> display_name;
    std::string flow_id;
  };
  const std::vector<Accepted> accepted = {
      {{{"displayName", nullptr}, {"flowId", 7}}, std::nullopt, "legacy-register"},
      {{{"displayName", " Ada "}, {"flowId", "flow-9"}}, "Ada", "flow-9"},
      {{{"displayName", std::string(100, 'n')}}, std::string(100, 'n'), "legacy-register"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.payload.dump());
    cloud_.clear_requests();
    nlohmann::json payload = c.payload;
    payload["email"] = "ada@example.com";
    payload["password"] = kPassword;
    const Reply reply = action("auth.register", payload);
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto sent = requests_to("v1/auth/register");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    if (c.display_name) {
      EXPECT_EQ(body["display_name"], *c.display_name);
    } else {
      EXPECT_FALSE(body.contains("display_name"));
    }
    EXPECT_EQ(flow()->flow_id, c.flow_id);
  }
}

TEST_F(EmailRegistration, ARegistrationCancelledDuringItsRequestLeavesNoTrace) {
  auto gate = std::make_shared<Gate>();
  cloud_.route("POST", "v1/auth/register", [this, gate](const FakeCloudRequest& request) {
    FakeCloudResponse answer = cloud_.builtin_answer(request);  // the account is made at once
    gate->wait();
    return answer;
  });
  const nlohmann::json onboarding = at("/onboarding");
  const auto pending = send("zuv_command", {{"request",
                                             {{"action", "auth.register"},
                                              {"payload", {{"email", "ada@example.com"},
                                                           {"password", kPassword},
                                                           {"flowId", "flow-1"}}}}}});
  await_requests("v1/auth/register", 1);
  EXPECT_TRUE(call("cancel_auth_flow", {{"flowId", "flow-1"}}).ok);
  gate->open();
  EXPECT_EQ(await(pending).value, kAuthCancelled);
  EXPECT_EQ(at("/onboarding"), onboarding);
  EXPECT_FALSE(saved().onboarding_email.has_value());
  EXPECT_TRUE(cloud_.account("ada@example.com").has_value());
}

TEST_F(EmailRegistration, RegisteringWhileSignedInSendsNothing) {
  state_->lock()->secure.session = fixtures::session();
  EXPECT_EQ(action("auth.register", {{"email", "grace@example.com"}, {"password", kPassword}}).value,
            (nlohmann::json{{"code", "already_authenticated"}, {"message", "Sign out before switching accounts."}}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(EmailRegistration, ResendShowsTheSameNoticeForEveryAddress) {
  ASSERT_TRUE(action("auth.register", {{"email", "grace@example.com"}, {"password", kPassword}}).ok);
  for (const std::string email : {" grace@example.com ", "nobody@example.com"}) {
    SCOPED_TRACE(email);
    put_notice(nullptr);
    const Reply reply = action("auth.resend_verification", {{"email", email}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(at("/onboarding/notice"), "If this email can be verified, Zuv sent a new link.");
  }
  const auto sent = requests_to("v1/auth/verification/resend");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"email", "grace@example.com"}}));
  std::size_t links = 0;
  for (const auto& mail : cloud_.outbox()) links += mail.kind == FakeMail::Kind::VerificationLink ? 1 : 0;
  EXPECT_EQ(links, 2u);  // the registration's and the resent one; none for the unknown address
}

TEST_F(EmailRegistration, AVerificationLinkTokenMovesToSignIn) {
  ASSERT_TRUE(action("auth.register", {{"email", "grace@example.com"}, {"password", kPassword}}).ok);
  const std::string token = cloud_.last_mail("grace@example.com", FakeMail::Kind::VerificationLink)->secret;

  // Sent exactly as received, spaces included: the cloud refuses it and nothing changes.
  const Reply refused = action("auth.verify_email", {{"token", " " + token + " "}});
  EXPECT_EQ(refused.value, (nlohmann::json{{"code", "invalid_or_expired_token"},
                                           {"message", "This link is invalid or has expired."}}));
  EXPECT_EQ(nlohmann::json::parse(requests_to("v1/auth/verify")[0].body)["token"], " " + token + " ");
  EXPECT_EQ(at("/onboarding/step"), "verify_email");
  EXPECT_EQ(at("/onboarding/notice"), "Check your inbox for Zuv's verification link.");

  const Reply verified = action("auth.verify_email", {{"token", token}});
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(at("/onboarding/step"), "sign_in");
  EXPECT_EQ(at("/onboarding/notice"), "Email verified. Sign in to finish setting up Zuv.");
  EXPECT_TRUE(cloud_.account("grace@example.com")->email_verified);
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  expect_nowhere_shown(token);
}

}  // namespace
}  // namespace zuv::app
