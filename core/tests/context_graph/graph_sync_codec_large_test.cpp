// The largest graph the sharded upload takes, and one byte more. Holds a few hundred MB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_sync_fixtures.hpp"
#include "zuv/context_graph/graph_sync_codec.hpp"

namespace zuv::context_graph {
namespace {

using testing_support::graph_of_json_size;
using testing_support::kTestSyncKey;

constexpr std::size_t kCeiling = 134'215'680;

TEST(GraphSyncCodecLargeTest, TheCeilingIs128FullShardsAndOneByteMoreFails) {
  ContextGraph graph = graph_of_json_size(kCeiling, 11);
  auto upload = encrypt_context_graph_sync_bundle(graph, "device-1", kTestSyncKey);
  ASSERT_TRUE(upload) << upload.error();
  ASSERT_EQ(upload->size(), 129u);
  EXPECT_EQ(upload->front().object_id, "context-graph-v1:0-shard:000000");
  EXPECT_EQ((*upload)[127].object_id, "context-graph-v1:0-shard:000127");
  for (std::size_t i = 0; i < 128; ++i) {
    ASSERT_EQ((*upload)[i].ciphertext.size(), 1'048'560u + 16) << "shard " << i << " is full";
  }
  EXPECT_EQ(upload->back().object_id, "context-graph-v1:1-manifest");

  auto read = decrypt_context_graph_sync_bundle(*upload, kTestSyncKey);
  ASSERT_TRUE(read) << read.error();
  upload->clear();
  const auto* assembled = std::get_if<GraphSyncAssembled>(&*read);
  ASSERT_NE(assembled, nullptr);
  EXPECT_TRUE(assembled->sharded);
  EXPECT_EQ(assembled->version, 11u);
  EXPECT_TRUE(assembled->graph == graph) << "the graph comes back as it was sealed";
  read = GraphSyncAbsent{};

  // One byte more than 128 shards hold.
  graph.preferences.begin()->second.value.get_ref<std::string&>().push_back('x');
  EXPECT_EQ(encrypt_context_graph_sync_bundle(graph, "device-1", kTestSyncKey).error(),
            ZuvError::invalid_input("context graph exceeds sharded sync ceiling of 134215680 bytes"));
}

}  // namespace
}  // namespace zuv::context_graph
