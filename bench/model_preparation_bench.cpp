// The speech-model preparation job on loopback against the fake Zuv Cloud, each figure against a
// baseline of the same run:
// - ModelJob_Prepare200MB: one whole job (staging, download with progress, verification and the
//   verified install copy, activation) for a 200 MB generated artifact pinned at the server's
//   address;
// - ModelJob_DownloadOnly200MB: the job's download step alone (CloudClient::download_release into
//   a preallocated staging file, progress callback doing nothing);
// - BareCurlDownload200MB (the baseline): one bare libcurl handle writing the same file from the
//   same server into a file;
// - ModelJob_ProgressUpdates200MB: the progress callbacks of one 200 MB download in 16 KiB
//   pieces (every call takes the state lock; at most 101 write the snapshot and emit), on a
//   signed-in state with a History of 200 entries; counter `emits` is the number of snapshots.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/app/models/model_preparation.hpp"
#include "zuv/app/models/model_release.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/shell/runtime.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_model_release.hpp"

namespace {

namespace fs = std::filesystem;
using zuv::app::AppState;
using zuv::testing::FakeCloud;
using zuv::testing::FakeRelease;

constexpr std::size_t kArtifactBytes = 200u * 1000u * 1000u;
constexpr std::uint64_t kPieceBytes = 16 * 1024;

struct Server {
  FakeCloud cloud;
  FakeRelease release;
  Server() { release = zuv::testing::serve_artifact(cloud, "bench-model.bin", zuv::testing::generated_artifact(kArtifactBytes, 3)); }
};

// One server for the whole run: generating and hashing the artifact takes a while.
Server& server() {
  static Server* s = new Server();
  return *s;
}

zuv::app::HttpSettings settings() {
  zuv::app::HttpSettings s;
  s.trust_anchor_pem = server().cloud.trust_anchor_pem();
  s.no_proxy = "127.0.0.1,localhost";
  return s;
}

zuv::app::CloudClient client() { return *zuv::app::CloudClient::create(server().cloud.base_url(), settings()); }

zuv::app::CloudRelease cloud_release() {
  const FakeRelease& r = server().release;
  return zuv::app::CloudRelease{.version = r.version,
                                .artifact_url = r.artifact_url,
                                .artifact_size_bytes = r.artifact_size_bytes,
                                .artifact_sha256 = r.artifact_sha256,
                                .signature = std::nullopt,
                                .mandatory = false,
                                .model_id = r.model_id,
                                .engine = r.engine,
                                .language = r.language};
}

fs::path scratch_dir(std::string_view name) {
  return fs::temp_directory_path() / (std::string(name) + "-" + zuv::app::model_setup::new_staging_id());
}

struct FixedKeyStore {
  zuv::Result<zuv::LocalStateKey> load_or_create_key() const {
    std::array<std::uint8_t, zuv::LocalStateKey::kSize> bytes{};
    bytes.fill(0x5A);
    return zuv::LocalStateKey(bytes);
  }
};

// A signed-in application on a headless shell whose speech model is prepared from the server.
struct Installation {
  fs::path dir = scratch_dir("zuv-model-bench");
  zuv::shell::HeadlessShell shell{zuv::shell::build_context()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::atomic<int> running{0};

  Installation() {
    fs::create_directories(dir / "data");
    const FakeRelease& r = server().release;
    auto pinned = zuv::app::speech_model_profile::pinned_values(r.artifact_size_bytes, r.artifact_sha256, r.artifact_url);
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
    auto inner = state->lock();
    inner->snapshot = zuv::app::initial_snapshot(false, false);
    inner->secure = zuv::app::SecureState::create();
    inner->secure.session = zuv::app::StoredSession{
        .token = zuv::SecretString(std::string(40, 't')),
        .expires_at = "2030-01-01T00:00:00Z",
        .account = {.id = "acct-1", .email = "ada@example.com", .display_name = "Ada", .email_verified = true,
                    .mfa_enabled = false}};
    inner->secure_store = zuv::app::AppSecureStateStore(dir / zuv::app::kSecureStateFileName,
                                                        zuv::app::StateKeyStore(FixedKeyStore{}));
    inner->snapshot["account"]["authenticated"] = true;
    const std::string words(400, 'w');
    for (int i = 0; i < 200; ++i) {
      inner->snapshot["transcripts"].push_back(
          {{"id", "transcript-" + std::to_string(i)}, {"text", words}, {"application", "Mail"}, {"createdAtUnixMs", 1}});
    }
    inner->app_data_dir = dir / "data";
    inner->pinned_model_dir = dir / "data" / "models" / std::string(zuv::app::speech_model_profile::kProfileName);
    inner->model_profile = zuv::app::speech_model_profile::PinnedProfile{doc.dump(2), pinned};
    inner->cloud = client();
    inner->spawn_task = [this](std::function<void()> task) {
      running.fetch_add(1);
      zuv::shell::spawn([this, task = std::move(task)] {
        task();
        running.fetch_sub(1);
      });
    };
    shell.manage(state);
  }
  ~Installation() {
    while (running.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Back to "nothing installed" for the next round.
  void forget_model() {
    std::error_code ec;
    fs::remove_all(dir / "data" / "models", ec);
    auto inner = state->lock();
    inner->speech_model_path.reset();
    inner->secure.beta_installed_model.reset();
    inner->snapshot["modelSetup"] = {{"state", "idle"}};
  }
};

void ModelJob_Prepare200MB(benchmark::State& bench) {
  server();
  Installation app;
  for (auto _ : bench) {
    bench.PauseTiming();
    app.forget_model();
    bench.ResumeTiming();
    if (!zuv::app::ensure_selected_models(*app.state, app.shell)) bench.SkipWithError("command failed");
    while (app.running.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (app.state->lock()->snapshot["modelSetup"]["state"] != "ready") {
      bench.SkipWithError(("job did not finish ready: " + app.state->lock()->snapshot["modelSetup"].dump()).c_str());
      break;
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kArtifactBytes));
}
BENCHMARK(ModelJob_Prepare200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ModelJob_DownloadOnly200MB(benchmark::State& bench) {
  const zuv::app::CloudClient cloud = client();
  const zuv::app::CloudRelease release = cloud_release();
  const fs::path dir = scratch_dir("zuv-model-bench-download");
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(dir);
    auto staged = zuv::app::model_setup::StagedModel::prepare(dir, kArtifactBytes);
    if (!staged) {
      bench.SkipWithError("staging failed");
      break;
    }
    bench.ResumeTiming();
    auto done = cloud.download_release(release, staged->download(), [](std::uint64_t, std::uint64_t) {});
    if (!done) bench.SkipWithError(("download failed: " + done.error().code).c_str());
  }
  fs::remove_all(dir);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kArtifactBytes));
}
BENCHMARK(ModelJob_DownloadOnly200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

void BareCurlDownload200MB(benchmark::State& bench) {
  server();
  const std::string url = server().release.artifact_url;
  const std::string& pem = server().cloud.trust_anchor_pem();
  const fs::path dir = scratch_dir("zuv-model-bench-curl");
  fs::create_directories(dir);
  const fs::path file = dir / "artifact.bin";
  CURL* h = curl_easy_init();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_to_file);
  for (auto _ : bench) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    if (curl_easy_perform(h) != CURLE_OK) bench.SkipWithError("download failed");
    std::fclose(out);
  }
  curl_easy_cleanup(h);
  fs::remove_all(dir);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kArtifactBytes));
}
BENCHMARK(BareCurlDownload200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ModelJob_ProgressUpdates200MB(benchmark::State& bench) {
  server();
  Installation app;
  std::size_t emits = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto job = std::make_shared<zuv::app::ModelJob>();
    {
      auto inner = app.state->lock();
      inner->model_progress = job;
      inner->snapshot["modelSetup"] = {{"state", "downloading"}, {"progress", 0}};
    }
    const std::size_t events_before = app.shell.events().size();
    bench.ResumeTiming();
    for (std::uint64_t received = kPieceBytes; received < kArtifactBytes + kPieceBytes; received += kPieceBytes) {
      zuv::app::update_model_progress(app.shell, job, std::min<std::uint64_t>(received, kArtifactBytes), kArtifactBytes);
    }
    bench.PauseTiming();
    emits = app.shell.events().size() - events_before;
    app.state->lock()->model_progress.reset();
    bench.ResumeTiming();
  }
  bench.counters["emits"] = static_cast<double>(emits);
  bench.counters["calls"] = static_cast<double>((kArtifactBytes + kPieceBytes - 1) / kPieceBytes);
}
BENCHMARK(ModelJob_ProgressUpdates200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
