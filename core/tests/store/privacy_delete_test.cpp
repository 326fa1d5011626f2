#include "zuv/store/privacy_delete.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zuv/base/encoding.hpp"

namespace zuv {
namespace {

PrivacyIndexKey counting_key() {
  PrivacyIndexKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

const std::string kHex(64, 'a');

TEST(SelectorSpecTest, AcceptsEachDomainsFormsOnly) {
  struct Case {
    PrivacyDomain domain;
    std::string selector;
    int kind;  // 0: refused
  };
  const std::vector<Case> cases = {
      {PrivacyDomain::Learning, "key:" + kHex, 1},
      {PrivacyDomain::Learning, "group:" + kHex, 2},
      {PrivacyDomain::Learning, "replacement-subject:" + kHex, 3},
      {PrivacyDomain::Learning, "replacement-scope-subject:" + kHex, 4},
      {PrivacyDomain::Learning, "preference:" + kHex, 5},
      {PrivacyDomain::Learning, "replacement-value:" + kHex, 6},
      {PrivacyDomain::Learning, "all", 7},
      {PrivacyDomain::Learning, "replacements", 8},
      {PrivacyDomain::Learning, "ALL", 0},
      {PrivacyDomain::Learning, "key:" + std::string(64, 'A'), 0},
      {PrivacyDomain::Learning, "key:" + std::string(63, 'a'), 0},
      {PrivacyDomain::Learning, "key:" + std::string(65, 'a'), 0},
      {PrivacyDomain::Learning, "entry:" + kHex, 0},
      {PrivacyDomain::Vocabulary, "entry:" + kHex, 1},
      {PrivacyDomain::Vocabulary, "all", 2},
      {PrivacyDomain::Vocabulary, "replacements", 0},
      {PrivacyDomain::Graph, "graph-record:" + kHex, 1},
      {PrivacyDomain::Graph, "graph-auto-suppression:" + kHex, 2},
      {PrivacyDomain::Graph, "graph-clear-automatic:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 3},
      {PrivacyDomain::Graph, "graph-clear-automatic:" + kHex, 0},
      {PrivacyDomain::Graph, "all", 0},
      {PrivacyDomain::Snippets, "all", 2},
      {PrivacyDomain::Snippets, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", 1},
      {PrivacyDomain::Snippets, "6f9619ff-8b86-4d11-b42d-00c04fc964f", 0},
  };
  for (const Case& c : cases) {
    const auto parsed = selector_spec(c.domain, c.selector);
    if (c.kind == 0) {
      ASSERT_FALSE(parsed) << c.selector;
      EXPECT_EQ(parsed.error(), ZuvError::invalid_input("invalid privacy deletion protocol data"));
      continue;
    }
    ASSERT_TRUE(parsed) << c.selector;
    EXPECT_EQ(parsed->kind, c.kind) << c.selector;
    if (c.kind <= 6 && c.domain != PrivacyDomain::Snippets && c.selector.find(':') != std::string::npos &&
        !(c.domain == PrivacyDomain::Graph && c.kind == 3)) {
      EXPECT_EQ(std::string(parsed->body.begin(), parsed->body.end()), c.selector);
    }
  }
}

TEST(SelectorSpecTest, EverySnippetUuidFormGivesTheSameSixteenBytes) {
  const auto expected = selector_spec(PrivacyDomain::Snippets, "6f9619ff-8b86-4d11-b42d-00c04fc964ff");
  ASSERT_TRUE(expected);
  EXPECT_EQ(hex_encode(expected->body), "6f9619ff8b864d11b42d00c04fc964ff");
  for (const char* form : {"6F9619FF-8B86-4D11-B42D-00C04FC964FF", "6f9619ff8b864d11b42d00c04fc964ff",
                           "{6f9619ff-8b86-4d11-b42d-00c04fc964ff}", "urn:uuid:6f9619ff-8b86-4d11-b42d-00c04fc964ff"}) {
    const auto parsed = selector_spec(PrivacyDomain::Snippets, form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(*parsed, *expected) << form;
  }
}

TEST(SelectorTagTest, MatchesIndependentVectorsAndRefusesBadKinds) {
  // Vectors computed with Python's hmac module.
  const auto all = selector_tag(counting_key(), PrivacyDomain::Learning, 7, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(hex_encode(all->tag), "597da97abf58350fbc46f4aa17571a305c3c822b20999244b742e13b7f91c947");
  const std::string entry = "entry:" + kHex;
  const std::vector<std::uint8_t> parsed(entry.begin(), entry.end());
  const auto tag = selector_tag(counting_key(), PrivacyDomain::Vocabulary, 1, parsed);
  ASSERT_TRUE(tag);
  EXPECT_EQ(hex_encode(tag->tag), "563f57c462bba1088b260a102213df503567eae7930aac37f874ed44ee93d038");

  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Learning, 9, {}));
  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Vocabulary, 3, {}));
  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Snippets, 3, {}));
  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Graph, 4, {}));
  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Graph, 0, {}));
  EXPECT_TRUE(selector_tag(counting_key(), PrivacyDomain::Graph, 1, std::vector<std::uint8_t>(512, 1)));
  EXPECT_FALSE(selector_tag(counting_key(), PrivacyDomain::Graph, 1, std::vector<std::uint8_t>(513, 1)));
}

