// Sign-out, the abandoned-session revocation and the start of sign-in attempts against the fake
// Zuv Cloud, on a headless application with a temporary protected state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "cloud_fixtures.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::with;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;

const std::string kToken(40, 't');  // the session token of fixtures::session()

class AccountSession : public fixtures::AppFixture {
 protected:
  AccountSession() {
    cloud_.seed_account("acct-1", "Ada@Example.com", "correct horse battery staple");
    cloud_.seed_session(kToken, "acct-1");
    lock()->cloud = client();
  }

  CloudClient client() { return fixtures::fake_cloud_client(cloud_); }

  CommandResult<std::optional<CommandEffect>> execute(std::string action, nlohmann::json payload) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), std::move(payload)));
  }

  std::vector<FakeCloudRequest> logouts() {
    std::vector<FakeCloudRequest> out;
    for (auto& request : cloud_.requests()) {
      if (request.method == "POST" && request.path == "v1/auth/logout") out.push_back(std::move(request));
    }
    return out;
  }

  // Waits (bounded) until the fake has seen `count` sign-outs; the detached ones arrive later.
  std::vector<FakeCloudRequest> await_logouts(std::size_t count) {
    for (int i = 0; i < 500 && logouts().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return logouts();
  }

  std::optional<StoredSession> saved_session() {
    auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    EXPECT_FALSE(reopened.error.has_value()) << *reopened.error;
    return reopened.state.session;
  }

  FakeCloud cloud_;
};

// ----- "auth.sign_out" -----------------------------------------------------------------------

TEST_F(AccountSession, SignOutSavesFirstThenRevokesBeforeAnswering) {
  const nlohmann::json binding = sign_in();
  // What the file held when the cloud was told.
  std::optional<bool> saved_signed_out;
  cloud_.route("POST", "v1/auth/logout", [&](const FakeCloudRequest&) {
    auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    saved_signed_out = !reopened.error && !reopened.state.session.has_value();
    return FakeCloudResponse::data("{}");
  });

  ASSERT_TRUE(execute("auth.sign_out", binding));
  // Awaited, not detached: the request is in the log when the command answers.
  const auto sent = logouts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(saved_signed_out, true);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_EQ(at("/account/authenticated"), false);
  EXPECT_EQ(at("/onboarding/step"), "welcome");
}

TEST_F(AccountSession, SignOutRevokesTheSessionAtTheCloud) {
  ASSERT_TRUE(execute("auth.sign_out", sign_in()));
  EXPECT_FALSE(cloud_.session_live(kToken));
  EXPECT_FALSE(saved_session().has_value());
}

TEST_F(AccountSession, SignOutForAnotherSessionChangesNothing) {
  const nlohmann::json binding = sign_in();
  std::vector<nlohmann::json> stale = {
      with(binding, {{"expectedSession", new_session_generation()}}),
      with(binding, {{"expectedEmail", "ada@example.com"}}),
      nlohmann::json::object(),
  };
  const nlohmann::json before = snapshot();
  for (const auto& payload : stale) {
    auto result = execute("auth.sign_out", payload);
    ASSERT_FALSE(result) << payload;
    EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(lock()->secure.session_generation, binding["expectedSession"].get<std::string>());
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(cloud_.session_live(kToken));
}

TEST_F(AccountSession, SignOutWithoutACloudSucceedsWithoutARequest) {
  lock()->cloud.reset();
  ASSERT_TRUE(execute("auth.sign_out", sign_in()));
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_FALSE(saved_session().has_value());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AccountSession, AFailedSaveIsTheAnswerAndNothingIsSent) {
  const nlohmann::json binding = sign_in();
  auto control = lock()->dictation.begin();
  ASSERT_TRUE(control);
  break_saves();
  auto result = execute("auth.sign_out", binding);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_TRUE((*control)->cancelled.load());
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(cloud_.session_live(kToken));
}

TEST_F(AccountSession, AFailedLogoutStillSignsOut) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"connection closed", [&] { cloud_.fault("POST", "v1/auth/logout", FakeCloudFault::close_before_head()); }},
      {"refused with 401",
       [&] {
         cloud_.clear_fault("POST", "v1/auth/logout");
         ASSERT_TRUE(client().logout(SecretString(kToken)));  // the cloud no longer knows the token
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json binding = sign_in();
    c.arrange();
    cloud_.clear_requests();
    ASSERT_TRUE(execute("auth.sign_out", binding));
    EXPECT_EQ(logouts().size(), 1u);
    EXPECT_FALSE(lock()->secure.session.has_value());
    EXPECT_FALSE(saved_session().has_value());
  }
}

