// Graphs of an exact JSON size and hand-made sync uploads for the sharded codec's tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zuv/context_graph/graph_json.hpp"
#include "zuv/context_graph/graph_sync_codec.hpp"

namespace zuv::context_graph::testing_support {

inline constexpr std::array<std::uint8_t, kSyncKeySize> kTestSyncKey = [] {
  std::array<std::uint8_t, kSyncKeySize> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return key;
}();

// A graph at `revision` with one person and one writing preference whose string value pads the
// table-order JSON to exactly `bytes` bytes (at least the size of the graph without padding).
inline ContextGraph graph_of_json_size(std::size_t bytes, std::uint64_t revision = 5) {
  ContextGraph graph;
  const Evidence seen{700, 10, 10, std::nullopt, std::nullopt, {Provenance{SourceKind::User, "user-entry", {}}}};
  EXPECT_TRUE(graph.upsert_entity(EntityType::Person, "Ada", seen));
  EXPECT_TRUE(graph.set_writing_preference(std::nullopt, "padding", "", seen));
  graph.revision = revision;
  const std::size_t base = graph_to_json(graph).size();
  EXPECT_GE(bytes, base);
  graph.preferences.begin()->second.value = std::string(bytes - base, 'x');
  EXPECT_EQ(graph_to_json(graph).size(), bytes);
  return graph;
}

inline SyncEnvelope seal(std::string_view id, std::string_view type, std::uint64_t version, std::string_view text,
                         std::string_view device = "device-1") {
  auto sealed = encrypt_sync_object(id, type, version, device,
                                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                    kTestSyncKey);
  EXPECT_TRUE(sealed) << "sealing failed: " << (sealed ? "" : sealed.error().message);
  return sealed ? *sealed : SyncEnvelope{};
}

inline std::string opened(const SyncEnvelope& envelope) {
  auto plaintext = decrypt_sync_object(envelope, kTestSyncKey);
  EXPECT_TRUE(plaintext);
  return plaintext ? std::string(plaintext->begin(), plaintext->end()) : std::string();
}

}  // namespace zuv::context_graph::testing_support
