// Hashing an installed speech model, as start-up does at every launch: sha256_file (64 KiB reads
// fed to OpenSSL) against OpenSSL's one-shot SHA-256 over the same file mapped into memory, on a
// generated file of the pinned model's size (574,041,195 bytes). Both read the file from the page
// cache after the first iteration (the baseline maps and faults in the whole file before timing,
// so it measures the hashing alone); bytes per second are reported, and the ratio is what counts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "zuv/base/hash.hpp"
#include "zuv/models/artifact.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPinnedModelBytes = 574041195;

// Written once per process and removed at exit.
class ModelFile {
 public:
  ModelFile()
      : path_(fs::temp_directory_path() /
              ("zuv-bench-model-" + std::to_string(::getpid()) + ".bin")) {
    std::ofstream out(path_, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    std::uint64_t left = kPinnedModelBytes;
    while (left > 0) {
      for (auto& word : block) {  // xorshift: incompressible, cheap to make
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) throw std::runtime_error("could not write the benchmark model file");
  }
  ~ModelFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const ModelFile& model_file() {
  static const ModelFile file;
  return file;
}

void BM_Sha256File(benchmark::State& state) {
  const fs::path& path = model_file().path();
  for (auto _ : state) {
    auto digest = zuv::sha256_file(path);
    if (!digest) state.SkipWithError("sha256_file failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPinnedModelBytes));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenSslSha256MappedBaseline(benchmark::State& state) {
  const fs::path& path = model_file().path();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  void* data = ::mmap(nullptr, kPinnedModelBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) {
    state.SkipWithError("mmap failed");
    return;
  }
  for (auto _ : state) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, kPinnedModelBytes, digest.data(), &length, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
    }
    benchmark::DoNotOptimize(digest);
  }
  ::munmap(data, kPinnedModelBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPinnedModelBytes));
}
BENCHMARK(BM_OpenSslSha256MappedBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The previous hashing path (libsodium's portable SHA-256 through the same 64 KiB reads), for
// comparison.
void BM_LibsodiumSha256FileBefore(benchmark::State& state) {
  const fs::path& path = model_file().path();
  std::vector<std::uint8_t> buffer(65536);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    zuv::Sha256 hash;
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPinnedModelBytes));
}
BENCHMARK(BM_LibsodiumSha256FileBefore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
