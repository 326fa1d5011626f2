// The dictation capture loop: its cost per 20 ms chunk (reading the microphone queue, the level,
// the speech collector and the hand-over to the recognition worker) as a multiple of real time on
// one core, against the collector alone on the same audio; and the delay from a chunk's arrival
// in the microphone queue to its samples being in the recognition worker's inbox, against the
// 20 ms the next chunk takes to arrive.
//
// Input: 10 s of a synthetic voice (harmonics of a gliding 140 Hz pitch, loudness rising and
// falling four times a second; 1 s of voice, 0.5 s of silence), 16 kHz mono in 20 ms pieces.
// Settings as a shortcut dictation has them (energy test with the quiet-onset detector, 2 s of
// pre-roll, silence never ends the capture).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/streaming_asr.hpp"
#include "zuv/speech/vad.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kChunk = 320;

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
    const double envelope = speaking ? 0.2 + 0.8 * (0.5 - 0.5 * std::cos(2.0 * kPi * 4.0 * t)) : 0.0;
    out.push_back(static_cast<float>(0.3 * x * envelope));
  }
  return out;
}

zuv::CaptureSettings shortcut_settings(std::uint64_t max_ms) {
  zuv::CaptureSettings s;
  s.max_duration = zuv::WideDuration::from_millis(max_ms);
  s.start_timeout = zuv::WideDuration::from_millis(max_ms);
  s.min_speech = zuv::WideDuration::from_millis(80);
  s.end_silence = zuv::WideDuration::from_millis(800);
  s.pre_roll = zuv::WideDuration::from_millis(2000);
  s.rms_threshold = 0.015F;
  s.quiet_onset = true;
  return s;
}

class RunningControl final : public zuv::CaptureControl {
 public:
  Entry enter_capture(const std::function<bool()>& open) override { return open() ? Entry::Capturing : Entry::OpenFailed; }
  bool capture_stop_requested() const override { return false; }
  bool capture_cancelled() const override { return false; }
  void attach_capture_stop(std::shared_ptr<std::atomic<bool>>) override {}
};

// A recogniser that does no work, so that the figures are the capture's own.
class IdleSession final : public zuv::StreamingAsrSession {
 public:
  zuv::Result<std::vector<zuv::TranscriptUpdate>> push_audio(const zuv::AudioChunk&) override { return {}; }
  zuv::Result<void> ingest_audio(const zuv::AudioChunk&) override { return {}; }
  zuv::Result<zuv::Transcript> finish() override { return zuv::Transcript{"", "idle", "en"}; }
};
class IdleEngine final : public zuv::StreamingAsrEngine {
 public:
  zuv::Result<std::unique_ptr<zuv::StreamingAsrSession>> start_stream(const zuv::ContextSnapshot&,
                                                                       std::stop_token) const override {
    return std::make_unique<IdleSession>();
  }
};

std::unique_ptr<zuv::StreamingAsrWorker> idle_worker() {
  auto worker = zuv::StreamingAsrWorker::with_limits(std::make_unique<IdleEngine>(), zuv::ContextSnapshot{},
                                                     std::nullopt, zuv::kDictationPendingSampleLimit);
  return std::make_unique<zuv::StreamingAsrWorker>(std::move(*worker));
}

// The recognition sink as a dictation has it: hand over, then take the events waiting.
zuv::CaptureSinks worker_sinks(zuv::StreamingAsrWorker& worker) {
  zuv::CaptureSinks sinks;
  sinks.recognition = [&worker](zuv::AudioChunk chunk) -> zuv::Result<void> {
    if (auto pushed = worker.push_audio(chunk); !pushed) return pushed;
    benchmark::DoNotOptimize(worker.drain_events());
    return {};
  };
  sinks.level = [](float level) { benchmark::DoNotOptimize(level); };
  sinks.listening = [] {};
  sinks.diagnostics = [](const zuv::CaptureDiagnostics& d) { benchmark::DoNotOptimize(d); };
  return sinks;
}

// The whole loop over 10 s (500 chunks, the microphone queue's capacity) already waiting in the
// queue. The loop's clock moves 20 ms a turn, so the 10 s limit ends it after exactly 500 chunks.
void CaptureLoop10s(benchmark::State& state) {
  static const std::vector<float> audio = voice16k(10.0);
  auto host = std::make_shared<zuv::platform::FakeAudioInput>();
  host->set_devices({{.id = "mic", .name = "Bench microphone"}});
  host->set_default_device("mic");
  host->set_playback({.samples = audio, .block_frames = kChunk});
  RunningControl control;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = zuv::LiveInput::open(host, std::nullopt);
    host->wait_until_played(10s);
    auto worker = idle_worker();
    auto sinks = worker_sinks(*worker);
    auto clock = std::make_shared<Clock::time_point>();
    sinks.now = [clock] { return *clock += 10ms; };
    state.ResumeTiming();

    auto captured = zuv::capture_input_with_diagnostics(host, std::nullopt, shortcut_settings(10000), control,
                                                        zuv::WakeCapture{std::move(*input), {}}, sinks);
    benchmark::DoNotOptimize(captured);

    state.PauseTiming();
    if (!captured || captured->samples.size() != audio.size()) state.SkipWithError("the capture did not take all 10 s");
    worker.reset();
    state.ResumeTiming();
  }
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Baseline: the collector alone on the same chunks (speech test, quiet onset, release).
void CollectorOnly10s(benchmark::State& state) {
  static const std::vector<float> audio = voice16k(10.0);
  for (auto _ : state) {
    zuv::SpeechCollectorSettings settings;
    settings.min_speech = 1280;
    settings.end_silence = 12800;
    settings.pre_roll = 32000;
    settings.quiet_onset = true;
    auto collector = zuv::SpeechCollector::create(settings, zuv::CaptureVad::energy(0.015F), *zuv::QuietOnset::create());
    for (std::size_t first = 0; first < audio.size(); first += kChunk) {
      const std::span<const float> chunk(audio.data() + first, kChunk);
      benchmark::DoNotOptimize(collector->observe(chunk));
      benchmark::DoNotOptimize(collector->take_unstreamed_speech());
    }
    benchmark::DoNotOptimize(std::move(*collector).finish());
  }
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}

