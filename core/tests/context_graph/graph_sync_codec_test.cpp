#include "zuv/context_graph/graph_sync_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_sync_fixtures.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/context_graph/graph_json.hpp"

namespace zuv::context_graph {
namespace {

using testing_support::graph_of_json_size;
using testing_support::kTestSyncKey;
using testing_support::opened;
using testing_support::seal;

constexpr std::size_t kShard = 1'048'560;

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

std::vector<SyncEnvelope> upload_of(const ContextGraph& graph, std::string_view device = "device-1") {
  auto upload = encrypt_context_graph_sync_bundle(graph, device, kTestSyncKey);
  EXPECT_TRUE(upload) << (upload ? "" : upload.error().message);
  return upload ? std::move(*upload) : std::vector<SyncEnvelope>{};
}

Result<ContextGraphSyncAssembly> read_back(const std::vector<SyncEnvelope>& envelopes) {
  return decrypt_context_graph_sync_bundle(envelopes, kTestSyncKey);
}

// A two-shard graph of revision `revision`; `extra` bytes of padding tell graphs apart.
ContextGraph sharded_graph(std::uint64_t revision, std::size_t extra = 0) {
  return graph_of_json_size(kShard + 1 + extra, revision);
}

// A sharded upload of arbitrary `text` under a hand-made manifest, sealed as `device-1`.
struct HandUpload {
  std::string text;
  std::uint64_t version;
  std::size_t shard_size = kShard;
  ContextGraphShardManifest manifest;

  explicit HandUpload(std::string t, std::uint64_t v = 8) : text(std::move(t)), version(v) {
    manifest.graph_revision = v;
    manifest.plaintext_bytes = text.size();
    manifest.shard_count = static_cast<std::uint32_t>((text.size() + kShard - 1) / kShard);
    manifest.plaintext_sha256 = sha256(text);
  }

  std::vector<SyncEnvelope> envelopes(std::string manifest_text = {}) const {
    std::vector<SyncEnvelope> out;
    for (std::size_t offset = 0, i = 0; offset < text.size(); offset += shard_size, ++i) {
      out.push_back(seal(graph_shard_id(static_cast<std::uint32_t>(i)), "context_graph_shard", version,
                         std::string_view(text).substr(offset, shard_size)));
    }
    if (manifest_text.empty()) manifest_text = write_graph_shard_manifest(manifest);
    out.push_back(seal("context-graph-v1:1-manifest", "context_graph_manifest", version, manifest_text));
    return out;
  }
};

std::string graph_text(const ContextGraph& graph) { return std::string(graph_to_json(graph).view()); }

// ---- sealing ---------------------------------------------------------------------------------

TEST(GraphSyncCodecTest, OneObjectUpToTheObjectLimitThenShardsAndAManifest) {
  const ContextGraph fits = graph_of_json_size(kShard, 7);
  const std::vector<SyncEnvelope> single = upload_of(fits);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].object_id, "context-graph-v1");
  EXPECT_EQ(single[0].object_type, "context_graph");
  EXPECT_EQ(single[0].version, 7u);
  EXPECT_EQ(opened(single[0]), graph_text(fits));

  const ContextGraph over = graph_of_json_size(kShard + 1, 7);
  const std::vector<SyncEnvelope> sharded = upload_of(over, "laptop");
  ASSERT_EQ(sharded.size(), 3u);
  const std::string text = graph_text(over);
  EXPECT_EQ(sharded[0].object_id, "context-graph-v1:0-shard:000000");
  EXPECT_EQ(sharded[1].object_id, "context-graph-v1:0-shard:000001");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sharded[i].object_type, "context_graph_shard");
    EXPECT_EQ(sharded[i].version, 7u);
    EXPECT_EQ(sharded[i].device_id, "laptop");
  }
  EXPECT_EQ(opened(sharded[0]), text.substr(0, kShard));
  EXPECT_EQ(opened(sharded[1]), text.substr(kShard));
  EXPECT_EQ(sharded[2].object_id, "context-graph-v1:1-manifest");
  EXPECT_EQ(sharded[2].object_type, "context_graph_manifest");
  const Sha256Digest digest = sha256(text);
  std::string digest_json;
  for (std::uint8_t b : digest) digest_json += (digest_json.empty() ? "" : ",") + std::to_string(b);
  EXPECT_EQ(opened(sharded[2]),
            "{\"format_version\":1,\"graph_schema_version\":1,\"graph_revision\":7,\"shard_count\":2,"
            "\"plaintext_bytes\":1048561,\"plaintext_sha256\":[" +
                digest_json + "]}");

  // Sealing again: the same manifest, fresh ciphertexts.
  const std::vector<SyncEnvelope> again = upload_of(over, "laptop");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(opened(again[2]), opened(sharded[2]));
  EXPECT_NE(again[0].ciphertext, sharded[0].ciphertext);

  auto read = read_back(sharded);
  ASSERT_TRUE(read) << read.error();
  const auto* assembled = std::get_if<GraphSyncAssembled>(&*read);
  ASSERT_NE(assembled, nullptr);
  EXPECT_TRUE(assembled->sharded);
  EXPECT_EQ(assembled->version, 7u);
  EXPECT_EQ(assembled->graph, over);
}

