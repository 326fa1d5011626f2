// Start-up to the first snapshot (initialise_state on a headless shell, then one copy of the
// snapshot under the state lock), with the pinned model's worth of file (574,041,195 bytes) in
// the model store and without it, under the same profile. The difference is the hashing of the
// installed model that start-up does at every launch; the ratio is what counts.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/core/startup.hpp"
#include "zuv/models/artifact.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace {

namespace fs = std::filesystem;
using zuv::app::speech_model_profile::PinnedProfile;

constexpr std::uint64_t kModelBytes = 574041195;

struct StartupFixture {
  fs::path root;
  fs::path model_file;
  PinnedProfile profile;

  StartupFixture() {
    char pattern[] = "/tmp/zuv-startup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    model_file = root / "data" / "models" / "website-test-turbo-beta" / "whisper-large-v3-turbo-q5_0" /
                 "1" / "model.bin";
    fs::create_directories(model_file.parent_path());
    {
      std::ofstream out(model_file, std::ios::binary);
      std::vector<std::uint64_t> block(8192);
      std::uint64_t state = 0x2545f4914f6cdd1dULL;
      for (std::uint64_t left = kModelBytes; left > 0;) {
        for (auto& word : block) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          word = state;
        }
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    const auto digest = zuv::sha256_file(model_file);
    if (!digest) throw std::runtime_error("hashing the model failed");
    auto pinned = zuv::app::speech_model_profile::pinned_values(
        kModelBytes, *digest, "https://releases.zuv.test/desktop-releases/models/model.bin");
    nlohmann::ordered_json doc;
    doc["schema_version"] = pinned.schema_version;
    doc["profile"] = pinned.profile;
    doc["acceptance"] = pinned.acceptance;
    doc["model_id"] = pinned.model_id;
    doc["version"] = pinned.version;
    doc["engine"] = pinned.engine;
    doc["language"] = pinned.language;
    doc["artifact_size_bytes"] = pinned.artifact_size_bytes;
    doc["artifact_sha256"] = pinned.artifact_sha256;
    doc["artifact_url"] = pinned.artifact_url;
    profile = PinnedProfile{doc.dump(2), pinned};
  }
  ~StartupFixture() { fs::remove_all(root); }
};

StartupFixture& fixture() {
  static StartupFixture f;
  return f;
}

void start_once(benchmark::State& state, const fs::path& data_dir, const PinnedProfile& profile,
                bool expect_model) {
  zuv::testing::FakeLocalKeyStore keys;
  auto audio = std::make_shared<zuv::platform::FakeAudioInput>();
  zuv::shell::HeadlessShell shell(zuv::shell::build_context(),
                                  zuv::shell::HeadlessOptions{data_dir, std::nullopt, {}});
  const auto app = zuv::app::initialise_state(
      shell, zuv::app::StartupPlatform{
          .key_store = zuv::app::StateKeyStore(keys), .audio = audio, .model_profile = profile});
  nlohmann::json first = app->lock()->snapshot;
  benchmark::DoNotOptimize(first);
  if (first["capabilities"]["localDictationAvailable"] != expect_model) {
    state.SkipWithError("the model was not found as expected");
  }
}

void BM_StartupWithInstalledModel(benchmark::State& state) {
  StartupFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.root / "data" / "desktop-state.zuv");
    state.ResumeTiming();
    start_once(state, f.root / "data", f.profile, true);
  }
}
BENCHMARK(BM_StartupWithInstalledModel)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StartupWithoutModelBaseline(benchmark::State& state) {
  StartupFixture& f = fixture();
  const fs::path empty = f.root / "empty-data";
  fs::create_directories(empty);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(empty / "desktop-state.zuv");
    state.ResumeTiming();
    start_once(state, empty, f.profile, false);
  }
}
BENCHMARK(BM_StartupWithoutModelBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
