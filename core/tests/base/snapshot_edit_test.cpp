#include "zuv/base/snapshot_edit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zuv {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using std::chrono::system_clock;

TEST(ResolvePointer, FollowsRfc6901AndNamesNothingOnAnyDoubt) {
  const Json doc = Json::parse(R"({
    "a": [10, [20, 21], {"b": 1}],
    "m~n": 2, "x/y": 3, "": 4, "~1": 5, "/": 6,
    "settings": {"theme": "dark"}, "num": 7
  })");
  struct Case {
    const char* pointer;
    std::optional<Json> expected;  // nullopt: resolves to nothing
  };
  const Case cases[] = {
      {"/a/0", 10},
      {"/a/1/1", 21},  // nested arrays
      {"/a/2/b", 1},
      {"/m~0n", 2},
      {"/x~1y", 3},
      {"/", 4},       // the empty member name
      {"/~01", 5},    // "~0" decodes to "~" and is not read again as part of "~1"
      {"/~1", 6},
      {"/settings/theme", "dark"},
      {"/m~2n", std::nullopt},  // unknown escape
      {"/m~", std::nullopt},    // "~" at the end
      {"/a/01", std::nullopt},  // leading zero
      {"/a/00", std::nullopt},
      {"/a/-", std::nullopt},
      {"/a/-1", std::nullopt},
      {"/a/+1", std::nullopt},
      {"/a/1x", std::nullopt},
      {"/a/", std::nullopt},
      {"/a/3", std::nullopt},  // one past the end
      {"/a/18446744073709551616", std::nullopt},
      {"/a/0/x", std::nullopt},  // into a number
      {"/settings/theme/0", std::nullopt},
      {"/num/0", std::nullopt},
      {"/settings/missing", std::nullopt},
      {"/missing/theme", std::nullopt},
      {"a/0", std::nullopt},  // no leading "/"
      {"settings", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json* found = resolve_pointer(doc, c.pointer);
    if (c.expected) {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(*found, *c.expected) << c.pointer;
    } else {
      EXPECT_EQ(found, nullptr) << c.pointer;
    }
  }
  EXPECT_EQ(resolve_pointer(doc, ""), &doc);
}

TEST(ResolvePointer, MutableFormPointsIntoTheDocumentAndCreatesNothing) {
  Json doc = Json::parse(R"({"a": [[1, 2]], "o": {}})");
  Json* inner = resolve_pointer(doc, "/a/0/1");
  ASSERT_NE(inner, nullptr);
  *inner = "x";
  EXPECT_EQ(doc, Json::parse(R"({"a": [[1, "x"]], "o": {}})"));

  EXPECT_EQ(resolve_pointer(doc, "/o/p/q"), nullptr);
  EXPECT_EQ(resolve_pointer(doc, "/a/0/2"), nullptr);
  EXPECT_EQ(doc, Json::parse(R"({"a": [[1, "x"]], "o": {}})"));
}

