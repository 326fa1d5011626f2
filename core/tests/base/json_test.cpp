#include "zuv/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <string>

namespace zuv::json {
namespace {

std::string error_text(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? std::string() : parsed.error().text();
}

TEST(JsonParse, KeepsRepeatedKeysNumberKindsAndPositions) {
  auto v = parse("{\"a\": 1, \"a\": -2,\n \"b\": [1.0, 1e2, 18446744073709551615, 18446744073709551616]}");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->is_object());
  const auto members = v->members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[0].value.kind(), Value::Kind::Unsigned);
  EXPECT_EQ(members[1].value.kind(), Value::Kind::Signed);
  EXPECT_EQ(members[1].value.as_signed(), -2);
  EXPECT_EQ(v->find("a")->as_signed(), -2);  // a plain lookup takes the later repeat
  const auto items = members[2].value.items();
  EXPECT_EQ(items[0].kind(), Value::Kind::Float);
  EXPECT_EQ(items[1].kind(), Value::Kind::Float);
  EXPECT_EQ(items[2].as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(items[3].kind(), Value::Kind::Float);  // beyond 64 bits
  // Positions: just after the value, line-relative byte columns.
  EXPECT_EQ(members[0].key_end, (Position{1, 4}));
  EXPECT_EQ(members[0].value.end(), (Position{1, 7}));
  EXPECT_EQ(members[2].key_end, (Position{2, 4}));
  EXPECT_EQ(v->end(), (Position{2, 61}));
}

TEST(JsonParse, MinusZeroIsAFloat) {
  auto v = parse("-0");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->kind(), Value::Kind::Float);
  EXPECT_TRUE(std::signbit(v->as_float()));
}

