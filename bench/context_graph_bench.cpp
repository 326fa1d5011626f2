// The context graph file on the dictation path: the dictation context loads it (key fetch,
// decryption, parse, prune) before the microphone opens. Graphs of 200 and 2,000 entities with
// 10,000 aliases and 512 mentions, loaded and saved through ContextGraphStore.
//
// Baseline, in the same run: the encrypted file store reading and decrypting the same file with
// the same key store (GraphFile_DecryptOnly), so the ratio shows what the graph's own reading
// adds. The absolute load time is also the figure to hold against the 50 ms budget for all
// personal context work before capture starts.
//
// Key store: `/0` the in-memory fake; `/1` the real Secret Service, only when
// ZUV_BENCH_SECRET_SERVICE=1 is set (run it inside a throw-away session and keyring, see
// bench/README.md, so no real keyring gets an item).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "zuv/context_graph/graph_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace {

using namespace zuv;
using namespace zuv::context_graph;

constexpr int kAliases = 10000;
constexpr int kMentions = 512;

Evidence evidence(std::uint64_t time, bool automatic) {
  const std::string source = automatic ? "automatic-context-dictation" : "user-entry";
  return Evidence{700, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::Dictation, source, std::nullopt}}};
}

ContextGraph make_graph(int entities) {
  ContextGraph g;
  std::vector<std::string> ids;
  for (int i = 0; i < entities; ++i) {
    const auto type = static_cast<EntityType>(i % 7);
    ids.push_back(g.upsert_entity(type, "Entity number " + std::to_string(i), evidence(1700000000000 + i, i % 2 == 0)).value());
  }
  for (int i = 0; i < kAliases; ++i) {
    const std::optional<std::string> app = i % 3 == 0 ? std::optional<std::string>("com.example.mail") : std::nullopt;
    (void)g.add_alias(ids[i % entities], "alias " + std::to_string(i), app, evidence(1700000000000 + i, i % 2 == 0));
  }
  for (int i = 0; i < kMentions; ++i) {
    g.mentions.push_back(MentionEvent{ids[i % entities], 1700000000000ULL + i, "com.example.mail", "automatic-context-dictation"});
  }
  // A few deletions, so pruning has fences to look up.
  for (int i = 0; i < 8; ++i) g.deletion_fences.remove(graph_record_selector("forgotten-" + std::to_string(i)));
  return g;
}

struct Account {
  std::filesystem::path dir;
  Account() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-graph-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~Account() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path file() const { return dir / kGraphFileName; }
};

bool secret_service_enabled() {
  const char* flag = std::getenv("ZUV_BENCH_SECRET_SERVICE");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Runs `body(key_store)` with the key store the benchmark's second argument names.
template <class Body>
void with_key_store(benchmark::State& state, Body body) {
  if (state.range(1) == 0) return body(zuv::testing::FakeLocalKeyStore{});
  if (!secret_service_enabled()) return state.SkipWithError("set ZUV_BENCH_SECRET_SERVICE=1 inside a private keyring");
  if (!SystemLocalKeyStore{}.load_or_create_key()) return state.SkipWithError("no unlocked Secret Service");
  body(SystemLocalKeyStore{});
}

void GraphFile_Load(benchmark::State& state) {
  const ContextGraph graph = make_graph(static_cast<int>(state.range(0)));
  with_key_store(state, [&](auto keys) {
    Account account;
    ContextGraphStore store(account.file(), keys);
    if (!store.save(graph)) return state.SkipWithError("save failed");
    for (auto _ : state) {
      auto loaded = store.load();
      if (!loaded || !loaded->has_value()) return state.SkipWithError("load failed");
      benchmark::DoNotOptimize(loaded);
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(account.file()));
  });
}

void GraphFile_Save(benchmark::State& state) {
  const ContextGraph graph = make_graph(static_cast<int>(state.range(0)));
  with_key_store(state, [&](auto keys) {
    Account account;
    ContextGraphStore store(account.file(), keys);
    for (auto _ : state) {
      if (!store.save(graph)) return state.SkipWithError("save failed");
    }
  });
}

// The baseline: key fetch, read and decryption of the same file, no graph reading.
void GraphFile_DecryptOnly(benchmark::State& state) {
  const ContextGraph graph = make_graph(static_cast<int>(state.range(0)));
  with_key_store(state, [&](auto keys) {
    Account account;
    if (!ContextGraphStore(account.file(), keys).save(graph)) return state.SkipWithError("save failed");
    const EncryptedFileStore files(account.file(), keys);
    for (auto _ : state) {
      auto bytes = files.load();
      if (!bytes) return state.SkipWithError("load failed");
      benchmark::DoNotOptimize(bytes);
    }
  });
}

void graph_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entities", "secret_service"});
  for (int keys : {0, 1}) {
    for (int entities : {200, 2000}) b->Args({entities, keys});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(GraphFile_DecryptOnly)->Apply(graph_sizes);
BENCHMARK(GraphFile_Load)->Apply(graph_sizes);
BENCHMARK(GraphFile_Save)->Apply(graph_sizes);

}  // namespace
