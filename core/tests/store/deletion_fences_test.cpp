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

// ----- the privacy projection slot ------------------------------------------------------------

PrivacyIndexKey index_key(std::uint8_t fill) {
  PrivacyIndexKey key{};
  key.fill(fill);
  return key;
}

// A verified event of `domain` naming `selector` (its keyed tag under `key`).
PrivacyFenceEvent verified(PrivacyDomain domain, const PrivacyIndexKey& key, std::string id, std::string_view selector) {
  const auto parsed = selector_spec(domain, selector).value();
  return PrivacyFenceEvent{domain, std::move(id), {selector_tag(key, domain, parsed.kind, parsed.body).value()}};
}

const std::string kEntry = deletion_selector("entry", {"Zuv"});
const std::string kOtherEntry = deletion_selector("entry", {"other"});
constexpr std::string_view kEvent1 = "6f9619ff-8b86-4d11-b42d-00c04fc964ff";
constexpr std::string_view kEvent2 = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(DeletionFencesPrivacyTest, InstalledEventsCountAsFencesOfTheirSelectors) {
  DeletionFences fences(DeletionFences::Events{{"all", {"f1"}}});
  const std::vector<std::string> selectors = {"all", kEntry};
  const FenceIds remembered = fences.context(selectors);
  EXPECT_FALSE(fences.privacy().has_value());

  const std::vector<PrivacyFenceEvent> events = {
      verified(PrivacyDomain::Vocabulary, index_key(7), std::string(kEvent1), kEntry),
      verified(PrivacyDomain::Learning, index_key(7), std::string(kEvent2), "all"),  // another domain: skipped
  };
  ASSERT_TRUE(fences.install_privacy(PrivacyDomain::Vocabulary, index_key(7), events));
  ASSERT_TRUE(fences.privacy().has_value());
  EXPECT_EQ(fences.context(selectors), (FenceIds{"f1", std::string(kEvent1)}));
  EXPECT_EQ(fences.context({kOtherEntry}), FenceIds{});
  // The verified deletion reaches a record remembered before it.
  EXPECT_FALSE(fences.survives(selectors, remembered));
  EXPECT_TRUE(fences.survives(selectors, fences.context(selectors)));
  const std::vector<std::string> other = {kOtherEntry};
  EXPECT_TRUE(fences.survives(other, {}));
}

TEST(DeletionFencesPrivacyTest, InstallingIsForOneDatasetAndKeepsEarlierImports) {
  DeletionFences fences;
  const auto first = verified(PrivacyDomain::Vocabulary, index_key(7), std::string(kEvent1), kEntry);
  ASSERT_TRUE(fences.install_privacy(PrivacyDomain::Vocabulary, index_key(7), std::span(&first, 1)));
  const DeletionFences installed = fences;

  // The same dataset again imports the new events into the same projection.
  const auto second = verified(PrivacyDomain::Vocabulary, index_key(7), "0F8FAD5B-D9CB-469F-A165-70867728950E", kEntry);
  ASSERT_TRUE(fences.install_privacy(PrivacyDomain::Vocabulary, index_key(7), std::span(&second, 1)));
  EXPECT_EQ(fences.context({kEntry}), (FenceIds{std::string(kEvent2), std::string(kEvent1)}));

  // Another key or another domain is refused and changes nothing.
  const DeletionFences before = fences;
  for (const auto& [domain, key] : {std::pair{PrivacyDomain::Vocabulary, index_key(8)},
                                    std::pair{PrivacyDomain::Learning, index_key(7)}}) {
    EXPECT_EQ(fences.install_privacy(domain, key, {}).error(),
              ZuvError::state("privacy dataset key cannot be replaced"));
    EXPECT_EQ(fences, before);
  }

  // An event that fails to import ends the call; the events before it stay imported.
  DeletionFences partial;
  const std::vector<PrivacyFenceEvent> events = {
      verified(PrivacyDomain::Vocabulary, index_key(7), std::string(kEvent1), kEntry),
      PrivacyFenceEvent{PrivacyDomain::Vocabulary, "not-a-uuid", first.selectors},
      verified(PrivacyDomain::Vocabulary, index_key(7), std::string(kEvent2), kEntry),
  };
  EXPECT_EQ(partial.install_privacy(PrivacyDomain::Vocabulary, index_key(7), events).error(),
            ZuvError::invalid_input("invalid privacy deletion protocol data"));
  EXPECT_EQ(partial.context({kEntry}), FenceIds{std::string(kEvent1)});
  EXPECT_EQ(partial, installed);
}