// An input that plays its audio at the device's own pace, one 20 ms piece every 20 ms, and notes
// when each piece was in the microphone queue.
class PacedDevice final : public zuv::platform::AudioInputDevice {
 public:
  bool supports_input() const override { return true; }
  zuv::platform::PlatformResult<std::string> id() const override { return std::string("paced"); }
  std::string name() const override { return "Paced microphone"; }
  zuv::platform::PlatformResult<zuv::platform::InputConfig> default_input_config() const override {
    return zuv::platform::InputConfig{16000, 1, zuv::platform::SampleFormat::F32};
  }
};

class PacedStream final : public zuv::platform::AudioInputStream {
 public:
  PacedStream(const std::vector<float>& audio, std::vector<Clock::time_point>& arrivals,
              zuv::platform::InputDataCallback on_data)
      : audio_(audio), arrivals_(arrivals), on_data_(std::move(on_data)) {}
  ~PacedStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  zuv::platform::PlatformResult<void> start() override {
    thread_ = std::thread([this] {
      const auto t0 = Clock::now();
      for (std::size_t i = 0; i * kChunk < audio_.size() && !stop_; ++i) {
        std::this_thread::sleep_until(t0 + i * 20ms);
        on_data_(std::span<const float>(audio_.data() + i * kChunk, kChunk));
        arrivals_[i] = Clock::now();
      }
    });
    return {};
  }

 private:
  const std::vector<float>& audio_;
  std::vector<Clock::time_point>& arrivals_;
  zuv::platform::InputDataCallback on_data_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PacedInput final : public zuv::platform::AudioInput {
 public:
  PacedInput(const std::vector<float>& audio, std::vector<Clock::time_point>& arrivals)
      : audio_(audio), arrivals_(arrivals) {}
  zuv::platform::PlatformResult<std::vector<std::shared_ptr<const zuv::platform::AudioInputDevice>>> devices()
      override {
    return std::vector<std::shared_ptr<const zuv::platform::AudioInputDevice>>{device_};
  }
  std::shared_ptr<const zuv::platform::AudioInputDevice> default_input_device() override { return device_; }
  zuv::platform::PlatformResult<std::unique_ptr<zuv::platform::AudioInputStream>> open_input_stream(
      const zuv::platform::AudioInputDevice&, const zuv::platform::StreamConfig&, zuv::platform::SampleFormat,
      zuv::platform::InputDataCallback on_data, zuv::platform::InputErrorCallback) override {
    return std::make_unique<PacedStream>(audio_, arrivals_, std::move(on_data));
  }

 private:
  const std::vector<float>& audio_;
  std::vector<Clock::time_point>& arrivals_;
  std::shared_ptr<PacedDevice> device_ = std::make_shared<PacedDevice>();
};

// Live: 5 s at the device's pace; for every chunk after the speech start, the time from its
// arrival in the microphone queue to the end of its hand-over to the recognition worker.
void ArrivalToInbox(benchmark::State& state) {
  static const std::vector<float> audio = voice16k(5.0);
  std::vector<double> delays_ms;
  for (auto _ : state) {
    std::vector<Clock::time_point> arrivals(audio.size() / kChunk);
    auto host = std::make_shared<PacedInput>(audio, arrivals);
    auto worker = idle_worker();
    auto sinks = worker_sinks(*worker);
    std::vector<std::pair<std::size_t, Clock::time_point>> handed;  // samples so far, when
    std::size_t forwarded = 0;
    auto push = sinks.recognition;
    sinks.recognition = [&](zuv::AudioChunk chunk) {
      forwarded += chunk.samples.size();
      auto pushed = push(std::move(chunk));
      handed.emplace_back(forwarded, Clock::now());
      return pushed;
    };
    RunningControl control;
    auto captured = zuv::capture_input_with_diagnostics(host, std::nullopt, shortcut_settings(5000), control,
                                                        std::nullopt, sinks);
    if (!captured) {
      state.SkipWithError("the live capture failed");
      break;
    }
    // The first hand-over holds everything up to the chunk that started the speech; each later
    // one holds exactly the next chunk.
    for (const auto& [samples, when] : handed) {
      const std::size_t chunk = samples / kChunk - 1;
      if (chunk < arrivals.size()) delays_ms.push_back(std::chrono::duration<double, std::milli>(when - arrivals[chunk]).count());
    }
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  if (delays_ms.empty()) return;
  const auto at = [&](double q) { return delays_ms[static_cast<std::size_t>(q * static_cast<double>(delays_ms.size() - 1))]; };
  state.counters["chunks"] = static_cast<double>(delays_ms.size());
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = delays_ms.back();
  // Against the baseline of the chunk period: the share of the 20 ms until the next chunk.
  state.counters["p99_of_period"] = at(0.99) / 20.0;
}

}  // namespace

BENCHMARK(CaptureLoop10s)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectorOnly10s)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrivalToInbox)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
