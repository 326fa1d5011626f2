// Loading the account's "personalization.state" before a dictation's microphone opens: the key
// is fetched from the key store, the file decrypted, read strictly (header, version record,
// "_local_privacy"), migrated and every deletion fence enforced. It counts against the 50 ms
// budget of all personal-context work between the press and the microphone opening.
//
// PersonalizationLoad/keystore:0 takes the key from the in-memory fake key store; keystore:1
// from the real Secret Service, and runs only in zuv_keyring_bench, which re-runs itself on a
// private session bus with a throw-away keyring (keyring_bench_main.cpp), never against the
// user's own keyring.
//
// The file: 500 learned records and 1,000 vocabulary entries, each remembering the "all" fence
// of its domain issued before it was learned, 100 more fences of forgotten entries and keys, and
// a vocabulary projection. Baseline in the same run, on the same file and key store: the key
// fetch and the decryption alone (read_decrypt), which every encrypted state file pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zuv/personalization/personalization_store.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/keyring_session.hpp"

namespace {

namespace fs = std::filesystem;
using zuv::personalization::PersonalizationState;
using zuv::personalization::PersonalizationStore;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetSeconds = 0.050;

PersonalizationState sample_state() {
  PersonalizationState state;
  constexpr std::uint64_t kNow = 1'765'000'000'000;
  state.learning.deletion_fences().remove("all");
  for (int i = 0; i < 50; ++i) {
    state.learning.remove_key(zuv::personal_learning::LearningKey{
        zuv::LearningKind::Spelling, {}, "forgotten " + std::to_string(i), std::nullopt});
  }
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    auto learned = i % 2 == 0 ? state.learning.observe_spelling("spoken form " + n, "Written Form " + n, kNow + i)
                              : state.learning.observe_terminology("term " + n, "Term " + n, kNow + i);
    if (!learned) std::abort();
  }
  state.vocabulary_sync.deletion_fences.remove("all");
  for (int i = 0; i < 50; ++i) state.vocabulary_sync.remove("Removed entry " + std::to_string(i));
  for (int i = 0; i < 1000; ++i) {
    const std::string entry = "Vocabulary entry " + std::to_string(i);
    state.lexicon.add(entry);
    state.vocabulary_sync.record_add(entry);
  }
  state.vocabulary_sync.deletion_fences.restore_privacy(
      zuv::LocalFenceProjection(zuv::PrivacyDomain::Vocabulary, zuv::PrivacyIndexKey{}));
  return state;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Keys>
void run_load(benchmark::State& bench, Keys keys) {
  std::string pattern = (fs::temp_directory_path() / "zuv-personalization-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    bench.SkipWithError("cannot create a temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const fs::path path = dir / std::string(zuv::personalization::kPersonalizationFileName);
  const PersonalizationStore<Keys> store(path, keys);
  const PersonalizationState state = sample_state();
  if (auto saved = store.save(state); !saved) {
    bench.SkipWithError(("the key store is not available: " + saved.error().message).c_str());
    fs::remove_all(dir);
    return;
  }

  bool ok = true;
  double load_total = 0.0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto loaded = store.load();
    const double seconds = seconds_since(start);
    ok = ok && loaded && *loaded == state;
    load_total += seconds;
    bench.SetIterationTime(seconds);
  }
  // The baseline: the same key fetch and decryption, without reading the document.
  double decrypt_total = 0.0;
  std::size_t plaintext_bytes = 0;
  const auto rounds = bench.iterations();
  for (benchmark::IterationCount i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto key = keys.load_or_create_key();
    auto plaintext = key ? zuv::read_decrypt(path, *key) : zuv::Result<zuv::SecretBytes>(std::unexpected(key.error()));
    decrypt_total += seconds_since(start);
    ok = ok && plaintext.has_value();
    if (plaintext) plaintext_bytes = plaintext->size();
  }
  fs::remove_all(dir);
  if (!ok) {
    bench.SkipWithError("a load did not give back the saved state");
    return;
  }
  const double load = load_total / static_cast<double>(rounds);
  const double decrypt = decrypt_total / static_cast<double>(rounds);
  bench.counters["load_ms"] = load * 1e3;
  bench.counters["decrypt_ms"] = decrypt * 1e3;
  bench.counters["load/decrypt"] = load / decrypt;
  bench.counters["budget_share"] = load / kBudgetSeconds;
  bench.counters["plaintext_KiB"] = static_cast<double>(plaintext_bytes) / 1024.0;
}

void PersonalizationLoad(benchmark::State& bench) {
  if (bench.range(0) == 0) {
    run_load(bench, zuv::testing::FakeLocalKeyStore{});
  } else if (!zuv::testing::in_keyring_session()) {
    bench.SkipWithError("the Secret Service variant runs in zuv_keyring_bench only");
  } else {
    run_load(bench, zuv::SystemLocalKeyStore{});
  }
}

BENCHMARK(PersonalizationLoad)
    ->ArgName("keystore")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace
