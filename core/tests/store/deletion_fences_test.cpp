#include "zuv/store/deletion_fences.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zuv {
namespace {

using FenceIds = DeletionFences::FenceIds;

TEST(DeletionSelectorTest, KnownDigests) {
  EXPECT_EQ(deletion_selector("graph-clear-automatic", {}),
            "graph-clear-automatic:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string entry = deletion_selector("entry", {"abc"});
  EXPECT_EQ(entry, "entry:ce91dc5eec0139adf091900d225971d6ad246a845bad791b5693a9d0d55dd391");
  EXPECT_EQ(entry.size(), 70u);
  // Five parts, two of them empty, one non-ASCII (computed with Python's hashlib).
  EXPECT_EQ(deletion_selector("key", {"spelling", "application", "com.apple.mail", "Zo\u00eb", ""}),
            "key:ab78e759cf9b551f50533ddfc3cc21bbbb645d7cca2d6abbf3d59adbf77d88a4");
  const std::vector<std::string> parts = {"spelling", "application", "com.apple.mail", "Zo\u00eb", ""};
  EXPECT_EQ(deletion_selector("key", parts),
            deletion_selector("key", {"spelling", "application", "com.apple.mail", "Zo\u00eb", ""}));
}

TEST(DeletionSelectorTest, LengthPrefixesSeparateParts) {
  EXPECT_NE(deletion_selector("group", {"ab", "c"}), deletion_selector("group", {"a", "bc"}));
  EXPECT_EQ(deletion_selector("x", {""}), "x:af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  EXPECT_NE(deletion_selector("x", {""}), deletion_selector("x", {}));
  EXPECT_NE(deletion_selector("x", {"", ""}), deletion_selector("x", {""}));
  // The name is not hashed: it only prefixes the digest.
  EXPECT_EQ(deletion_selector("a", {"p"}).substr(2), deletion_selector("b", {"p"}).substr(2));
}

TEST(DeletionFencesTest, RemoveIssuesAFreshUuidEachTime) {
  DeletionFences fences;
  fences.remove("all");
  fences.remove("all");
  const FenceIds ids = fences.context({"all"});
  ASSERT_EQ(ids.size(), 2u);
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
}

TEST(DeletionFencesTest, ContextIsTheUnionOverTheGivenSelectors) {
  const DeletionFences fences(DeletionFences::Events{{"all", {"f1"}}, {"entry:1", {"f2", "f3"}}, {"entry:2", {"f4"}}});
  EXPECT_TRUE(fences.context({"entry:9"}).empty());
  EXPECT_TRUE(fences.context({}).empty());
  EXPECT_EQ(fences.context({"entry:1", "all"}), (FenceIds{"f1", "f2", "f3"}));
  EXPECT_EQ(fences.context({"all", "entry:1"}), fences.context({"entry:1", "all"}));
  const std::vector<std::string> selectors = {"entry:2", "entry:1", "entry:2"};
  EXPECT_EQ(fences.context(selectors), (FenceIds{"f2", "f3", "f4"}));
}

TEST(DeletionFencesTest, DropRule) {
  const std::vector<std::string> selectors = {"all", deletion_selector("entry", {"Zuv"})};
  DeletionFences fences;

  // A record with an empty deletion context lives until a fence lands on one of its selectors.
  const FenceIds created_before = fences.context(selectors);
  EXPECT_TRUE(created_before.empty());
  EXPECT_TRUE(fences.survives(selectors, created_before));
  fences.remove(deletion_selector("entry", {"other"}));
  EXPECT_TRUE(fences.survives(selectors, created_before)) << "a fence on another selector";
  fences.remove(selectors[1]);
  EXPECT_FALSE(fences.survives(selectors, created_before));

  // Recorded again after the fence: it remembers the fence and survives later prunes.
  const FenceIds recorded_after = fences.context(selectors);
  EXPECT_TRUE(fences.survives(selectors, recorded_after));

  // Another device's copy recorded before the fence is dropped once the fences are merged
  // there; its copy recorded after the fence lives.
  DeletionFences remote;
  EXPECT_TRUE(remote.survives(selectors, created_before));
  remote.merge(fences);
  EXPECT_FALSE(remote.survives(selectors, created_before));
  EXPECT_TRUE(remote.survives(selectors, recorded_after));

  // A later fence under "all" catches the record again.
  fences.remove("all");
  EXPECT_FALSE(fences.survives(selectors, recorded_after));
}

TEST(DeletionFencesTest, MergeIsAUnion) {
  DeletionFences a(DeletionFences::Events{{"all", {"f1"}}, {"entry:1", {"f2"}}});
  DeletionFences b(DeletionFences::Events{{"all", {"f3"}}, {"entry:2", {"f4"}}});
  DeletionFences ab = a;
  ab.merge(b);
  DeletionFences ba = b;
  ba.merge(a);
  EXPECT_EQ(ab, ba);
  EXPECT_EQ(ab.events(), (DeletionFences::Events{{"all", {"f1", "f3"}}, {"entry:1", {"f2"}}, {"entry:2", {"f4"}}}));

  DeletionFences self = ab;
  self.merge(self);
  EXPECT_EQ(self, ab);
  ab.merge(DeletionFences{});
  EXPECT_EQ(ab, ba) << "merging nothing removes nothing";
}

json::Read<DeletionFences> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_deletion_fences(*value);
}

std::string write_text(const DeletionFences& fences) {
  std::string out;
  json::Writer<std::string> writer(out);
  write_deletion_fences(writer, fences);
  return out;
}

TEST(DeletionFencesTest, JsonForm) {
  EXPECT_EQ(write_text(DeletionFences{}), "{\"events\":{}}");
  auto empty = read_text("{\"events\":{}}");
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(*empty, DeletionFences{});

  // Selectors and identifiers in ascending byte order, whatever order they were read in.
  const auto read = read_text("{\"other\":1,\"events\":{\"\u00e9\":[\"b\"],\"a\":[\"z\",\"y\",\"z\"],\"Z\":[]}}");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->events().at("a"), (FenceIds{"y", "z"}));
  EXPECT_EQ(write_text(*read), "{\"events\":{\"Z\":[],\"a\":[\"y\",\"z\"],\"\u00e9\":[\"b\"]}}");

  const auto array_form = read_text("[{\"all\":[\"f\"]}]");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().text();
  EXPECT_EQ(array_form->events(), (DeletionFences::Events{{"all", {"f"}}}));

  const auto repeated = read_text("{\"events\":{\"all\":[\"f1\"],\"all\":[\"f2\"]}}");
  ASSERT_TRUE(repeated.has_value()) << repeated.error().text();
  EXPECT_EQ(repeated->events(), (DeletionFences::Events{{"all", {"f2"}}}))
      << "a repeated selector keeps its last value";

  DeletionFences issued;
  issued.remove("all");
  issued.remove(deletion_selector("entry", {"x"}));
  EXPECT_EQ(read_text(write_text(issued)).value(), issued);
}

TEST(DeletionFencesTest, JsonErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "missing field `events` at line 1 column 2"},
      {"{\"events\":{},\"events\":{}}", "duplicate field `events` at line 1 column 21"},
      {"\"events\"", "invalid type: string, expected struct DeletionFences at line 1 column 8"},
      {"null", "invalid type: null, expected struct DeletionFences at line 1 column 4"},
      {"{\"events\":[]}", "invalid type: sequence, expected a map at line 1 column 12"},
      {"{\"events\":{\"all\":\"f\"}}", "invalid type: string, expected a sequence at line 1 column 20"},
      {"{\"events\":{\"all\":[1]}}", "invalid type: integer `1`, expected a string at line 1 column 19"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto read = read_text(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), message);
  }
}

}  // namespace
}  // namespace zuv
