#include "zuv/app/command_session.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zuv::app
