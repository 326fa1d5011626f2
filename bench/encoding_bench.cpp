// Base64url of a 4 KiB buffer: our wrappers against the bare libsodium calls they make, in the
// same run. Compare each Zuv_* time with its Sodium_* baseline.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "zuv/base/encoding.hpp"

namespace {

constexpr std::size_t kInputBytes = 4096;
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kInputBytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
  }();
  return bytes;
}

const std::string& encoded() {
  static const std::string text = zuv::base64url_encode(input());
  return text;
}

void Base64UrlEncode4KiB_Sodium(benchmark::State& state) {
  std::string out(sodium_base64_encoded_len(kInputBytes, kVariant), '\0');
  for (auto _ : state) {
    sodium_bin2base64(out.data(), out.size(), input().data(), input().size(), kVariant);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputBytes));
}

void Base64UrlEncode4KiB_Zuv(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = zuv::base64url_encode(input());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputBytes));
}

void Base64UrlDecode4KiB_Sodium(benchmark::State& state) {
  std::vector<std::uint8_t> out(kInputBytes + 2);
  for (auto _ : state) {
    std::size_t length = 0;
    const int rc = sodium_base642bin(out.data(), out.size(), encoded().data(), encoded().size(), nullptr,
                                     &length, nullptr, kVariant);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputBytes));
}

void Base64UrlDecode4KiB_Zuv(benchmark::State& state) {
  for (auto _ : state) {
    auto out = zuv::base64url_decode(encoded());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputBytes));
}

}  // namespace

BENCHMARK(Base64UrlEncode4KiB_Sodium);
BENCHMARK(Base64UrlEncode4KiB_Zuv);
BENCHMARK(Base64UrlDecode4KiB_Sodium);
BENCHMARK(Base64UrlDecode4KiB_Zuv);