TEST(GraphSyncCodecTest, ARevisionOfZeroIsRefusedBothWays) {
  const ZuvError schema = ZuvError::invalid_input("context graph schema or revision is invalid");
  ContextGraph zero = graph_of_json_size(kShard + 1, 1);
  zero.revision = 0;
  EXPECT_EQ(error_of(encrypt_context_graph_sync_bundle(zero, "device-1", kTestSyncKey)), schema);
  ContextGraph schema_two = sharded_graph(4);
  schema_two.schema_version = 2;
  EXPECT_EQ(error_of(encrypt_context_graph_sync_bundle(schema_two, "device-1", kTestSyncKey)), schema);

  // Read back: as a single object and as shards under a manifest of revision 8.
  ContextGraph zero_small = graph_of_json_size(1000, 1);
  zero_small.revision = 0;
  const std::vector<SyncEnvelope> single = {seal("context-graph-v1", "context_graph", 3, graph_text(zero_small))};
  EXPECT_EQ(error_of(read_back(single)), schema);
  EXPECT_EQ(error_of(read_back(HandUpload(graph_text(zero)).envelopes())), schema);
}

// ---- which envelopes are the graph's ---------------------------------------------------------

TEST(GraphSyncCodecTest, OnlyTheThreeObjectShapesAreGraphEnvelopes) {
  struct Case {
    const char* id;
    const char* type;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"context-graph-v1", "context_graph", true},
      {"context-graph-v1:0-shard:000000", "context_graph_shard", true},
      {"context-graph-v1:0-shard:000127", "context_graph_shard", true},
      {"context-graph-v1:0-shard:999999", "context_graph_shard", true},
      {"context-graph-v1:1-manifest", "context_graph_manifest", true},
      {"context-graph-v1:0-shard:00000", "context_graph_shard", false},
      {"context-graph-v1:0-shard:0000000", "context_graph_shard", false},
      {"context-graph-v1:0-shard:00000a", "context_graph_shard", false},
      {"context-graph-v1:0-shard:-00001", "context_graph_shard", false},
      {"context-graph-v1:0-shard:000000", "context_graph", false},
      {"context-graph-v1:0-SHARD:000000", "context_graph_shard", false},
      {"context-graph-v1", "context_graph_manifest", false},
      {"context-graph-v1:1-manifest", "context_graph", false},
      {"context-graph-v2", "context_graph", false},
      {"personalization-v1", "personalization", false},
  };
  for (const Case& c : cases) {
    SyncEnvelope e;
    e.object_id = c.id;
    e.object_type = c.type;
    EXPECT_EQ(is_context_graph_sync_envelope(e), c.expected) << c.id << " / " << c.type;
  }
}

// ---- choosing the newest upload --------------------------------------------------------------

