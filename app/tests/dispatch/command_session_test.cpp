#include "zuv/app/dispatch/command_session.hpp"

#include <gtest/gtest.h>

#include <string>

#include "command_fixtures.hpp"

namespace zuv::app {
namespace {

ZuvCommandRequest request_with(nlohmann::json payload) {
  return ZuvCommandRequest{.action = "auth.login", .payload = std::move(payload)};
}

CommandFailure required(std::string_view key) {
  return CommandFailure("invalid_request", "The '" + std::string(key) + "' value is required.");
}

TEST(TakeSecret, ReturnsTheTextUntrimmedAndRemovesTheMember) {
  auto request = request_with({{"password", "  hunter2  "}, {"email", "a@b.c"}});
  auto secret = take_secret(request, "password");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->view(), "  hunter2  ");
  EXPECT_FALSE(request.payload.contains("password"));
  EXPECT_EQ(request.payload, (nlohmann::json{{"email", "a@b.c"}}));

  auto blanks = request_with({{"code", "   "}});
  ASSERT_TRUE(take_secret(blanks, "code").has_value());
}

TEST(TakeSecret, RefusesAndStillRemovesTheMember) {
  struct Case {
    const char* name;
    nlohmann::json payload;
  };
  const Case cases[] = {
      {"empty string", {{"password", ""}, {"other", 1}}},
      {"number", {{"password", 123456}, {"other", 1}}},
      {"null", {{"password", nullptr}, {"other", 1}}},
      {"object", {{"password", {{"text", "x"}}}, {"other", 1}}},
      {"absent", {{"other", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_with(c.payload);
    auto secret = take_secret(request, "password");
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error(), required("password"));
    EXPECT_EQ(request.payload, (nlohmann::json{{"other", 1}}));
  }
}

TEST(TakeSecret, KeyMatchesExactly) {
  auto request = request_with({{"Password", "x"}});
  EXPECT_FALSE(take_secret(request, "password").has_value());
  EXPECT_TRUE(request.payload.contains("Password"));
}

TEST(TakeOptionalSecret, KeepsBlanksAroundTextAndDropsEverythingElse) {
  auto padded = request_with({{"token", " \tabc \n"}});
  auto kept = take_optional_secret(padded, "token");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->view(), " \tabc \n");
  EXPECT_TRUE(padded.payload.empty());

  struct Case {
    const char* name;
    nlohmann::json payload;
  };
  const Case cases[] = {
      {"blanks only", {{"token", "  \t\n"}}},
      // U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE are Unicode white space too.
      {"unicode blanks", {{"token", "\u3000\u0085 "}}},
      {"empty", {{"token", ""}}},
      {"boolean", {{"token", true}}},
      {"absent", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_with(c.payload);
    EXPECT_FALSE(take_optional_secret(request, "token").has_value());
    EXPECT_FALSE(request.payload.contains("token"));
  }
}

class SessionChecks : public fixtures::AppFixture {};

TEST_F(SessionChecks, RequestedSessionComparesBothValuesExactly) {
  EXPECT_EQ(requested_session(*state_, fixtures::command("x", {{"expectedEmail", "Ada@Example.com"}}))
                .error(),
            fixtures::kAuthCancelled)
      << "nobody signed in is auth_cancelled, not not_authenticated";

  const nlohmann::json binding = sign_in();
  auto token = requested_session(*state_, fixtures::command("x", binding));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->view(), this->token());

  const std::vector<nlohmann::json> refused = {
      fixtures::with(binding, {{"expectedSession", new_session_generation()}}),
      fixtures::with(binding, {{"expectedEmail", "ada@example.com"}}),
      fixtures::with(binding, {{"expectedEmail", "Ada@Example.com "}}),
      fixtures::with(binding, {{"expectedSession", nullptr}}),
      {{"expectedEmail", "Ada@Example.com"}},
  };
  for (const auto& payload : refused) {
    auto result = requested_session(*state_, fixtures::command("x", payload));
    ASSERT_FALSE(result.has_value()) << payload.dump();
    EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
  }
}

TEST_F(SessionChecks, SessionTokenNeedsASession) {
  EXPECT_EQ(session_token(*state_).error(), CommandFailure("not_authenticated", "Sign in to Zuv first."));
  sign_in();
  EXPECT_EQ(session_token(*state_)->view(), token());
}

TEST_F(SessionChecks, PoisonedStateIsUnavailable) {
  sign_in();
  poison();
  EXPECT_EQ(session_token(*state_).error(), fixtures::kStateUnavailable);
  EXPECT_EQ(requested_session(*state_, fixtures::command("x")).error(), fixtures::kStateUnavailable);
}

TEST_F(SessionChecks, RequireSessionFailsOnceTheTokenChanged) {
  sign_in();
  const SecretString held(token());
  EXPECT_TRUE(require_session(*lock(), held).has_value());

  // Signed out, then the same account signed in again with a new token.
  lock()->secure.session.reset();
  EXPECT_EQ(require_session(*lock(), held).error(), fixtures::kAuthCancelled);
  sign_in();
  lock()->secure.session->token = SecretString(std::string(40, 'u'));
  EXPECT_EQ(require_session(*lock(), held).error(), fixtures::kAuthCancelled);
  // A prefix of the token is not the token.
  lock()->secure.session->token = SecretString(held.view().substr(0, 39));
  EXPECT_EQ(require_session(*lock(), held).error(), fixtures::kAuthCancelled);
}

}  // namespace
}  // namespace zuv::app
