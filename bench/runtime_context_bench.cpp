// The account's personal context for one dictation, before its microphone opens: the
// personalisation file, the context graph and the recent dictations are each fetched with the
// key, decrypted and read, the learning is projected into the graph, and the snapshot is
// assembled (recent hints, vocabulary, ranked entities, writing preferences, domain). All of it
// counts against the 50 ms budget of personal-context work within the 150 ms press-to-capturing
// target.
//
// RuntimeContextLoad/keystore:0 takes the key from the in-memory fake key store; keystore:1 from
// the real Secret Service, and runs only in zuv_keyring_bench, which re-runs itself on a private
// session bus with a throw-away keyring (keyring_bench_main.cpp).
//
// The account: 500 learned records and 1,000 vocabulary entries, a graph of 2,000 entities (each
// with an alias, 200 mentioned in the last hour, 40 writing preferences), and 24 recent
// dictations. Baseline in the same run, on the same files and key store: the three key fetches
// and decryptions alone (read_decrypt), which any encrypted context pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zuv/context/runtime_context.hpp"
#include "zuv/context_graph/graph_store.hpp"
#include "zuv/personalization/personalization_store.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/keyring_session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace graph_ns = zuv::context_graph;

constexpr double kBudgetSeconds = 0.050;
constexpr std::uint64_t kNow = 1'765'000'000'000;

zuv::personalization::PersonalizationState sample_state() {
  zuv::personalization::PersonalizationState state;
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    auto learned = i % 2 == 0 ? state.learning.observe_spelling("spoken form " + n, "Written Form " + n, kNow - i)
                              : state.learning.observe_terminology("term " + n, "Term " + n, kNow - i);
    if (!learned) std::abort();
  }
  for (int i = 0; i < 1000; ++i) state.lexicon.add("Vocabulary entry " + std::to_string(i));
  return state;
}

graph_ns::ContextGraph sample_graph() {
  graph_ns::ContextGraph graph;
  const auto provenance = graph_ns::Provenance::create(graph_ns::SourceKind::User, "user").value();
  const graph_ns::EntityType types[] = {graph_ns::EntityType::Person, graph_ns::EntityType::Project,
                                        graph_ns::EntityType::Company, graph_ns::EntityType::Term};
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    auto evidence = graph_ns::Evidence::create(static_cast<std::uint16_t>(500 + i % 500), kNow - 1000 * i, provenance);
    auto id = graph.upsert_entity(types[i % 4], "Entity Name " + n, *evidence);
    if (!id) std::abort();
    if (!graph.add_alias(*id, "alias " + n, std::nullopt, *evidence)) std::abort();
    if (i % 10 == 0) graph.mentions.push_back(graph_ns::MentionEvent{*id, kNow - 1000 * i, "com.apple.mail", "s"});
  }
  for (int i = 0; i < 40; ++i) {
    auto evidence = graph_ns::Evidence::create(800, kNow - 1000 * i, provenance);
    std::optional<std::string> app = i % 2 == 0 ? std::nullopt : std::optional<std::string>("com.apple.mail");
    if (!graph.set_writing_preference(app, "preference " + std::to_string(i), "value", *evidence)) std::abort();
  }
  return graph;
}

zuv::StoredRecentContext sample_recent() {
  zuv::StoredRecentContext recent;
  for (int i = 0; i < 24; ++i) {
    recent.entries.push_back(zuv::StoredRecentContextRecord{
        "A recent dictation about Entity Name " + std::to_string(i * 7) + " and Vocabulary entry " +
            std::to_string(i * 11) + ", long enough to look like a real sentence someone would say.",
        i % 3 == 0 ? std::optional<std::string>("com.apple.mail") : std::nullopt, "en", "general",
        kNow - 30'000 * static_cast<std::uint64_t>(24 - i)});
  }
  return recent;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Keys>
void run_context(benchmark::State& bench, Keys keys) {
  std::string pattern = (fs::temp_directory_path() / "zuv-runtime-context-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    bench.SkipWithError("cannot create a temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const auto paths = zuv::RuntimeContextPaths::in(dir);
  const auto recent_text = zuv::encode_recent_context(sample_recent());
  const bool saved =
      zuv::personalization::PersonalizationStore<Keys>(paths.personalization, keys).save(sample_state()) &&
      graph_ns::ContextGraphStore<Keys>(paths.context_graph, keys).save(sample_graph()) &&
      zuv::EncryptedFileStore<Keys>(paths.recent_context, keys)
          .save(std::span(reinterpret_cast<const std::uint8_t*>(recent_text.data()), recent_text.size()));
  if (!saved) {
    bench.SkipWithError("the key store is not available");
    fs::remove_all(dir);
    return;
  }
  const zuv::FocusedApplication application{"com.apple.mail", "Mail", "Re: Entity Name 42 roadmap"};
  const std::optional<std::string> surrounding =
      "Hi team, following up on Entity Name 1200 and alias 77 from the meeting yesterday.";
  zuv::ZuvSettings settings;
  settings.app_adaptation_enabled = true;

  bool ok = true;
  double load_total = 0.0;
  double assemble_total = 0.0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto context = zuv::LiveRuntimeContext::load(paths, kNow, keys);
    const double loaded = seconds_since(start);
    if (!context) {
      ok = false;
      break;
    }
    const auto assembled = Clock::now();
    const auto snapshot = context->assemble_with_settings(application, surrounding, settings, "en", std::nullopt, kNow);
    const double assembling = seconds_since(assembled);
    ok = ok && snapshot.recent_context.size() == 6 && snapshot.entity_hints.size() == 16 &&
         snapshot.vocabulary_hints.size() == 32;
    load_total += loaded;
    assemble_total += assembling;
    bench.SetIterationTime(loaded + assembling);
  }
  // The baseline: the same three key fetches and decryptions, nothing read.
  double decrypt_total = 0.0;
  const auto rounds = bench.iterations();
  for (benchmark::IterationCount i = 0; i < rounds && ok; ++i) {
    const auto start = Clock::now();
    for (const auto& path : {paths.personalization, paths.context_graph, paths.recent_context}) {
      auto key = keys.load_or_create_key();
      ok = ok && key && zuv::read_decrypt(path, *key).has_value();
    }
    decrypt_total += seconds_since(start);
  }
  fs::remove_all(dir);
  if (!ok || rounds == 0) {
    bench.SkipWithError("a load failed or gave an incomplete snapshot");
    return;
  }
  const double load = load_total / static_cast<double>(rounds);
  const double assemble = assemble_total / static_cast<double>(rounds);
  const double decrypt = decrypt_total / static_cast<double>(rounds);
  bench.counters["load_ms"] = load * 1e3;
  bench.counters["assemble_ms"] = assemble * 1e3;
  bench.counters["decrypt3_ms"] = decrypt * 1e3;
  bench.counters["total/decrypt3"] = (load + assemble) / decrypt;
  bench.counters["budget_share"] = (load + assemble) / kBudgetSeconds;
}

void RuntimeContextLoad(benchmark::State& bench) {
  if (bench.range(0) == 0) {
    run_context(bench, zuv::testing::FakeLocalKeyStore{});
  } else if (!zuv::testing::in_keyring_session()) {
    bench.SkipWithError("the Secret Service variant runs in zuv_keyring_bench only");
  } else {
    run_context(bench, zuv::SystemLocalKeyStore{});
  }
}

BENCHMARK(RuntimeContextLoad)
    ->ArgName("keystore")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
