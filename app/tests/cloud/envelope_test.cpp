#include "zuv/app/cloud/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::app {
namespace {

// A small record with a strict reader, standing in for the cloud's wire records.
struct Device {
  std::string id;

  static json::Read<Device> read(const json::Value& v) {
    static constexpr json::FieldSpec kFields[] = {{"id", true}};
    Device out;
    auto read = json::read_struct(v, json::StructSpec{"Device", kFields, false, false},
                                  [&](std::size_t, const json::Value& member) -> json::Read<void> {
                                    auto id = json::read_string(member);
                                    if (!id) return std::unexpected(id.error());
                                    out.id = std::string(*id);
                                    return {};
                                  });
    if (!read) return std::unexpected(read.error());
    return out;
  }
};

std::string nested(std::size_t levels) {
  return "{\"data\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(ApiEnvelopeTest, ARecordIsReadFromDataAloneAndAllOrNothing) {
  struct Case {
    std::string body;
    std::optional<std::string> id;  // nullopt: the read fails
  };
  const std::vector<Case> cases = {
      {R"({"data":{"id":"a"},"meta":{"x":[1,2]}})", "a"},
      {R"({"meta":1,"data":{"id":"b"}})", "b"},
      {R"([{"id":"c"}])", "c"},
      {"{\"\\u0064ata\":{\"id\":\"d\"}}", "d"},
      {"\n {\"data\":{\"id\":\"e\"}}\n  \t", "e"},
      {R"({"data":{"id":"a"}}x)", std::nullopt},
      {R"({"data":{"id":"a"},"data":{"id":"a"}})", std::nullopt},
      {R"({"data":null})", std::nullopt},
      {R"({"data":[{"id":"a"}]})", std::nullopt},
      {R"({"data":{"name":"a"}})", std::nullopt},
      {R"({"Data":{"id":"a"}})", std::nullopt},
      {R"({"data":{"id":"a"},"meta":[1,})", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
      {R"([{"id":"a"},{"id":"b"}])", std::nullopt},
      {"", std::nullopt},
      {"\"data\"", std::nullopt},
      {"7", std::nullopt},
      {"<html></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto envelope = ApiEnvelope<Device>::read(c.body);
    ASSERT_EQ(envelope.has_value(), c.id.has_value()) << c.body;
    if (envelope) {
      EXPECT_EQ(envelope->data.id, *c.id) << c.body;
    }
  }
}

TEST(ApiEnvelopeTest, AListNeedsAnArrayAndEveryElement) {
  const auto empty = ApiEnvelope<std::vector<Device>>::read(R"({"data":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  const auto two = ApiEnvelope<std::vector<Device>>::read(R"({"data":[{"id":"a"},{"id":"b"}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->data.size(), 2u);
  EXPECT_EQ(two->data[1].id, "b");
  for (const std::string body : {R"({"data":[{"id":"a"},7]})", R"({"data":null})", R"({"data":{"id":"a"}})", "{}"}) {
    EXPECT_FALSE(ApiEnvelope<std::vector<Device>>::read(body)) << body;
  }
}

TEST(ApiEnvelopeTest, AnUntypedValueTakesNullButStillNeedsData) {
  const auto null = ApiEnvelope<json::Value>::read(R"({"data":null})");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->data.is_null());
  const auto value = ApiEnvelope<json::Value>::read(R"([{"ok":true}])");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->data.is_object());
  for (const std::string body : {"{}", R"({"data":1,"data":2})", "[]", "[1,2]", R"({"meta":null})", ""}) {
    EXPECT_FALSE(ApiEnvelope<json::Value>::read(body)) << body;
  }
}

TEST(ApiEnvelopeTest, NestingStopsAt127LevelsWithTheEnvelopeCounted) {
  EXPECT_TRUE(ApiEnvelope<json::Value>::read(nested(126)));   // 127 levels
  EXPECT_FALSE(ApiEnvelope<json::Value>::read(nested(127)));  // 128: the parser would take it
}

TEST(ErrorEnvelopeTest, OnlyAStringCodeReads) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {R"({"error":"device_key_not_found","message":"Device key missing"})", "device_key_not_found"},
      {R"({"message":{"a":1},"error":"rate_limited"})", "rate_limited"},
      {R"(["device_key_not_found"])", "device_key_not_found"},
      {"{\"\\u0065rror\":\"x\"} \n", "x"},
      {R"({"error":404})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"({"error":"a","error":"a"})", std::nullopt},
      {"[]", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {"<html><body>500</body></html>", std::nullopt},
      {"", std::nullopt},
      {R"({"error":"a"} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto envelope = ErrorEnvelope::read(c.body);
    ASSERT_EQ(envelope.has_value(), c.code.has_value()) << c.body;
    if (envelope) {
      EXPECT_EQ(envelope->error, *c.code) << c.body;
    }
  }
}

}  // namespace
}  // namespace zuv::app
