// The completion of one delivered dictation holds the state lock from its first check to its
// unlock, including the encrypted save of the protected state; the window's synchronous
// commands wait meanwhile. Measured on a well-used installation (500 History entries, a
// protected state of about 1 MiB) against the cost of one emitted snapshot of the same state,
// which every completion also pays.
//
// CompleteDeliveredDictation/key_store:0 takes the key from an in-memory key store;
// key_store:1 from the real Secret Service, which the save asks for the key each time. That one
// runs only in zuv_keyring_bench, which re-runs itself on a private session bus with a
// throw-away keyring (see keyring_bench_main.cpp), never against the user's own keyring.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/keyring_session.hpp"

namespace {

using zuv::app::AppState;
using Outcome = zuv::app::DictationOutcome;

struct FixedKeyStore {
  zuv::Result<zuv::LocalStateKey> load_or_create_key() const {
    std::array<std::uint8_t, zuv::LocalStateKey::kSize> bytes{};
    bytes.fill(0x5A);
    return zuv::LocalStateKey(bytes);
  }
};

enum class KeySource { Fake, SecretService };

struct Installation {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zuv-completion-bench-" + zuv::app::new_session_generation());
  zuv::shell::HeadlessShell shell{zuv::shell::build_context()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  explicit Installation(KeySource keys = KeySource::Fake) {
    std::filesystem::create_directories(dir);
    auto inner = state->lock();
    inner->snapshot = zuv::app::initial_snapshot(false, false);
    inner->secure = zuv::app::SecureState::create();
    inner->secure.session = zuv::app::StoredSession{
        .token = zuv::SecretString(std::string(40, 't')),
        .expires_at = "2030-01-01T00:00:00Z",
        .account = {.id = "acct-1", .email = "ada@example.com", .display_name = "Ada", .email_verified = true,
                    .mfa_enabled = false}};
    inner->secure_store = zuv::app::AppSecureStateStore(
        dir / zuv::app::kSecureStateFileName,
        keys == KeySource::Fake ? zuv::app::StateKeyStore(FixedKeyStore{}) : zuv::app::StateKeyStore());
    inner->snapshot["account"]["authenticated"] = true;
    // About 2 KiB a History entry: 500 of them make the protected state about 1 MiB.
    const std::string words(2000, 'w');
    for (int i = 0; i < 500; ++i) {
      inner->snapshot["transcripts"].push_back({{"id", "transcript-" + std::to_string(i)},
                                                 {"text", words},
                                                 {"application", "Mail"},
                                                 {"createdAtUnixMs", 1}});
    }
    shell.manage(state);
  }
  ~Installation() { std::filesystem::remove_all(dir); }
};

void EmitSnapshot(benchmark::State& bench) {
  Installation app;
  for (auto _ : bench) zuv::app::emit_snapshot(app.shell);
}
BENCHMARK(EmitSnapshot)->Unit(benchmark::kMillisecond)->Iterations(50);

void CompleteDeliveredDictation(benchmark::State& bench) {
  const auto keys = bench.range(0) == 0 ? KeySource::Fake : KeySource::SecretService;
  if (keys == KeySource::SecretService) {
    if (!zuv::testing::in_keyring_session()) {
      bench.SkipWithError("the Secret Service variant runs in zuv_keyring_bench only");
      return;
    }
    // The key made on the first call, as on a first launch: the timed saves read it back.
    if (auto key = zuv::app::StateKeyStore().load_or_create_key(); !key) {
      bench.SkipWithError(("no key from the Secret Service: " + key.error().message).c_str());
      return;
    }
  }
  Installation app(keys);
  const std::filesystem::path saved = app.dir / zuv::app::kSecureStateFileName;
  const std::string words(2000, 'n');
  for (auto _ : bench) {
    bench.PauseTiming();
    std::filesystem::remove(saved);
    std::shared_ptr<zuv::app::DictationControl> control;
    std::optional<zuv::app::LearningTicket> ticket;
    {
      auto inner = app.state->lock();
      control = *inner->dictation.begin();
      ticket.emplace(inner->session_scope.ticket_if_enabled("acct-1", true));
    }
    bench.ResumeTiming();
    zuv::app::complete_dictation(*app.state, app.shell, control, {}, *ticket, std::nullopt, 0,
                                 Outcome{Outcome::Delivered{words, "Mail", 3}});
    bench.PauseTiming();
    const bool written = std::filesystem::exists(saved);
    bench.ResumeTiming();
    if (!written) {
      bench.SkipWithError("the completion did not save the protected state");
      return;
    }
  }
  bench.counters["protected_bytes"] =
      static_cast<double>(std::filesystem::file_size(saved));
}
BENCHMARK(CompleteDeliveredDictation)
    ->ArgName("key_store")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace
