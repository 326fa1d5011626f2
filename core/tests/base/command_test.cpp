#include "zuv/base/command.hpp"

#include <gtest/gtest.h>

#include "zuv/base/encoding.hpp"

namespace zuv {
namespace {

json::Read<ZuvCommandRequest> read_request(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return ZuvCommandRequest::read(*v);
}

TEST(CommandRequest, ReadsBothForms) {
  struct Case {
    const char* text;
    const char* action;
    const char* payload;
  };
  const Case cases[] = {
      {R"({"action": "x"})", "x", "{}"},
      {R"({"action": "x", "extra": 1})", "x", "{}"},
      {R"({"payload": {"key": "analytics", "n": 1.0}, "action": "settings.set_boolean"})", "settings.set_boolean",
       R"({"key":"analytics","n":1.0})"},
      {R"(["x"])", "x", "{}"},
      {R"(["x", {}])", "x", "{}"},
      {R"(["x", {"a": [1]}])", "x", R"({"a":[1]})"},
  };
  for (const auto& c : cases) {
    auto request = read_request(c.text);
    ASSERT_TRUE(request) << c.text << ": " << request.error().text();
    EXPECT_EQ(request->action, c.action);
    EXPECT_EQ(json::dump(request->payload), c.payload);
  }
}

TEST(CommandRequest, RefusesMalformedRequests) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"payload": {}})", "missing field `action`"},
      {R"({"action": "x", "payload": null})", "invalid type: null, expected a map"},
      {R"({"action": "x", "action": "y"})", "duplicate field `action`"},
      {R"({"action": "x", "payload": {}, "payload": {}})", "duplicate field `payload`"},
      {R"({"action": 5})", "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 0, expected struct ZuvCommandRequest with 2 elements"},
      {R"(["x", {}, 1])", "invalid length 3, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["x", []])", "invalid type: sequence, expected a map"},
      {R"("x")", "invalid type: string, expected struct ZuvCommandRequest"},
      {R"(null)", "invalid type: null, expected struct ZuvCommandRequest"},
  };
  for (const auto& c : cases) {
    auto request = read_request(c.text);
    ASSERT_FALSE(request) << c.text;
    EXPECT_EQ(request.error().message, c.message) << c.text;
  }
}

TEST(CommandResponse, WritesEffectOnlyWhenPresentInMemberOrder) {
  CommandResponse plain{nlohmann::json{{"b", 1}, {"a", true}}, std::nullopt};
  EXPECT_EQ(plain.to_json_text().view(), R"({"snapshot":{"a":true,"b":1}})");

  CommandResponse download{nlohmann::json::object(),
                           CommandEffect{DownloadText{"Zuv Recovery Kit.txt", SecretString("line 1\nkey")}}};
  EXPECT_EQ(download.to_json_text().view(),
            R"({"snapshot":{},"effect":{"type":"download_text","fileName":"Zuv Recovery Kit.txt","content":"line 1\nkey"}})");
}

TEST(CommandFailure, WritesCodeThenMessage) {
  EXPECT_EQ(CommandFailure("state_unavailable", "Zuv could not read its current state.").to_json_text(),
            R"({"code":"state_unavailable","message":"Zuv could not read its current state."})");
}

TEST(DecodeUrlArray, AcceptsOnlyUnpaddedUrlSafeTextOfTheExactLength) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 250);
  const std::string good = base64url_encode(bytes);
  ASSERT_EQ(good.size(), 43u);
  EXPECT_EQ(decode_url_array<32>(good).value(), bytes);

  std::array<std::uint8_t, 33> longer{};
  const CommandFailure expected(kInvalidDeviceTransferCode, kInvalidDeviceTransferMessage);
  const std::string bad[] = {
      good + "=",                              // padded
      base64url_encode(longer),                // 44 characters, 33 bytes
      base64_encode(bytes).substr(0, 43),      // standard alphabet where it differs
      good.substr(0, 42) + "B",                // unused trailing bits set
      good.substr(0, 42),                      // too short
      "",
  };
  for (const auto& text : bad) {
    auto decoded = decode_url_array<32>(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), expected);
  }
  // The standard-alphabet case above must actually contain a character outside the URL-safe set.
  EXPECT_NE(base64_encode(bytes).substr(0, 43).find_first_of("+/"), std::string::npos);
}

}  // namespace
}  // namespace zuv