TEST(SetValue, ReplacesOrAddsToAnExistingObjectAndOtherwiseChangesNothing) {
  const Json base = Json::parse(R"({
    "settings": {"theme": "dark"},
    "transcripts": [{"id": "t1"}, {"id": "t2"}],
    "empty": [],
    "name": "x"
  })");
  struct Case {
    const char* pointer;
    Json value;
    const char* expected;  // nullptr: the document is unchanged
  };
  const Case cases[] = {
      {"/settings/theme", "light",
       R"({"settings": {"theme": "light"}, "transcripts": [{"id": "t1"}, {"id": "t2"}], "empty": [], "name": "x"})"},
      {"/settings/learn", true,
       R"({"settings": {"theme": "dark", "learn": true}, "transcripts": [{"id": "t1"}, {"id": "t2"}],
           "empty": [], "name": "x"})"},
      {"/settings/a~1b", 1,
       R"({"settings": {"theme": "dark", "a/b": 1}, "transcripts": [{"id": "t1"}, {"id": "t2"}],
           "empty": [], "name": "x"})"},
      {"/startupError", "boom",
       R"({"settings": {"theme": "dark"}, "transcripts": [{"id": "t1"}, {"id": "t2"}], "empty": [], "name": "x",
           "startupError": "boom"})"},
      {"/transcripts/0", Json{{"id", "t9"}},
       R"({"settings": {"theme": "dark"}, "transcripts": [{"id": "t9"}, {"id": "t2"}], "empty": [], "name": "x"})"},
      {"/transcripts/1/id", "t8",
       R"({"settings": {"theme": "dark"}, "transcripts": [{"id": "t1"}, {"id": "t8"}], "empty": [], "name": "x"})"},
      {"/settings", 5, R"({"settings": 5, "transcripts": [{"id": "t1"}, {"id": "t2"}], "empty": [], "name": "x"})"},
      {"", Json{{"only", 1}}, R"({"only": 1})"},
      {"/transcripts/2", "t3", nullptr},  // at the end: arrays never grow
      {"/transcripts/7", "t3", nullptr},
      {"/transcripts/-", "t3", nullptr},
      {"/empty/0", "t3", nullptr},
      {"/missing/child", 1, nullptr},  // no intermediate objects
      {"/settings/a/b", 1, nullptr},
      {"/name/x", 1, nullptr},  // parent is not an object
      {"/settings/a~2b", 1, nullptr},
      {"settings/theme", "light", nullptr},  // no leading "/"
      {"theme", "light", nullptr},
  };
  for (const auto& c : cases) {
    Json doc = base;
    set_value(doc, c.pointer, c.value);
    EXPECT_EQ(doc, c.expected ? Json::parse(c.expected) : base) << c.pointer;
  }
}

TEST(PushArrayItem, AppendsToTheVocabulary) {
  Json doc = Json::parse(R"({"vocabulary": [{"id": "word-1"}]})");
  ASSERT_TRUE(push_array_item(doc, {{"id", "word-2"}}).has_value());
  EXPECT_EQ(doc, Json::parse(R"({"vocabulary": [{"id": "word-1"}, {"id": "word-2"}]})"));
}

TEST(PushArrayItem, FailsAndLeavesTheDocumentWhenTheVocabularyIsNotAList) {
  const char* docs[] = {
      R"({})",
      R"({"vocabulary": null})",
      R"({"vocabulary": {"0": {"id": "word-1"}}})",
      R"({"settings": {"vocabulary": []}})",
      R"([[]])",
  };
  for (const char* text : docs) {
    Json doc = Json::parse(text);
    const auto result = push_array_item(doc, {{"id", "word-2"}});
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), CommandFailure("state_unavailable", "Zuv could not update that list.")) << text;
    EXPECT_EQ(doc, Json::parse(text));
  }
}

TEST(RemoveArrayItem, RemovesEveryTextIdMatchByteForByteAndKeepsTheRestInOrder) {
  Json doc = Json::parse(R"({"vocabulary": [
    {"id": "a", "word": "first"},
    {"id": "b"},
    "a",
    {"id": "a", "word": "second"},
    {"word": "a"},
    {"id": 1},
    {"id": ["a"]},
    {"id": "A"},
    {"id": "a "},
    {"id": "\u00e9"},
    {"id": "a"}
  ]})");
  remove_array_item(doc, "/vocabulary", "a");
  remove_array_item(doc, "/vocabulary", "1");
  remove_array_item(doc, "/vocabulary", "e\u0301");  // canonically equal to "é", but other bytes
  EXPECT_EQ(doc, Json::parse(R"({"vocabulary": [
    {"id": "b"}, "a", {"word": "a"}, {"id": 1}, {"id": ["a"]}, {"id": "A"}, {"id": "a "}, {"id": "\u00e9"}
  ]})"));
}

TEST(RemoveArrayItem, IgnoresPathsThatAreNotLists) {
  const Json base = Json::parse(R"({"vocabulary": [{"id": "a"}], "settings": {"id": "a"}, "nested": [[{"id": "a"}]]})");
  for (const char* pointer : {"/missing", "/settings", "/vocabulary/0", "/nested", "vocabulary", ""}) {
    Json doc = base;
    remove_array_item(doc, pointer, "a");
    EXPECT_EQ(doc, base) << pointer;
  }
  Json doc = base;
  remove_array_item(doc, "/nested/0", "a");
  EXPECT_EQ(doc["nested"], Json::parse("[[]]"));
}

