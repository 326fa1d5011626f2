// One audio-level report of a running dictation: lock the state, write the level into the
// selected device, build the whole frontend snapshot and emit it. The capture reports every
// 50 ms, so the figure that matters is the time of one report as a fraction of that interval.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace {

using zuv::app::AppState;

// A well-used installation: 500 History entries and 500 learned rows, two input devices.
void fill(zuv::app::AppStateInner& inner) {
  inner.snapshot = zuv::app::initial_snapshot(false, false);
  auto& transcripts = inner.snapshot["transcripts"];
  auto& learned = inner.snapshot["learned"];
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    transcripts.push_back(
        {{"id", "t-" + n},
         {"text", "Send the quarterly report to Priya and copy the finance team, entry " + n},
         {"createdAt", "2026-12-16T10:00:00Z"},
         {"languageId", "en-IN"},
         {"application", "Mail"},
         {"delivery", "inserted"}});
    learned.push_back({{"id", "l-" + n},
                       {"kind", "replacement"},
                       {"from", "zoo " + n},
                       {"to", "Zuv " + n},
                       {"uses", i}});
  }
  inner.snapshot["audioDevices"] = nlohmann::json::array(
      {{{"id", "usb"}, {"name", "USB microphone"}, {"state", "available"}, {"selected", true}},
       {{"id", "built-in"}, {"name", "Built-in"}, {"state", "available"}, {"selected", false}}});
}

void LevelReport(benchmark::State& bench) {
  zuv::shell::HeadlessShell shell(zuv::shell::build_context());
  auto state = std::make_shared<AppState>();
  std::shared_ptr<zuv::app::DictationControl> control;
  {
    auto inner = state->lock();
    fill(*inner);
    control = *inner->dictation.begin();
  }
  shell.manage(state);
  float level = 0.0F;
  for (auto _ : bench) {
    level = level > 0.9F ? 0.0F : level + 0.01F;
    zuv::app::apply_audio_level(*state, shell, control, level);
  }
  const double payload = static_cast<double>(shell.events().back().payload.size());
  bench.counters["snapshot_bytes"] = payload;
}
BENCHMARK(LevelReport)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
