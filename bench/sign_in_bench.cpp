// "auth.login" on loopback against the fake Zuv Cloud, from the action to its answered state: the
// sign-in request, the device registration, the key lookup and publication of the account's
// first computer and the hydration (a fresh application and a fresh account per round). Baseline in the same
// run: the very requests one sign-in sent (taken from the fake's log), sent bare one after
// another through one client. The protected-state saves of one sign-in are counted through the
// key store, which every save asks for the file key once.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/http.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zuv::app;

const std::string kEmail = "Ada@Example.test";
const std::string kPassword = "Correct-Horse-9";

std::atomic<int> g_key_loads{0};

struct CountingKeyStore {
  zuv::Result<zuv::LocalStateKey> load_or_create_key() const {
    ++g_key_loads;
    std::array<std::uint8_t, zuv::LocalStateKey::kSize> bytes{};
    bytes.fill(0x5A);
    return zuv::LocalStateKey(bytes);
  }
};

CloudClient client_for(const zuv::testing::FakeCloud& cloud) {
  HttpSettings settings;
  settings.connect_timeout = 2s;
  settings.request_timeout = 10s;
  settings.read_timeout = 10s;
  settings.trust_anchor_pem = cloud.trust_anchor_pem();
  settings.no_proxy = "127.0.0.1,localhost";
  auto client = CloudClient::create(cloud.base_url(), std::move(settings));
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

struct App {
  explicit App(const zuv::testing::FakeCloud& cloud, const fs::path& dir)
      : shell(zuv::shell::build_context()), state(std::make_shared<AppState>()) {
    auto inner = state->lock();
    inner->snapshot = initial_snapshot(false, false);
    zuv::set_value(inner->snapshot, "/onboarding/platform", "linux");
    inner->secure = SecureState::create();
    inner->secure_store = AppSecureStateStore(dir / kSecureStateFileName, StateKeyStore(CountingKeyStore{}));
    inner->cloud = client_for(cloud);
    shell.manage(state);
  }
  bool login(const std::string& email = kEmail) {
    auto result = execute_command_inner(
        *state, shell,
        zuv::ZuvCommandRequest{.action = "auth.login",
                               .payload = {{"email", email}, {"password", kPassword}, {"flowId", "bench"}}});
    return result.has_value() && state->lock()->secure.session.has_value();
  }
  zuv::shell::HeadlessShell shell;
  std::shared_ptr<AppState> state;
};

struct Fixture {
  Fixture() : dir(fs::temp_directory_path() / ("zuv-sign-in-bench-" + new_session_generation())) {
    fs::create_directories(dir);
    cloud.seed_account("acct-1", kEmail, kPassword);
  }
  ~Fixture() { fs::remove_all(dir); }
  zuv::testing::FakeCloud cloud;
  fs::path dir;
};

void SignIn_AuthLogin(benchmark::State& bench) {
  Fixture f;
  int saves = 0;
  std::size_t requests = 0;
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    // A new account each round: always a first computer (no approval wait, no other devices).
    const std::string email = "user" + std::to_string(++round) + "@example.test";
    f.cloud.seed_account("acct-r" + std::to_string(round), email, kPassword);
    fs::remove(f.dir / kSecureStateFileName);
    auto app = std::make_unique<App>(f.cloud, f.dir);
    f.cloud.clear_requests();
    g_key_loads = 0;
    bench.ResumeTiming();
    if (!app->login(email)) bench.SkipWithError("sign-in failed");
    bench.PauseTiming();
    saves = g_key_loads.load();
    requests = f.cloud.requests().size();
    app->state->lock()->cloud.reset();
    app.reset();
    bench.ResumeTiming();
  }
  bench.counters["protected_state_saves"] = saves;
  bench.counters["requests"] = static_cast<double>(requests);
}

// The requests of one sign-in, replayed bare: same methods, paths, bodies and device headers, the
// bearer of a session signed in by the first of them.
void SignIn_BareRequests(benchmark::State& bench) {
  Fixture f;
  std::vector<zuv::testing::FakeCloudRequest> log;
  {
    App app(f.cloud, f.dir);
    f.cloud.clear_requests();
    if (!app.login()) throw std::runtime_error("sign-in failed");
    log = f.cloud.requests();
    app.state->lock()->cloud.reset();
  }
  const CloudClient client = client_for(f.cloud);
  for (auto _ : bench) {
    zuv::SecretString token;
    for (const auto& r : log) {
      const auto method = r.method == "GET"    ? HttpMethod::Get
                          : r.method == "PUT"  ? HttpMethod::Put
                          : r.method == "POST" ? HttpMethod::Post
                                               : HttpMethod::Delete;
      std::optional<zuv::json::Value> body;
      if (!r.body.empty()) {
        auto parsed = zuv::json::parse(r.body);
        if (parsed) body = std::move(*parsed);
      }
      std::vector<HttpHeader> headers;
      if (const auto credential = r.header("x-zuv-device-credential")) {
        headers.push_back(HttpHeader{std::string(kDeviceCredentialHeader), zuv::SecretString(*credential)});
      }
      const std::string path = r.target.substr(std::string_view("/api/").size());
      auto answer = client.send<zuv::json::Value>(method, path, body ? &*body : nullptr,
                                                  r.path == "v1/auth/login" ? nullptr : &token, headers);
      if (r.path == "v1/auth/login" && answer && answer->is_object()) {
        if (const auto* t = answer->find("token"); t != nullptr && t->is_string()) token = zuv::SecretString(t->as_string());
      }
      benchmark::DoNotOptimize(answer);
    }
  }
  bench.counters["requests"] = static_cast<double>(log.size());
}

// What the saves of one sign-in cost alone: the signed-in protected state written as many times
// as one sign-in writes it, to the same directory.
void SignIn_ProtectedStateSaves(benchmark::State& bench) {
  Fixture f;
  App app(f.cloud, f.dir);
  g_key_loads = 0;
  if (!app.login()) throw std::runtime_error("sign-in failed");
  const int saves = g_key_loads.load();
  app.state->lock()->cloud.reset();
  const SecureState secure = app.state->lock()->secure;
  const AppSecureStateStore store(f.dir / kSecureStateFileName, StateKeyStore(CountingKeyStore{}));
  for (auto _ : bench) {
    for (int i = 0; i < saves; ++i) {
      if (!store.save(secure)) bench.SkipWithError("save failed");
    }
  }
  bench.counters["protected_state_saves"] = saves;
}

BENCHMARK(SignIn_AuthLogin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SignIn_BareRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SignIn_ProtectedStateSaves)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