TEST(DeletionFencesPrivacyTest, EqualityCountsTheProjectionAndMergeKeepsItsOwn) {
  const DeletionFences plain(DeletionFences::Events{{"all", {"f1"}}});
  DeletionFences with_key = plain;
  ASSERT_TRUE(with_key.install_privacy(PrivacyDomain::Vocabulary, index_key(7), {}));
  DeletionFences other_key = plain;
  ASSERT_TRUE(other_key.install_privacy(PrivacyDomain::Vocabulary, index_key(8), {}));
  DeletionFences with_event = plain;
  const auto event = verified(PrivacyDomain::Vocabulary, index_key(7), std::string(kEvent1), kEntry);
  ASSERT_TRUE(with_event.install_privacy(PrivacyDomain::Vocabulary, index_key(7), std::span(&event, 1)));
  EXPECT_NE(plain, with_key);
  EXPECT_NE(with_key, other_key);
  EXPECT_NE(with_key, with_event);
  DeletionFences same = plain;
  ASSERT_TRUE(same.install_privacy(PrivacyDomain::Vocabulary, index_key(7), {}));
  EXPECT_EQ(same, with_key);

  // Merging takes the other's fences but never its projection.
  DeletionFences merged = plain;
  merged.merge(with_event);
  EXPECT_FALSE(merged.privacy().has_value());
  EXPECT_EQ(merged, plain);
  with_key.merge(DeletionFences(DeletionFences::Events{{kEntry, {"f2"}}}));
  EXPECT_EQ(with_key.privacy()->domain(), PrivacyDomain::Vocabulary);
  EXPECT_EQ(with_key.context({kEntry}), FenceIds{"f2"});
  // The JSON form leaves the projection out.
  auto value = json::parse(R"({"events":{"all":["f1"]}})");
  EXPECT_EQ(read_deletion_fences(*value).value(), plain);
}

TEST(DeletionFencesPrivacyTest, ExportGivesOneEventPerIdentifierWithItsSelectors) {
  EXPECT_EQ(DeletionFences{}.export_events(PrivacyDomain::Vocabulary).value(), std::vector<LocalDeletionEvent>{});
  const DeletionFences fences(DeletionFences::Events{
      {"all", {std::string(kEvent2)}},
      {kEntry, {"6F9619FF-8B86-4D11-B42D-00C04FC964FF", std::string(kEvent2)}},
  });
  DeletionFences projected = fences;
  const auto event = verified(PrivacyDomain::Vocabulary, index_key(7), "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e6", kEntry);
  ASSERT_TRUE(projected.install_privacy(PrivacyDomain::Vocabulary, index_key(7), std::span(&event, 1)));
  const std::vector<LocalDeletionEvent> expected = {
      {PrivacyDomain::Vocabulary, std::string(kEvent2), {"all", kEntry}},
      {PrivacyDomain::Vocabulary, std::string(kEvent1), {kEntry}},
  };
  EXPECT_EQ(fences.export_events(PrivacyDomain::Vocabulary).value(), expected);
  EXPECT_EQ(projected.export_events(PrivacyDomain::Vocabulary).value(), expected) << "projected events stay out";

  EXPECT_EQ(DeletionFences(DeletionFences::Events{{"all", {"x"}}}).export_events(PrivacyDomain::Vocabulary).error(),
            ZuvError::state("invalid local privacy event"));
  EXPECT_EQ(fences.export_events(PrivacyDomain::Graph).error(),
            ZuvError::invalid_input("invalid privacy deletion protocol data"));
}

TEST(DeletionFencesPrivacyDeathTest, AskingForASelectorOutsideTheDomainIsAProgramFault) {
  DeletionFences fences;
  ASSERT_TRUE(fences.install_privacy(PrivacyDomain::Vocabulary, index_key(7), {}));
  EXPECT_DEATH(fences.context({"graph-clear-automatic"}), "outside its privacy domain");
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