TEST(LocalFenceProjectionTest, ImportedEventsAreFoundByTheirSelectorText) {
  LocalFenceProjection projection(PrivacyDomain::Vocabulary, counting_key());
  const std::string entry = "entry:" + kHex;
  const auto parsed = selector_spec(PrivacyDomain::Vocabulary, entry);
  const auto tag = selector_tag(counting_key(), PrivacyDomain::Vocabulary, parsed->kind, parsed->body);
  ASSERT_TRUE(projection.import({.domain = PrivacyDomain::Vocabulary,
                                 .event_id = "6F9619FF-8B86-4D11-B42D-00C04FC964FF",
                                 .selectors = {*tag}}));
  EXPECT_EQ(*projection.context(entry), (std::set<std::string>{"6f9619ff-8b86-4d11-b42d-00c04fc964ff"}));
  EXPECT_EQ(projection.context("all")->size(), 0u);
  EXPECT_FALSE(projection.context("key:" + kHex));
  EXPECT_EQ(projection.events().begin()->first, "1:Vj9XxGK7oQiLJgoQIhPfUDVn6ueTCqw3-HTtRO6T0Dg");

  EXPECT_FALSE(projection.import({.domain = PrivacyDomain::Graph, .event_id = "6f9619ff-8b86-4d11-b42d-00c04fc964ff",
                                  .selectors = {}}));
  EXPECT_FALSE(projection.import({.domain = PrivacyDomain::Vocabulary, .event_id = "nope", .selectors = {}}));
  EXPECT_FALSE(projection.import({.domain = PrivacyDomain::Vocabulary,
                                  .event_id = "6f9619ff-8b86-4d11-b42d-00c04fc964ff",
                                  .selectors = {SelectorTag{.kind = 3, .tag = {}}}}));

  const auto read = LocalFenceProjection::read(projection.write());
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, projection);
  EXPECT_EQ(projection.write()["domain"], "Vocabulary");
}

TEST(LocalFenceProjectionTest, ReadRefusesOtherShapes) {
  const nlohmann::json good = LocalFenceProjection(PrivacyDomain::Graph, counting_key()).write();
  std::vector<nlohmann::json> bad(6, good);
  bad[0]["domain"] = "graph";
  bad[1]["index_key"].erase(0);
  bad[2]["index_key"][0] = 256;
  bad[3]["events"] = nlohmann::json::array();
  bad[4]["events"] = {{"1:x", "id"}};
  bad[5]["extra"] = true;
  for (const auto& value : bad) EXPECT_FALSE(LocalFenceProjection::read(value)) << value;
  EXPECT_TRUE(LocalFenceProjection::read(good));
}

}  // namespace
}  // namespace zuv