TEST(NextId, IsWordAndTheWholeMillisecondsSinceTheEpoch) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point at;
    const char* expected;
  };
  const Case cases[] = {
      {epoch - 1ns, "word-0"},
      {epoch - 1500ms, "word-0"},
      {epoch, "word-0"},
      {epoch + 999'999ns, "word-0"},
      {epoch + 1ms, "word-1"},
      {epoch + 1'700'000'000'123ms + 999'999ns, "word-1700000000123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_id_at(c.at), c.expected);
  }
}

TEST(NextId, ReadsTheWallClock) {
  const auto millis = [](system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  };
  const auto before = millis(system_clock::now());
  const std::string id = next_id();
  const auto after = millis(system_clock::now());
  ASSERT_EQ(id.rfind("word-", 0), 0U) << id;
  const auto value = std::stoll(id.substr(5));
  EXPECT_EQ(id, "word-" + std::to_string(value));
  EXPECT_LE(before, value);
  EXPECT_LE(value, after);
}

const Json& sample_payload() {
  static const Json payload = Json::parse(R"({
    "on": true, "off": false, "text": "hi", "empty": "", "padded": "  x  ",
    "number": 1, "nothing": null, "textTrue": "true", "object": {"text": "inner"}
  })");
  return payload;
}

CommandFailure required(const std::string& name) {
  return CommandFailure("invalid_request", "The '" + name + "' value is required.");
}

TEST(PayloadBool, AcceptsOnlyJsonBooleans) {
  EXPECT_EQ(payload_bool(sample_payload(), "on"), true);
  EXPECT_EQ(payload_bool(sample_payload(), "off"), false);
  for (const char* name : {"textTrue", "number", "nothing", "object", "missing", "On"}) {
    const auto result = payload_bool(sample_payload(), name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), required(name));
  }
}

TEST(PayloadString, ReturnsTheTextAsStoredAndBorrowsIt) {
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"text", "hi"}, Case{"empty", ""}, Case{"padded", "  x  "}, Case{"textTrue", "true"}}) {
    const auto borrowed = payload_string(sample_payload(), c.name);
    ASSERT_TRUE(borrowed.has_value()) << c.name;
    EXPECT_EQ(*borrowed, c.expected);
    EXPECT_EQ(borrowed->data(), sample_payload()[c.name].get_ref<const std::string&>().data());
    EXPECT_EQ(payload_owned_string(sample_payload(), c.name), std::string(c.expected));
  }
}

TEST(PayloadString, FailsNamingTheMemberWhenItIsNotText) {
  // "text" exists only inside "object": the helpers look at top-level members only.
  const Json nested = Json::parse(R"({"object": {"text": "inner"}})");
  for (const char* name : {"number", "nothing", "on", "object", "missing", "Text"}) {
    const auto borrowed = payload_string(sample_payload(), name);
    ASSERT_FALSE(borrowed.has_value()) << name;
    EXPECT_EQ(borrowed.error(), required(name));
    const auto owned = payload_owned_string(sample_payload(), name);
    ASSERT_FALSE(owned.has_value()) << name;
    EXPECT_EQ(owned.error(), required(name));
  }
  EXPECT_EQ(payload_string(nested, "text").error(), required("text"));
  EXPECT_EQ(payload_string(Json(nullptr), "text").error(), required("text"));
  EXPECT_EQ(payload_bool(Json::array({true}), "0").error(), required("0"));
}

TEST(Capability, IsTrueOnlyForTheJsonBooleanTrue) {
  const Json snapshot = Json::parse(R"({"capabilities": {
    "on": true, "off": false, "text": "true", "one": 1, "nothing": null, "object": {"on": true}
  }, "on": true})");
  EXPECT_TRUE(capability(snapshot, "on"));
  for (const char* name : {"off", "text", "one", "nothing", "object", "missing"}) {
    EXPECT_FALSE(capability(snapshot, name)) << name;
  }
  EXPECT_FALSE(capability(Json::parse(R"({"on": true})"), "on"));
}

}  // namespace
}  // namespace zuv