TEST_F(AccountSession, SignOutCancelsTheDictationWithoutWaitingForItsThread) {
  const nlohmann::json binding = sign_in();
  auto registered = lock()->dictation.begin();
  ASSERT_TRUE(registered);
  const std::shared_ptr<DictationControl> control = *registered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  // Stands in for the dictation thread: it ends only after it was cancelled and the test let
  // it go, and it needs the state lock to end.
  std::thread worker([&, control] {
    released.wait_for(10s);
    auto guard = state_->lock();
    guard->dictation.finish(control);
    ended = true;
  });

  const auto result = execute("auth.sign_out", binding);
  const bool ended_before_answer = ended.load();
  release.set_value();
  worker.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(ended_before_answer);
  EXPECT_TRUE(control->cancelled.load());
  EXPECT_EQ(logouts().size(), 1u);
}

// ----- the background revocation -------------------------------------------------------------

TEST_F(AccountSession, AbandonedSessionIsRevokedInTheBackgroundOnlyWithClientAndToken) {
  revoke_abandoned_session(client(), std::nullopt);
  revoke_abandoned_session(std::nullopt, SecretString(kToken));
  revoke_abandoned_session(client(), SecretString(kToken));
  const auto sent = await_logouts(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(sent[0].body, "{}");
  for (int i = 0; i < 500 && cloud_.session_live(kToken); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cloud_.session_live(kToken));
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(AccountSession, ARefusedOrFailedRevocationLeavesNoTrace) {
  sign_in();
  const nlohmann::json before = snapshot();
  revoke_abandoned_session(client(), SecretString("unknown-token"));  // refused: 401
  cloud_.fault("POST", "v1/auth/logout", FakeCloudFault::close_before_head());
  revoke_abandoned_session(client(), SecretString(kToken));  // fails on the wire
  ASSERT_EQ(await_logouts(2).size(), 2u);
  std::this_thread::sleep_for(100ms);  // let both tasks finish with their answers
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(lock()->secure.session.has_value());
  EXPECT_TRUE(cloud_.session_live(kToken));
}

// ----- the start of a sign-in attempt --------------------------------------------------------

TEST_F(AccountSession, FlowIdentifierIsCheckedInBytesBeforeTheLock) {
  std::string three_byte_chars;
  for (int i = 0; i < 43; ++i) three_byte_chars += "\xE2\x82\xAC";  // €, 129 bytes
  const CommandFailure invalid("invalid_auth_flow", "Start sign-in again.");
  {
    auto ok = begin_auth_attempt(*state_, std::string(128, 'f'), "ada@example.com");
    ASSERT_TRUE(ok) << ok.error().code;
    EXPECT_EQ(ok->second.flow_id.size(), 128u);
  }
  poison();
  for (const std::string& flow : {std::string(), std::string(129, 'f'), three_byte_chars}) {
    auto result = begin_auth_attempt(*state_, flow, "ada@example.com");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), invalid) << flow.size();
  }
  auto locked = begin_auth_attempt(*state_, "flow-1", "ada@example.com");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), fixtures::kStateUnavailable);
}

TEST_F(AccountSession, TheFlowHoldsTheTrimmedAsciiLoweredEmail) {
  struct Case {
    const char* entered;
    const char* held;
  };
  for (const Case& c : {Case{"  User@EXAMPLE.test ", "user@example.test"},
                        Case{"\xC3\x89LODIE@Example.TEST", "\xC3\x89lodie@example.test"}}) {
    auto started = begin_auth_attempt(*state_, "flow-1", c.entered);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->second.email, c.held);
    EXPECT_EQ(lock()->auth_flows.active->email, c.held);
    EXPECT_TRUE(lock()->auth_flows.is_current(started->second));
    EXPECT_EQ(started->first.base_url, cloud_.base_url());
  }
}

TEST_F(AccountSession, APendingReenrolmentOnlyAdmitsItsAccount) {
  {
    auto inner = lock();
    inner->secure.mfa_reenrollment_required = true;
    inner->secure.mfa_reenrollment_email = "User@example.test";
  }
  EXPECT_TRUE(require_recovery_account(lock()->secure, "USER@example.test "));
  for (const char* other : {"other@example.test", "user@example.tes", "user@example.test.", "\xC3\xBCser@example.test"}) {
    auto result = begin_auth_attempt(*state_, "flow-1", other);
    ASSERT_FALSE(result) << other;
    EXPECT_EQ(result.error(), CommandFailure("mfa_recovery_account_mismatch",
                                             "Sign in as User@example.test to finish account recovery."));
  }
  EXPECT_FALSE(lock()->auth_flows.active.has_value());
  EXPECT_EQ(lock()->auth_flows.counter, 0u);
  EXPECT_TRUE(begin_auth_attempt(*state_, "flow-1", " user@EXAMPLE.test"));
  // Without a pending re-enrolment every address passes.
  lock()->secure.mfa_reenrollment_required = false;
  EXPECT_TRUE(require_recovery_account(lock()->secure, "other@example.test"));
}

