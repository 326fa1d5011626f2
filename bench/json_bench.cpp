// Strict reading of a record-like document (our own tokenizer building a tree with positions in
// zeroing storage) against nlohmann's own DOM parse of the same text, in the same run. Compare
// each Zuv_* time with its Nlohmann_* baseline; the writer is compared with nlohmann's dump likewise.
#include <benchmark/benchmark.h>

#include <string>

#include "zuv/base/json.hpp"

namespace {

// About 40 KiB: a list of records shaped like the personal lists the product stores.
const std::string& document() {
  static const std::string text = [] {
    nlohmann::json doc = nlohmann::json::object();
    doc["schema_version"] = 3;
    auto& items = doc["records"] = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
      items.push_back({{"id", "word-" + std::to_string(1700000000000 + i)},
                       {"phrase", "quarterly revenue forecast " + std::to_string(i)},
                       {"count", i * 3},
                       {"confidence", 0.25 + i / 1000.0},
                       {"fences", {"0b6f4f0e-8c1a-4a4e-9b7e-2f1f6f3b9a10", "5d1e2c3b-4a59-4687-9a1b-c2d3e4f5a6b7"}},
                       {"active", i % 2 == 0}});
    }
    return doc.dump();
  }();
  return text;
}

void ParseRecordList_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void ParseRecordList_Zuv(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = zuv::json::parse(document());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void DumpSorted_Nlohmann(benchmark::State& state) {
  const auto doc = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto text = doc.dump();
    benchmark::DoNotOptimize(text.data());
  }
}

void DumpSorted_Zuv(benchmark::State& state) {
  const auto doc = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto text = zuv::json::dump(doc);
    benchmark::DoNotOptimize(text.data());
  }
}

}  // namespace

BENCHMARK(ParseRecordList_Nlohmann);
BENCHMARK(ParseRecordList_Zuv);
BENCHMARK(DumpSorted_Nlohmann);
BENCHMARK(DumpSorted_Zuv);
