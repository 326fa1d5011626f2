// Reading the largest cloud answers into their records, against the bare strict parse of the
// same text in the same run: a full privacy snapshot page (512 objects with 8 KiB ciphertexts,
// the page limit) and a device list of 1,000 devices. Compare each *_Record time with its
// *_Parse baseline; the difference is the record layer (member lookup, type checks, copying
// every string out of the tree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zuv/app/cloud/device_records.hpp"
#include "zuv/app/cloud/privacy_records.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/json.hpp"

namespace {

std::vector<std::uint8_t> pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

const std::string& snapshot_page() {
  static const std::string text = [] {
    std::string out =
        R"({"manifest":{"protocol":"1","account_id":"acct-6f1c2d","epoch":"AAECAwQFBgcICQoLDA0ODw",)"
        R"("commitment":"q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k","privacy_revision":"42",)"
        R"("privacy_hold":false,"minimum_protocol":"1","events":[],"hold_intent":null},"objects":[)";
    for (int i = 0; i < 512; ++i) {
      if (i > 0) out += ',';
      out += R"({"object_id":"personalisation/item-)" + std::to_string(i) +
             R"(","object_type":"personalisation","version":")" + std::to_string(1000 + i) +
             R"(","device_id":"device_4f2a9c0e7b1d4e5f8a6b3c2d1e0f9a8b","ciphertext":")" +
             zuv::base64url_encode(pseudo_random_bytes(8192, static_cast<std::uint32_t>(i))) + R"(","nonce":")" +
             zuv::base64url_encode(pseudo_random_bytes(24, static_cast<std::uint32_t>(i + 7919))) + "\"}";
    }
    out += R"(],"next_token":"page-2-token","snapshot_token":"snap-token","complete":false})";
    return out;
  }();
  return text;
}

const std::string& device_list() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; i < 1000; ++i) {
      if (i > 0) out += ',';
      out += R"({"id":"device_)" + zuv::hex_encode(pseudo_random_bytes(16, static_cast<std::uint32_t>(i))) +
             R"(","os":"linux","platform":"linux","app_version":"0.1.21",)"
             R"("last_seen_at":"2026-12-17T04:25:00.000Z","sync_status":"local_only"})";
    }
    out += "]";
    return out;
  }();
  return text;
}

template <const std::string& (*Text)()>
void Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto tree = zuv::json::parse(text);
    if (!tree) state.SkipWithError("the text does not parse");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

template <class Record, class Read, const std::string& (*Text)()>
void ReadRecord(benchmark::State& state, Read read) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto tree = zuv::json::parse(text);
    auto record = read(*tree);
    if (!record) state.SkipWithError("the record does not read");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The record step alone, on a tree parsed once outside the loop.
template <class Read, const std::string& (*Text)()>
void ReadFromTree(benchmark::State& state, Read read) {
  const auto tree = zuv::json::parse(Text());
  if (!tree) {
    state.SkipWithError("the text does not parse");
    return;
  }
  for (auto _ : state) {
    auto record = read(*tree);
    if (!record) state.SkipWithError("the record does not read");
    benchmark::DoNotOptimize(record);
  }
}

constexpr auto kReadPage = &zuv::app::read_record<zuv::app::PrivacySnapshotPage>;
constexpr auto kReadDevices = &zuv::app::read_record_list<zuv::app::CloudDevice>;

void SnapshotPage_Parse(benchmark::State& state) { Parse<snapshot_page>(state); }
void SnapshotPage_Record(benchmark::State& state) {
  ReadRecord<zuv::app::PrivacySnapshotPage, decltype(kReadPage), snapshot_page>(state, kReadPage);
}
void SnapshotPage_RecordFromTree(benchmark::State& state) {
  ReadFromTree<decltype(kReadPage), snapshot_page>(state, kReadPage);
}
void DeviceList_Parse(benchmark::State& state) { Parse<device_list>(state); }
void DeviceList_Record(benchmark::State& state) {
  ReadRecord<zuv::app::CloudDevice, decltype(kReadDevices), device_list>(state, kReadDevices);
}
void DeviceList_RecordFromTree(benchmark::State& state) {
  ReadFromTree<decltype(kReadDevices), device_list>(state, kReadDevices);
}

// On a shared machine the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(SnapshotPage_Parse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(SnapshotPage_Record)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(SnapshotPage_RecordFromTree)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(DeviceList_Parse)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(DeviceList_Record)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(DeviceList_RecordFromTree)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