template <class... Lists>
std::vector<SyncEnvelope> joined(const Lists&... lists) {
  std::vector<SyncEnvelope> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

TEST(GraphSyncCodecTest, TheNewestUploadIsChosen) {
  const std::vector<SyncEnvelope> sharded7 = upload_of(sharded_graph(7));
  const std::vector<SyncEnvelope> sharded8 = upload_of(sharded_graph(8, 5));
  const ContextGraph small8 = graph_of_json_size(1000, 8);
  const ContextGraph small9 = graph_of_json_size(1001, 9);
  const std::vector<SyncEnvelope> single8 = upload_of(small8);
  const std::vector<SyncEnvelope> single9 = upload_of(small9);
  std::vector<SyncEnvelope> shards9 = upload_of(sharded_graph(9));
  shards9.pop_back();  // the manifest has not arrived
  const std::vector<SyncEnvelope> other = {seal("personalization-v1", "personalization", 99, "{}")};

  struct Case {
    const char* name;
    std::vector<SyncEnvelope> envelopes;
    // Assembled: the version and whether it was sharded; otherwise the expected outcome.
    std::variant<std::pair<std::uint64_t, bool>, GraphSyncIncomplete, GraphSyncAbsent> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, GraphSyncAbsent{}},
      {"only other objects", other, GraphSyncAbsent{}},
      {"the newer of two manifests", joined(sharded8, sharded7), std::pair<std::uint64_t, bool>{8, true}},
      {"a manifest beats a single object of its version", joined(sharded8, single8),
       std::pair<std::uint64_t, bool>{8, true}},
      {"… in either order", joined(single8, sharded8), std::pair<std::uint64_t, bool>{8, true}},
      {"a newer single object beats the manifest", joined(sharded8, single9, other),
       std::pair<std::uint64_t, bool>{9, false}},
      {"shards newer than every manifest await theirs", joined(sharded8, single8, shards9),
       GraphSyncIncomplete{{}, 9, true}},
      {"shards alone await their manifest", shards9, GraphSyncIncomplete{{}, 9, true}},
      {"shards of the single object's version do not outrank it", joined(single9, shards9),
       std::pair<std::uint64_t, bool>{9, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_back(c.envelopes);
    ASSERT_TRUE(read) << read.error();
    if (const auto* assembled_case = std::get_if<std::pair<std::uint64_t, bool>>(&c.expected)) {
      const auto* assembled = std::get_if<GraphSyncAssembled>(&*read);
      ASSERT_NE(assembled, nullptr);
      EXPECT_EQ(assembled->version, assembled_case->first);
      EXPECT_EQ(assembled->sharded, assembled_case->second);
      EXPECT_EQ(assembled->graph.revision, assembled_case->first);
    } else if (const auto* incomplete = std::get_if<GraphSyncIncomplete>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<GraphSyncIncomplete>(*read));
      EXPECT_EQ(std::get<GraphSyncIncomplete>(*read), *incomplete);
    } else {
      EXPECT_TRUE(std::holds_alternative<GraphSyncAbsent>(*read));
    }
  }
}

TEST(GraphSyncCodecTest, OfEqualVersionsTheLaterEnvelopeWins) {
  const ContextGraph first = graph_of_json_size(1000, 8);
  const ContextGraph second = graph_of_json_size(1050, 8);
  const std::vector<SyncEnvelope> singles = joined(upload_of(first), upload_of(second));
  auto read = read_back(singles);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<GraphSyncAssembled>(*read).graph, second);

  // Two manifests of one version from two devices: the later one's device and shards count.
  const ContextGraph laptop = sharded_graph(8, 3);
  const ContextGraph desk = sharded_graph(8, 9);
  auto both = read_back(joined(upload_of(laptop, "laptop"), upload_of(desk, "desk")));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(std::get<GraphSyncAssembled>(*both).graph, desk);
}

