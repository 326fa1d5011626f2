// Speech capture cost as a multiple of real time on one core (counter x_realtime: seconds of
// audio handled per second of wall time), and the collector's heap for a 300 s capture against
// the 19.2 MB that 300 s of 16 kHz float samples take.
//
// Input: 10 s of a synthetic voice (harmonics of a gliding 140 Hz pitch, loudness rising and
// falling four times a second) alternating with silence, delivered as 20 ms device pieces.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <vector>

#include "zuv/speech/streaming_audio.hpp"
#include "zuv/speech/vad.hpp"

namespace {

constexpr double kSeconds = 10.0;
constexpr double kPi = 3.14159265358979323846;

// Interleaved samples at `rate`, the same voice on every channel; 1 s of voice, 0.5 s of silence.
std::vector<float> voice(std::uint32_t rate, std::uint16_t channels) {
  const auto frames = static_cast<std::size_t>(kSeconds * rate);
  std::vector<float> out;
  out.reserve(frames * channels);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2.0 * kPi * (140.0 + 15.0 * std::sin(2.0 * kPi * 1.3 * t)) / rate;
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
    const bool speaking = std::fmod(t, 1.5) < 1.0;
    const double envelope = speaking ? 0.2 + 0.8 * (0.5 - 0.5 * std::cos(2.0 * kPi * 4.0 * t)) : 0.0;
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(0.3 * x * envelope));
  }
  return out;
}

const std::vector<float>& voice48k_stereo() {
  static const std::vector<float> v = voice(48000, 2);
  return v;
}
const std::vector<float>& voice16k() {
  static const std::vector<float> v = voice(16000, 1);
  return v;
}

void report_realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

zuv::SpeechCollector detector_collector() {
  zuv::SpeechCollectorSettings settings;
  settings.min_speech = 3200;
  settings.end_silence = 1u << 30;  // never ends inside the input
  settings.pre_roll = 4800;
  return std::move(*zuv::SpeechCollector::create(settings, std::move(*zuv::CaptureVad::voice_activity(0.7f)),
                                                 std::nullopt));
}

// The owner's normalising of a 48 kHz stereo device.
void Normalise48kStereo(benchmark::State& state) {
  const auto& input = voice48k_stereo();
  for (auto _ : state) {
    auto normalizer = *zuv::StreamingAudioNormalizer::create(48000, 2);
    for (std::size_t at = 0; at < input.size(); at += 1920) {
      auto chunk = normalizer.push(std::span<const float>(input).subspan(at, 1920));
      benchmark::DoNotOptimize(chunk->samples.data());
    }
  }
  report_realtime(state);
}

// The detector alone, frame by frame.
void FrameDetector16k(benchmark::State& state) {
  const auto& input = voice16k();
  constexpr std::size_t n = zuv::SpeechFrameDetector::kFrameSamples;
  for (auto _ : state) {
    zuv::SpeechFrameDetector detector;
    for (std::size_t at = 0; at + n <= input.size(); at += n) {
      benchmark::DoNotOptimize(detector.process(std::span<const float, n>(input.data() + at, n)));
    }
  }
  report_realtime(state);
}

// The whole path of one capture: normalise 48 kHz stereo pieces, judge them with the detector,
// collect them and release the speech after every chunk.
void CaptureWithDetector48kStereo(benchmark::State& state) {
  const auto& input = voice48k_stereo();
  for (auto _ : state) {
    auto normalizer = *zuv::StreamingAudioNormalizer::create(48000, 2);
    auto collector = detector_collector();
    for (std::size_t at = 0; at < input.size(); at += 1920) {
      auto chunk = normalizer.push(std::span<const float>(input).subspan(at, 1920));
      benchmark::DoNotOptimize(*collector.observe(chunk->samples));
      benchmark::DoNotOptimize(*collector.take_unstreamed_speech());
    }
    benchmark::DoNotOptimize(std::move(collector).finish());
  }
  report_realtime(state);
}

// Heap held by a collector after observing 300 s in 20 ms chunks (glibc's count of bytes in use).
void CollectorMemory300s(benchmark::State& state) {
  const std::vector<float> chunk(320, 0.25f);
  double held = 0.0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    auto collector = std::move(
        *zuv::SpeechCollector::create(zuv::SpeechCollectorSettings{}, zuv::CaptureVad::energy(0.1f), std::nullopt));
    for (int i = 0; i < 300 * 50; ++i) benchmark::DoNotOptimize(*collector.observe(chunk));
    held = static_cast<double>(mallinfo2().uordblks - before);
  }
  state.counters["held_MB"] = held / 1e6;
  state.counters["ceiling_MB"] = 300.0 * 16000.0 * 4.0 / 1e6;
}

}  // namespace

BENCHMARK(Normalise48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameDetector16k)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureWithDetector48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectorMemory300s)->Unit(benchmark::kMillisecond)->Iterations(1);
