// The wake listener runs for as long as the wake phrase is on, so its own cost per 20 ms frame
// matters: reading the microphone queue, cutting frames and scoring them with the wake phrase
// engine (capture::listen_for_wake), with a detector that answers at once, as a multiple of real
// time on one core (counter x_realtime; CPU time of the listening thread). Baseline in the same
// run: the engine alone on the same frames.
//
// The keyword spotter's own cost is not in these figures: it needs the wake model, which this
// project cannot obtain, so it cannot be measured here.
//
// Input: 10 s of a synthetic voice (harmonics of a gliding 140 Hz pitch, 1 s of voice, 0.5 s of
// silence), 16 kHz mono, already waiting in the microphone queue in 20 ms chunks; the detector
// reports the phrase at the last frame, which ends the loop after exactly 500 frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/speech/wake.hpp"
#include "zuv/speech/wake_listen.hpp"

namespace {

using namespace std::chrono_literals;

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kFrames = 500;

std::vector<float> voice16k(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out;
  out.reserve(frames);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000;
    phase += 2.0 * kPi * (140.0 + 15.0 * std::sin(2.0 * kPi * 1.3 * t)) / 16000;
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
    const bool speaking = std::fmod(t, 1.5) < 1.0;
    out.push_back(static_cast<float>(speaking ? 0.3 * x : 0.0));
  }
  return out;
}

// Answers at once: 0 for every frame but the last of the run, which it reports at full score.
class InstantDetector final : public zuv::KeywordDetector {
 public:
  explicit InstantDetector(std::size_t frames) : frames_(frames) {}
  zuv::Result<std::uint16_t> score(const zuv::AudioChunk& frame) override {
    benchmark::DoNotOptimize(frame.samples.data());
    return ++seen_ == frames_ ? std::uint16_t{1000} : std::uint16_t{0};
  }
  std::string keyword() const override { return std::string(zuv::kWakePhrase); }

 private:
  std::size_t frames_;
  std::size_t seen_ = 0;
};

zuv::WakePhraseEngine armed_engine() {
  auto engine = zuv::WakePhraseEngine::create(std::make_unique<InstantDetector>(kFrames), zuv::WakePhraseConfig{});
  engine->arm();
  return std::move(*engine);
}

void WakeListen10s(benchmark::State& state) {
  static const std::vector<float> audio = voice16k(10.0);
  auto host = std::make_shared<zuv::platform::FakeAudioInput>();
  host->set_devices({{.id = "mic", .name = "Bench microphone"}});
  host->set_default_device("mic");
  host->set_playback({.samples = audio, .block_frames = zuv::capture::kWakeFrameSamples});
  zuv::capture::WakeListeningContext context;
  context.host = host;
  context.mark_listening = [] { return true; };
  std::uint64_t clock = 1'700'000'000'000;
  context.now_ms = [&clock] { return clock += 20; };
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = armed_engine();
    state.ResumeTiming();

    auto detected = zuv::capture::listen_for_wake(std::nullopt, cancel, context, engine);
    benchmark::DoNotOptimize(detected);

    state.PauseTiming();
    if (!detected || !detected->has_value()) state.SkipWithError("the loop did not reach the last frame");
    detected = std::nullopt;  // releases the microphone outside the timing
    host->wait_until_released(10s);
    state.ResumeTiming();
  }
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["us_per_frame"] =
      benchmark::Counter(kFrames / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: the engine alone on the same 500 frames, each copied into its frame as the loop does.
void WakeEngineOnly10s(benchmark::State& state) {
  static const std::vector<float> audio = voice16k(10.0);
  std::uint64_t clock = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = armed_engine();
    state.ResumeTiming();
    zuv::WakeSignal signal;
    zuv::AudioChunk frame{std::vector<float>(zuv::capture::kWakeFrameSamples), zuv::kCanonicalAudioFormat};
    for (std::size_t i = 0; i < kFrames; ++i) {
      const auto first = audio.begin() + static_cast<std::ptrdiff_t>(i * zuv::capture::kWakeFrameSamples);
      frame.samples.assign(first, first + static_cast<std::ptrdiff_t>(zuv::capture::kWakeFrameSamples));
      benchmark::DoNotOptimize(engine.process_frame(frame, signal, clock += 20));
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["us_per_frame"] =
      benchmark::Counter(kFrames / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(WakeListen10s)->Unit(benchmark::kMillisecond);
BENCHMARK(WakeEngineOnly10s)->Unit(benchmark::kMillisecond);

}  // namespace
