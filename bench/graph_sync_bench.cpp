// Synchronising the context graph: merging another device's graph into ours, and sealing and
// opening a large graph as shards.
//
//   GraphMerge_Remote     merge_remote of two graphs of 2,000 entities each (1,000 shared);
//   GraphMerge_CopyOnly   the baseline: copying the same two graphs, which the merge's caller
//                         does anyway (the remote graph is consumed, the local one kept to
//                         compare before saving).
//   GraphShards_Seal      encrypt_context_graph_sync_bundle of a graph of 100 MB of JSON;
//   GraphShards_Open      decrypt_context_graph_sync_bundle of that upload;
//   GraphShards_AeadOnly  the baseline: one XChaCha20-Poly1305 pass over the same 100 MB.
//
// The shard rows report `peak_MB`: the rise of the process's resident high-water mark (Linux
// VmHWM, reset through /proc/self/clear_refs) during one call over what was resident before.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <fstream>
#include <string>
#include <vector>

#include "zuv/context_graph/context_graph.hpp"
#include "zuv/context_graph/graph_json.hpp"
#include "zuv/context_graph/graph_sync_codec.hpp"

namespace {

using namespace zuv;
using namespace zuv::context_graph;

constexpr std::size_t kGraphSyncBenchBytes = 100'000'000;

double graph_sync_status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return -1.0;
}
void graph_sync_reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::array<std::uint8_t, kSyncKeySize>& bench_key() {
  static const std::array<std::uint8_t, kSyncKeySize> key = [] {
    std::array<std::uint8_t, kSyncKeySize> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
    return k;
  }();
  return key;
}

Evidence seen(std::uint64_t time, const char* source) {
  return Evidence{700, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::Dictation, source, {}}}};
}

// Entities `first` … `first + 1999`, each with an alias and a fact, a relation to the next one
// and the last 512 mentions. Facts of every tenth entity carry a value of this device only.
ContextGraph device_graph(int first, const char* device) {
  ContextGraph graph;
  std::string previous;
  for (int i = first; i < first + 2000; ++i) {
    const std::string name = "Person " + std::to_string(i);
    const std::string id = graph.upsert_entity(EntityType::Person, name, seen(1000 + i, device)).value();
    (void)graph.add_alias(id, "P" + std::to_string(i), std::nullopt, seen(1000 + i, device));
    const std::string fact_id = "fact-" + std::to_string(i);
    graph.entities.at(id).facts.emplace(
        fact_id, Fact{fact_id, "team", i % 10 == 0 ? nlohmann::json(device) : nlohmann::json("core"),
                      seen(1000 + i, device), FactStatus::Active});
    if (!previous.empty()) (void)graph.upsert_relation(previous, "works with", id, seen(1000 + i, device));
    previous = id;
    graph.mentions.push_back(MentionEvent{id, static_cast<std::uint64_t>(5000 + i), std::nullopt, device});
  }
  graph.mentions.erase(graph.mentions.begin(), graph.mentions.end() - static_cast<std::ptrdiff_t>(kMaxMentions));
  return graph;
}

const ContextGraph& local_graph() {
  static const ContextGraph graph = device_graph(0, "laptop");
  return graph;
}
const ContextGraph& remote_graph() {
  static const ContextGraph graph = device_graph(1000, "desk");
  return graph;
}

void GraphMerge_Remote(benchmark::State& state) {
  std::size_t entities = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ContextGraph local = local_graph();
    ContextGraph remote = remote_graph();
    state.ResumeTiming();
    auto merged = local.merge_remote(std::move(remote), 10'000);
    if (!merged) state.SkipWithError(merged.error().message.c_str());
    entities = local.entities.size();
    benchmark::DoNotOptimize(local);
  }
  state.counters["entities_after"] = static_cast<double>(entities);
}
BENCHMARK(GraphMerge_Remote)->Unit(benchmark::kMillisecond);

void GraphMerge_CopyOnly(benchmark::State& state) {
  for (auto _ : state) {
    ContextGraph local = local_graph();
    ContextGraph remote = remote_graph();
    benchmark::DoNotOptimize(local);
    benchmark::DoNotOptimize(remote);
  }
}
BENCHMARK(GraphMerge_CopyOnly)->Unit(benchmark::kMillisecond);

// A graph whose table-order JSON is 100,000,000 bytes: one entity and a padded preference.
const ContextGraph& large_graph() {
  static const ContextGraph graph = [] {
    ContextGraph g;
    (void)g.upsert_entity(EntityType::Person, "Ada", seen(10, "laptop"));
    (void)g.set_writing_preference(std::nullopt, "padding", "", seen(10, "laptop"));
    const std::size_t base = graph_to_json(g).size();
    g.preferences.begin()->second.value = std::string(kGraphSyncBenchBytes - base, 'x');
    return g;
  }();
  return graph;
}

void GraphShards_Seal(benchmark::State& state) {
  const ContextGraph& graph = large_graph();
  double peak = 0;
  std::size_t envelopes = 0;
  for (auto _ : state) {
    const double resident = graph_sync_status_mb("VmRSS:");
    graph_sync_reset_peak();
    auto upload = encrypt_context_graph_sync_bundle(graph, "laptop", bench_key());
    if (!upload) state.SkipWithError(upload.error().message.c_str());
    peak = std::max(peak, graph_sync_status_mb("VmHWM:") - resident);
    envelopes = upload ? upload->size() : 0;
  }
  state.counters["peak_MB"] = peak;
  state.counters["envelopes"] = static_cast<double>(envelopes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGraphSyncBenchBytes));
}
BENCHMARK(GraphShards_Seal)->Unit(benchmark::kMillisecond)->Iterations(3);

void GraphShards_Open(benchmark::State& state) {
  const std::vector<SyncEnvelope> upload = encrypt_context_graph_sync_bundle(large_graph(), "laptop", bench_key()).value();
  double peak = 0;
  for (auto _ : state) {
    const double resident = graph_sync_status_mb("VmRSS:");
    graph_sync_reset_peak();
    auto read = decrypt_context_graph_sync_bundle(upload, bench_key());
    if (!read || !std::holds_alternative<GraphSyncAssembled>(*read)) state.SkipWithError("upload did not assemble");
    peak = std::max(peak, graph_sync_status_mb("VmHWM:") - resident);
  }
  state.counters["peak_MB"] = peak;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGraphSyncBenchBytes));
}
BENCHMARK(GraphShards_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void GraphShards_AeadOnly(benchmark::State& state) {
  const std::string plaintext(kGraphSyncBenchBytes, 'x');
  std::vector<unsigned char> out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
  double peak = 0;
  for (auto _ : state) {
    const double resident = graph_sync_status_mb("VmRSS:");
    graph_sync_reset_peak();
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written,
                                               reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(), nullptr, 0, nullptr, nonce.data(), bench_key().data());
    benchmark::DoNotOptimize(out.data());
    peak = std::max(peak, graph_sync_status_mb("VmHWM:") - resident);
  }
  state.counters["peak_MB"] = peak;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGraphSyncBenchBytes));
}
BENCHMARK(GraphShards_AeadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