TEST(JsonParse, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{} trailing", "trailing characters at line 1 column 6"},
      {"{} \"abc\" 1", "trailing characters at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "invalid string at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1,}", "key must be a string at line 1 column 9"},
      {"[1,]", "expected value at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"// x\n{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

TEST(JsonParse, WhiteSpaceMayTrail) {
  EXPECT_TRUE(parse("{}\n"));
  EXPECT_TRUE(parse(" [] \t\r\n "));
}

TEST(JsonParse, LimitsNesting) {
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_EQ(error_text(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')));
}

TEST(JsonParse, DecodesEscapesAndRejectsInvalidUtf8) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(parse("\"\xC0\xAF\""));  // overlong
  EXPECT_FALSE(parse("\"\xED\xA0\x80\""));  // surrogate
  EXPECT_FALSE(parse(R"("\ud800")"));       // lone surrogate escape
  // Each refusal is reported just after the byte that made the string invalid.
  const std::pair<std::string, std::string> refused[] = {
      {"\"ab\xC3(\"", "invalid string at line 1 column 5"},         // a lead byte without its continuation
      {"\"\xF5\x80\"", "invalid string at line 1 column 2"},        // no lead byte at all
      {R"("\x")", "invalid string at line 1 column 3"},              // unknown escape
      {R"("\u12G4")", "invalid string at line 1 column 6"},          // not a hex digit
      {R"("\udc00")", "invalid string at line 1 column 7"},          // low surrogate first
      {R"("\ud800\u0041")", "invalid string at line 1 column 13"},   // high surrogate, then no low one
      {R"({"k\u0001ey": 1, "\u)", "EOF while parsing a string at line 1 column 20"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(error_text(text), error) << text;
  // Control characters written as escapes are fine, also in keys.
  auto escaped = parse(R"({"k\u0001ey": "\u0000"})");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->members()[0].key, std::string("k\x01" "ey"));
  EXPECT_EQ(escaped->members()[0].value.as_string(), std::string_view("\0", 1));
}

TEST(JsonParse, NumbersOutsideTheIntegerRangesBecomeFloats) {
  auto v = parse("[-9223372036854775808, -9223372036854775809, 1e400, -1e400, 1e-400]");
  ASSERT_TRUE(v) << v.error().text();
  const auto items = v->items();
  EXPECT_EQ(items[0].kind(), Value::Kind::Signed);
  EXPECT_EQ(items[0].as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(items[1].kind(), Value::Kind::Float);
  EXPECT_EQ(items[2].as_float(), HUGE_VAL);
  EXPECT_EQ(items[3].as_float(), -HUGE_VAL);
  EXPECT_EQ(items[4].as_float(), 0.0);
}

TEST(JsonErrors, DescribeValuesWithoutQuotingStrings) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"\"secret-token\"", "invalid type: string, expected u64 at line 1 column 14"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"[]", "invalid type: sequence, expected u64 at line 1 column 2"},
      {"{}", "invalid type: map, expected u64 at line 1 column 2"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto read = read_integer<std::uint64_t>(*v);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.expected);
    EXPECT_EQ(read.error().text().find("secret"), std::string::npos);
  }
}

TEST(JsonReaders, IntegerRanges) {
  auto read_u16 = [](std::string_view text) { return read_integer<std::uint16_t>(*parse(text)); };
  EXPECT_EQ(read_u16("65535").value(), 65535);
  EXPECT_EQ(read_u16("70000").error().message, "invalid value: integer `70000`, expected u16");
  auto read_i64 = [](std::string_view text) { return read_integer<std::int64_t>(*parse(text)); };
  EXPECT_EQ(read_i64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(read_i64("9223372036854775808").error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_integer<std::uint8_t>(*parse("-0")).error().message,
            "invalid type: floating point `-0.0`, expected u8");
  EXPECT_EQ(read_f64(*parse("3")).value(), 3.0);
  EXPECT_EQ(read_bool(*parse("1")).error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_string(*parse("1")).error().message, "invalid type: integer `1`, expected a string");
}

TEST(JsonReaders, ByteArraysHaveExactLength) {
  auto bytes = read_byte_array<3>(*parse("[0, 128, 255]"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes), (std::array<std::uint8_t, 3>{0, 128, 255}));
  EXPECT_EQ(read_byte_array<3>(*parse("[0, 1]")).error().message, "invalid length 2, expected an array of length 3");
  EXPECT_EQ(read_byte_array<3>(*parse("[0, 1, 2, 3]")).error().message,
            "invalid length 4, expected an array of length 3");
  EXPECT_EQ(read_byte_array<3>(*parse("[0, 1, 256]")).error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_byte_array<3>(*parse("null")).error().message, "invalid type: null, expected an array of length 3");
}

TEST(JsonValue, WipeZeroesEveryScalarInPlaceAndKeepsTheShape) {
  auto v = parse(R"({"key": [7, 255], "n": -3, "f": 1.5, "b": true, "s": "secret", "z": null})");
  ASSERT_TRUE(v);
  v->wipe();
  std::string out;
  Writer<std::string>(out).value(*v);
  EXPECT_EQ(out, R"({"key":[0,0],"n":0,"f":0.0,"b":false,"s":"","z":null})");
}

TEST(JsonReaders, Variants) {
  const std::string_view names[] = {"global", "application"};
  EXPECT_EQ(read_variant(*parse("\"application\""), names).value(), 1u);
  EXPECT_EQ(read_variant(*parse("\"Global\""), names).error().message,
            "unknown variant `Global`, expected `global` or `application`");
  const std::string_view one[] = {"only"};
  EXPECT_EQ(read_variant(*parse("\"x\""), one).error().message, "unknown variant `x`, expected `only`");
}

// A small record read through read_struct: {"name": text (required), "count": u32 (optional)}.
struct Sample {
  std::string name;
  std::optional<std::uint32_t> count;
};

constexpr FieldSpec kSampleFields[] = {{"name"}, {"count", false}};

Read<Sample> read_sample(std::string_view text, bool deny_unknown = false) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  Sample out;
  const StructSpec shape{"Sample", kSampleFields, deny_unknown};
  auto read = read_struct(*v, shape, [&](std::size_t field, const Value& value) -> Read<void> {
    if (field == 0) {
      auto name = read_string(value);
      if (!name) return std::unexpected(name.error());
      out.name = *name;
    } else if (!value.is_null()) {
      auto count = read_integer<std::uint32_t>(value);
      if (!count) return std::unexpected(count.error());
      out.count = *count;
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

TEST(JsonStruct, ReadsObjectAndArrayForms) {
  auto a = read_sample(R"({"count": 3, "other": {"deep": [1]}, "name": "x"})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->name, "x");
  EXPECT_EQ(a->count, 3u);
  auto b = read_sample(R"(["y"])");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->name, "y");
  EXPECT_FALSE(b->count);
  auto c = read_sample(R"(["y", 4])");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 4u);
}

TEST(JsonStruct, ReportsRecordErrorsWhereTheyAreFound) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"count": 1})", "missing field `name` at line 1 column 12"},
      {R"({"name": "a", "name": "a"})", "duplicate field `name` at line 1 column 20"},
      // A repeat is found in document order, before a later member's bad value is read.
      {R"({"name": "a", "name": 1, "count": "x"})", "duplicate field `name` at line 1 column 20"},
      {R"({"count": "x", "count": 1})", "invalid type: string, expected u32 at line 1 column 13"},
      {R"([])", "invalid length 0, expected struct Sample with 2 elements at line 1 column 2"},
      {R"(["a", 1, 2])", "invalid length 3, expected fewer elements in array at line 1 column 11"},
      {R"("text")", "invalid type: string, expected struct Sample at line 1 column 6"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto read = read_sample(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
}

TEST(JsonStruct, NamesASingleElementRecordInTheSingular) {
  constexpr FieldSpec kOne[] = {{"token", true}};
  const auto v = parse("[]");
  ASSERT_TRUE(v);
  auto read = read_struct(*v, StructSpec{"Token", kOne}, [](std::size_t, const Value&) -> Read<void> { return {}; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid length 0, expected struct Token with 1 element");
}

TEST(JsonStruct, RefusesUnknownMembersWhenAsked) {
  auto read = read_sample(R"({"name": "a", "nmae": 1})", /*deny_unknown=*/true);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "unknown field `nmae`, expected `name` or `count`");
}

TEST(JsonStruct, ValuesWithoutTextHaveNoPosition) {
  const Value v = Value::from_dom(nlohmann::json::object());
  Sample out;
  auto read = read_struct(v, StructSpec{"Sample", kSampleFields}, [](std::size_t, const Value&) -> Read<void> {
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "missing field `name`");
}

TEST(JsonWrite, EscapesLikeTheRestOfTheProduct) {
  std::string out;
  write_escaped(out, std::string_view("a\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\0", 15));
  EXPECT_EQ(out, "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\\u0000\"");
}

TEST(JsonWrite, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"},     {1.0, "1.0"},           {0.1, "0.1"},
      {1.5, "1.5"},       {-2.25, "-2.25"},   {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1e21, "1e21"},     {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},     {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {123456.0, "123456.0"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.value;
  EXPECT_EQ(format_float(NAN), "null");
}

TEST(JsonWrite, WriterPlacesSeparatorsAndKeepsOrder) {
  std::string out;
  Writer<std::string> w(out);
  w.begin_object().key("z").number(std::uint64_t{1}).key("a").begin_array().null().boolean(false).string("s")
      .begin_object().end_object().end_array().key("m").number(-1.0).end_object();
  EXPECT_EQ(out, R"({"z":1,"a":[null,false,"s",{}],"m":-1.0})");

  nlohmann::ordered_json ordered;
  ordered["b"] = 1;
  ordered["a"] = nullptr;
  EXPECT_EQ(dump(ordered), R"({"b":1,"a":null})");
  nlohmann::json sorted;
  sorted["b"] = {{"y", 1}, {"x", 2.0}};
  sorted["a"] = "é";
  EXPECT_EQ(dump(sorted), R"({"a":"é","b":{"x":2.0,"y":1}})");
}

TEST(JsonWrite, SecretsCanBeWrittenIntoZeroingStorage) {
  SecretString out;
  Writer<SecretString>(out).begin_object().key("token").string("s3cr3t").end_object();
  EXPECT_EQ(out.view(), R"({"token":"s3cr3t"})");
}

TEST(JsonRoundTrip, ParsedTreesWriteBackAndConvert) {
  const std::string text = R"({"b":[1,-2,1.5,"x",null,true],"a":{"k":{}}})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  std::string out;
  Writer<std::string>(out).value(*v);
  EXPECT_EQ(out, text);
  EXPECT_TRUE(strict_equal(v->to_dom(), nlohmann::json::parse(text)));
  EXPECT_EQ(dump(Value::from_dom(v->to_dom()).to_dom()), R"({"a":{"k":{}},"b":[1,-2,1.5,"x",null,true]})");
}

TEST(JsonEquality, TellsIntegersFromFloats) {
  EXPECT_TRUE(strict_equal(nlohmann::json::parse("[1, {\"a\": 2.5}]"), nlohmann::json::parse("[1, {\"a\": 2.5}]")));
  EXPECT_FALSE(strict_equal(nlohmann::json(1), nlohmann::json(1.0)));
  EXPECT_FALSE(strict_equal(nlohmann::json::parse("{\"a\": [1]}"), nlohmann::json::parse("{\"a\": [1.0]}")));
  EXPECT_FALSE(strict_equal(nlohmann::json::parse("{\"a\": 1}"), nlohmann::json::parse("{\"b\": 1}")));
  EXPECT_FALSE(strict_equal(nlohmann::json::parse("{\"a\": 1}"), nlohmann::json::parse("{\"a\": 1, \"b\": 1}")));
}

}  // namespace
}  // namespace zuv::json