TEST_F(AccountSession, WithoutACloudNothingStarts) {
  lock()->cloud.reset();
  lock()->reset_link_token = SecretString("link-token");
  auto result = begin_auth_attempt(*state_, "flow-1", "ada@example.com");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("cloud_unavailable", "Zuv Cloud is not configured. Please contact support."));
  EXPECT_TRUE(lock()->reset_link_token.has_value());
  EXPECT_EQ(lock()->auth_flows.counter, 0u);
}

TEST_F(AccountSession, ACommittedFlowIsAbandonedAndTheAttemptStarts) {
  sign_in();
  {
    auto inner = lock();
    const AuthTicket flow = inner->auth_flows.begin("flow-0", "ada@example.com");
    inner->auth_flows.committed(flow);
    const AuthTicket reset = inner->password_reset.flows.begin("reset-0", "ada@example.com");
    inner->password_reset.verified(reset, SecretString("grant"));
    inner->reset_link_token = SecretString("link-token");
  }
  auto started = begin_auth_attempt(*state_, "flow-1", "grace@example.com");
  ASSERT_TRUE(started) << started.error().code;
  {
    auto inner = lock();
    EXPECT_FALSE(inner->secure.session.has_value());
    EXPECT_TRUE(inner->auth_flows.is_current(started->second));
    EXPECT_FALSE(inner->password_reset.flows.active.has_value());
    EXPECT_FALSE(inner->password_reset.reset_token.has_value());
    EXPECT_FALSE(inner->reset_link_token.has_value());
  }
  EXPECT_FALSE(saved_session().has_value());
  const auto sent = await_logouts(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + kToken);
}

TEST_F(AccountSession, AFinishedSignInMustSignOutFirst) {
  sign_in();
  const AuthTicket old = lock()->auth_flows.begin("flow-0", "ada@example.com");
  ASSERT_TRUE(lock()->auth_flows.finish(old));
  const std::uint64_t counter = lock()->auth_flows.counter;
  {
    auto inner = lock();
    inner->password_reset.flows.begin("reset-0", "ada@example.com");
    inner->reset_link_token = SecretString("link-token");
  }
  auto result = begin_auth_attempt(*state_, "flow-1", "grace@example.com");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("already_authenticated", "Sign out before switching accounts."));
  auto inner = lock();
  EXPECT_TRUE(inner->secure.session.has_value());
  EXPECT_FALSE(inner->auth_flows.active.has_value());
  EXPECT_EQ(inner->auth_flows.counter, counter + 1);
  EXPECT_FALSE(inner->password_reset.flows.active.has_value());
  EXPECT_EQ(inner->password_reset.reset_generation, 1u);
  EXPECT_FALSE(inner->reset_link_token.has_value());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AccountSession, AFailedSaveEndsTheAttemptWithTheResetsKept) {
  sign_in();
  {
    auto inner = lock();
    const AuthTicket flow = inner->auth_flows.begin("flow-0", "ada@example.com");
    inner->auth_flows.committed(flow);
  }
  break_saves();
  auto result = begin_auth_attempt(*state_, "flow-1", "grace@example.com");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_FALSE(lock()->auth_flows.active.has_value());
  EXPECT_EQ(await_logouts(1).size(), 1u);
}

TEST_F(AccountSession, OfTwoAttemptsAtOnceTheLaterWins) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::optional<AuthTicket> tickets[2];
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    racers[i] = std::thread([&, i] {
      start.wait();
      auto started = begin_auth_attempt(*state_, "flow-1", "ada@example.com");
      if (started) tickets[i] = started->second;
    });
  }
  go.set_value();
  for (auto& racer : racers) racer.join();
  ASSERT_TRUE(tickets[0] && tickets[1]);
  const AuthTicket& later = tickets[0]->generation > tickets[1]->generation ? *tickets[0] : *tickets[1];
  const AuthTicket& earlier = tickets[0]->generation > tickets[1]->generation ? *tickets[1] : *tickets[0];
  auto inner = lock();
  EXPECT_TRUE(require_auth_ticket(*inner, later));
  auto stale = require_auth_ticket(*inner, earlier);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), fixtures::kAuthCancelled);
}

}  // namespace
}  // namespace zuv::app
