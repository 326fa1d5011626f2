// The graph population transactions on a well-used account: 2,000 entities (with 10,000
// aliases and 512 mentions) and 512 pending candidates, each transaction taking the graph
// update lock and loading, comparing and saving the encrypted files.
//
// GraphPopulation_List: the listing behind every display of the "Context learning" list (no
// save: nothing changed). Baseline GraphPopulation_LoadBoth: the two encrypted loads alone, no
// lock and no copies, so List / LoadBoth is what the transaction frame adds.
//
// GraphPopulation_Observe: learning from one dictation that mentions one entity, so both files
// are saved every time. Baseline GraphPopulation_LoadSaveBoth: the two loads and two saves
// alone, so Observe / LoadSaveBoth is what observation, promotion and mention finding add.
//
// Key store: `/0` the in-memory fake; `/1` the real Secret Service, only when
// ZUV_BENCH_SECRET_SERVICE=1 is set (inside a throw-away session and keyring, see
// bench/README.md).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zuv/context/context.hpp"
#include "zuv/context_graph/automatic_context_population.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace {

using namespace zuv;
using namespace zuv::context_graph;
using automatic_context_learning::AutomaticContextLearningState;
using automatic_context_learning::AutomaticContextLearningStore;
using automatic_context_learning::CandidateEntity;
using automatic_context_learning::CandidateRecord;
using automatic_context_population::AutomaticContextGraphPopulator;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr int kEntities = 2000;
constexpr int kAliases = 10000;
constexpr int kMentions = 512;
constexpr int kCandidates = 512;

Evidence evidence(std::uint64_t time, bool automatic) {
  const std::string source = automatic ? "automatic-context-learning" : "user-entry";
  return Evidence{700, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::Inference, source, std::nullopt}}};
}

ContextGraph make_graph() {
  ContextGraph g;
  std::vector<std::string> ids;
  for (int i = 0; i < kEntities; ++i) {
    const auto type = static_cast<EntityType>(i % 7);
    ids.push_back(g.upsert_entity(type, "Entity number " + std::to_string(i), evidence(kNow - 1000 + i, i % 2 == 0)).value());
  }
  for (int i = 0; i < kAliases; ++i) {
    const std::optional<std::string> app = i % 3 == 0 ? std::optional<std::string>("com.example.mail") : std::nullopt;
    (void)g.add_alias(ids[i % kEntities], "alias " + std::to_string(i), app, evidence(kNow - 1000 + i, i % 2 == 0));
  }
  for (int i = 0; i < kMentions; ++i) {
    g.mentions.push_back(MentionEvent{ids[i % kEntities], kNow - 1000 + i, "com.example.mail", "live-dictation"});
  }
  return g;
}

AutomaticContextLearningState make_state(const ContextGraph& graph) {
  AutomaticContextLearningState state;
  state.reconcile_graph(graph);
  for (int i = 0; i < kCandidates; ++i) {
    CandidateRecord record;
    record.target = {CandidateEntity{EntityType::Person, "Pending person " + std::to_string(i)}};
    record.id = automatic_context_learning::candidate_id(record.target).value();
    record.observations = 1;
    record.strongest_signal = 380;
    record.first_seen_ms = record.last_seen_ms = kNow - 1000;
    state.candidates.emplace(record.id, record);
  }
  return state;
}

struct Account {
  std::filesystem::path dir;
  Account() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-population-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~Account() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path graph() const { return dir / kGraphFileName; }
  std::filesystem::path state() const { return automatic_learning_path(graph()); }
};