TEST(GraphSyncCodecTest, ShardsOfOtherUploadsDoNotCompleteOne) {
  const ContextGraph graph = sharded_graph(8);
  const std::vector<SyncEnvelope> upload = upload_of(graph, "laptop");  // shard 0, shard 1, manifest
  const std::string text = graph_text(graph);
  const std::vector<SyncEnvelope> without_one = {upload[0], upload[2]};
  struct Case {
    const char* name;
    std::vector<SyncEnvelope> envelopes;
  };
  const std::vector<Case> cases = {
      {"shard 1 missing", without_one},
      {"shard 1 from another device",
       joined(without_one, std::vector{seal(graph_shard_id(1), "context_graph_shard", 8, text.substr(kShard), "desk")})},
      {"shard 1 of an older version",
       joined(without_one, std::vector{seal(graph_shard_id(1), "context_graph_shard", 7, text.substr(kShard), "laptop")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_back(c.envelopes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::get<GraphSyncIncomplete>(*read), (GraphSyncIncomplete{{1}, 8, false}));
  }
  // A stray copy from another device earlier in the list is passed over for the right one.
  auto read = read_back(joined(std::vector{seal(graph_shard_id(1), "context_graph_shard", 8, "x", "desk")}, upload));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<GraphSyncAssembled>(*read).graph, graph);
}

// ---- every way an upload can fail to hold together -------------------------------------------

TEST(GraphSyncCodecTest, UploadsThatDoNotHoldTogetherFailWithTheirMessage) {
  const std::string text = graph_text(sharded_graph(8));
  const ZuvError auth = ZuvError::state("sync object failed authentication");
  const ZuvError invalid_manifest = ZuvError::state("context graph sync manifest failed validation");

  struct Case {
    const char* name;
    std::vector<SyncEnvelope> envelopes;
    ZuvError expected;
  };
  std::vector<Case> cases;

  {
    std::vector<SyncEnvelope> envelopes = HandUpload(text).envelopes();
    envelopes[1].ciphertext[0] ^= 1;
    cases.push_back({"a changed shard byte", envelopes, auth});
  }
  {
    std::vector<SyncEnvelope> envelopes = HandUpload(text).envelopes();
    std::swap(envelopes[0].ciphertext, envelopes[1].ciphertext);
    std::swap(envelopes[0].nonce, envelopes[1].nonce);
    cases.push_back({"shard ciphertexts swapped between identifiers", envelopes, auth});
  }
  cases.push_back({"a manifest that is not one",
                   HandUpload(text).envelopes("{\"format_version\":1}"),
                   ZuvError::state("context graph manifest is invalid: missing field `graph_schema_version` at line 1 "
                                   "column 20")});
  {
    HandUpload upload(text);
    upload.manifest.shard_count = 3;
    upload.manifest.plaintext_bytes = 2'000'000;
    cases.push_back({"three shards for 2,000,000 bytes", upload.envelopes(), invalid_manifest});
  }
  {
    HandUpload upload(text);
    upload.manifest.plaintext_bytes = kShard;
    upload.manifest.shard_count = 1;
    cases.push_back({"a total that fits one object", upload.envelopes(), invalid_manifest});
  }
  {
    HandUpload upload(text);
    upload.manifest.format_version = 2;
    cases.push_back({"another manifest format", upload.envelopes(), invalid_manifest});
  }
  {
    HandUpload upload(text);
    upload.manifest.graph_revision = 9;
    cases.push_back({"a revision other than the envelopes' version", upload.envelopes(), invalid_manifest});
  }
  {
    HandUpload upload(text);
    upload.shard_size = 1'000'000;  // two shards still, but the first is short
    upload.manifest.shard_count = 2;
    cases.push_back({"a short first shard", upload.envelopes(),
                     ZuvError::state("context graph sync shard has an invalid size")});
  }
  {
    HandUpload upload(text + std::string(kShard - 1, ' '));  // two full shards
    upload.manifest.plaintext_bytes = 2'000'000;
    cases.push_back({"a last shard longer than the total allows", upload.envelopes(),
                     ZuvError::state("context graph sharded plaintext length mismatch")});
  }
  {
    HandUpload upload(text);
    upload.manifest.plaintext_sha256[31] ^= 1;
    cases.push_back({"another digest", upload.envelopes(),
                     ZuvError::state("context graph sharded plaintext checksum mismatch")});
  }
  cases.push_back({"not a graph", HandUpload(std::string(kShard + 1, 'x')).envelopes(),
                   ZuvError::state("sharded context graph plaintext is invalid: expected value at line 1 column 1")});
  cases.push_back({"a graph of another revision than its manifest", HandUpload(graph_text(sharded_graph(9)), 8).envelopes(),
                   ZuvError::state("context graph revision does not match its sync manifest")});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_back(c.envelopes)), c.expected);
  }
}

TEST(GraphSyncCodecTest, TheManifestReaderIsStrictAboutMembersAndTheDigest) {
  ContextGraphShardManifest m;
  m.graph_revision = 3;
  m.shard_count = 2;
  m.plaintext_bytes = kShard + 1;
  for (std::size_t i = 0; i < m.plaintext_sha256.size(); ++i) m.plaintext_sha256[i] = static_cast<std::uint8_t>(i * 8);
  const std::string written = write_graph_shard_manifest(m);
  EXPECT_EQ(read_graph_shard_manifest(written), m);
  EXPECT_EQ(read_graph_shard_manifest("{\"extra\":true," + written.substr(1) + " \n"), m);

  const std::string digest31 = R"([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30])";
  struct Case {
    std::string text;
    std::string_view expected_start;
  };
  const std::vector<Case> cases = {
      {written + "x", "trailing characters"},
      {"{\"format_version\":1,\"format_version\":1}", "duplicate field `format_version`"},
      {"[]", "invalid length 0, expected struct ContextGraphShardManifest"},
      {"1", "invalid type: integer `1`, expected struct ContextGraphShardManifest"},
      {R"({"format_version":1,"graph_schema_version":1,"graph_revision":3,"shard_count":2,"plaintext_bytes":9,"plaintext_sha256":)" +
           digest31 + "}",
       "invalid length 31, expected an array of length 32"},
      {R"({"format_version":70000,"graph_schema_version":1})", "invalid value: integer `70000`"},
  };
  for (const Case& c : cases) {
    auto read = read_graph_shard_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().text().starts_with(c.expected_start)) << read.error().text();
  }
}

}  // namespace
}  // namespace zuv::context_graph