bool secret_service_enabled() {
  const char* flag = std::getenv("ZUV_BENCH_SECRET_SERVICE");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Writes the account's two files and runs `body(key_store, account)` with the key store the
// benchmark's argument names.
template <class Body>
void with_account(benchmark::State& state, Body body) {
  static const ContextGraph graph = make_graph();
  static const AutomaticContextLearningState learning = make_state(graph);
  const auto run = [&](auto keys) {
    Account account;
    if (!ContextGraphStore(account.graph(), keys).save(graph)) return state.SkipWithError("graph save failed");
    if (!AutomaticContextLearningStore(account.state(), keys).save(learning)) {
      return state.SkipWithError("state save failed");
    }
    body(keys, account);
    state.counters["graph_bytes"] = static_cast<double>(std::filesystem::file_size(account.graph()));
    state.counters["state_bytes"] = static_cast<double>(std::filesystem::file_size(account.state()));
  };
  if (state.range(0) == 0) return run(zuv::testing::FakeLocalKeyStore{});
  if (!secret_service_enabled()) return state.SkipWithError("set ZUV_BENCH_SECRET_SERVICE=1 inside a private keyring");
  if (!SystemLocalKeyStore{}.load_or_create_key()) return state.SkipWithError("no unlocked Secret Service");
  run(SystemLocalKeyStore{});
}

void GraphPopulation_LoadBoth(benchmark::State& state) {
  with_account(state, [&](auto keys, const Account& account) {
    for (auto _ : state) {
      auto graph = ContextGraphStore(account.graph(), keys).load();
      auto learning = AutomaticContextLearningStore(account.state(), keys).load_or_default();
      if (!graph || !learning) return state.SkipWithError("load failed");
      benchmark::DoNotOptimize(graph);
      benchmark::DoNotOptimize(learning);
    }
  });
}

void GraphPopulation_List(benchmark::State& state) {
  with_account(state, [&](auto keys, const Account& account) {
    using Populator = AutomaticContextGraphPopulator<decltype(keys)>;
    for (auto _ : state) {
      auto view = Populator::list_and_persist(account.graph(), kNow, keys);
      if (!view || view->candidate_views.size() != kCandidates) return state.SkipWithError("listing failed");
      benchmark::DoNotOptimize(view);
    }
  });
}

void GraphPopulation_LoadSaveBoth(benchmark::State& state) {
  with_account(state, [&](auto keys, const Account& account) {
    for (auto _ : state) {
      const ContextGraphStore graphs(account.graph(), keys);
      const AutomaticContextLearningStore states(account.state(), keys);
      auto graph = graphs.load();
      auto learning = states.load_or_default();
      if (!graph || !*graph || !learning) return state.SkipWithError("load failed");
      if (!graphs.save(**graph) || !states.save(*learning)) return state.SkipWithError("save failed");
    }
  });
}

void GraphPopulation_Observe(benchmark::State& state) {
  with_account(state, [&](auto keys, const Account& account) {
    using Populator = AutomaticContextGraphPopulator<decltype(keys)>;
    ContextSnapshot context;
    context.application_id = "com.example.mail";
    std::uint64_t now = kNow;
    for (auto _ : state) {
      auto outcome = Populator::observe_and_persist(account.graph(), "Met with entity number 17 about the launch",
                                                    context, ++now, keys);
      if (!outcome) return state.SkipWithError("observation failed");
      benchmark::DoNotOptimize(outcome);
    }
    // Every iteration saved a mention, so the graph file was written each time.
    auto graph = ContextGraphStore(account.graph(), keys).load();
    if (!graph || !*graph || (*graph)->mentions.empty() || (*graph)->mentions.back().observed_at_ms != now) {
      return state.SkipWithError("the observation did not record its mention");
    }
  });
}

void key_stores(benchmark::internal::Benchmark* b) {
  b->ArgNames({"secret_service"});
  b->Arg(0)->Arg(1);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(GraphPopulation_LoadBoth)->Apply(key_stores);
BENCHMARK(GraphPopulation_List)->Apply(key_stores);
BENCHMARK(GraphPopulation_LoadSaveBoth)->Apply(key_stores);
BENCHMARK(GraphPopulation_Observe)->Apply(key_stores);

}  // namespace
