// On-device recognition against the bare whisper.cpp call, in the same run, on generated models
// with the real dimensions of whisper tiny and base (random weights, so the encoder costs what
// it costs in the real model; the decoder stops after one word).
//
// WhisperDecode/<model>/<seconds>: per iteration one bare whisper_full_with_state call and one
//   NativeWhisperEngine::transcribe_audio of the same audio, in alternating order. The reported
//   time is ours; the counters give the bare call, our ratio to it, and the fresh decoding state
//   that both need per decode (created and freed outside the bare call's timing).
// StreamingDictation/<model>/<seconds>: the dictation's path end to end: the recognition
//   worker over the rolling-window engine, fed 100 ms chunks in real time as the capture loop
//   does. The reported time is what remains after the end of speech (the wait for the final
//   transcript); the counters relate it and the rest to the bare call on the whole utterance,
//   measured after each dictation on a fresh thread. Variants: how partial decodes run
//   (partial_mode) and a prompt of 32 vocabulary terms given to both sides.
// Model 0 is tiny, 1 is base. Memory: the resident size a loaded model adds, and the rise of the
// process's resident high-water mark (Linux VmHWM, reset through /proc/self/clear_refs) during a
// decode or a dictation on top of what was resident before it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/speech/asr.hpp"
#include "zuv/speech/rolling_asr.hpp"
#include "zuv/speech/streaming_asr.hpp"
#include "zuv/speech/whisper_params.hpp"
#include "zuv/testing/whisper_model.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zuv::testing::WhisperModelSize;

constexpr int kSampleRate = 16000;
constexpr auto kCaptureChunk = std::chrono::milliseconds(100);
constexpr const char* kExpectedText = "hello";
// The partial_mode the engine uses by default.
constexpr int kAdoptedPartials = 1;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void discard_log(ggml_log_level, const char*, void*) {}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The generated model files, made on first use and removed at exit.
class ModelFiles {
 public:
  ModelFiles() {
    whisper_log_set(discard_log, nullptr);
    std::string pattern = (fs::temp_directory_path() / "zuv-asr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    dir_ = pattern;
  }
  ~ModelFiles() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& get(WhisperModelSize size) {
    auto found = paths_.find(size);
    if (found == paths_.end()) {
      found = paths_.emplace(size, zuv::testing::write_whisper_model(dir_, {.size = size})).first;
    }
    return found->second;
  }

 private:
  fs::path dir_;
  std::map<WhisperModelSize, fs::path> paths_;
};

const fs::path& model_path(const benchmark::State& state) {
  static ModelFiles files;
  return files.get(state.range(0) == 0 ? WhisperModelSize::Tiny : WhisperModelSize::Base);
}

// A stand-in for speech: voiced harmonics with a syllable-rate envelope, plus a little noise.
std::vector<float> utterance(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double pitch = 120.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    double voiced = 0.0;
    for (int harmonic = 1; harmonic <= 6; ++harmonic) {
      voiced += std::sin(2.0 * std::numbers::pi * pitch * harmonic * t) / harmonic;
    }
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
    noise = noise * 1664525u + 1013904223u;
    samples[i] = static_cast<float>(0.2 * envelope * voiced + 0.01 * (noise / 4294967296.0 - 0.5));
  }
  return samples;
}


struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using BareContext = std::unique_ptr<whisper_context, ContextDeleter>;

BareContext load_bare(const fs::path& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.dtw_token_timestamps = false;
  return BareContext(whisper_init_from_file_with_params_no_state(path.c_str(), params));
}

struct BareTiming {
  double call = 0.0;   // whisper_full_with_state alone
  double state = 0.0;  // whisper_init_state + whisper_free_state
  bool ok = false;
};

BareTiming bare_decode(whisper_context* ctx, const std::vector<float>& audio, int threads,
                       const std::vector<whisper_token>& prompt = {}) {
  const auto t0 = Clock::now();
  whisper_state* state = whisper_init_state(ctx);
  const auto t1 = Clock::now();
  static const zuv::LanguageProfile english = zuv::LanguageProfile::english();
  const whisper_full_params params =
      zuv::whisper_decoding_params(english, threads, whisper_n_text_ctx(ctx), prompt);
  const int rc =
      whisper_full_with_state(ctx, state, params, audio.data(), static_cast<int>(audio.size()));
  const auto t2 = Clock::now();
  const bool ok = rc == 0 && whisper_full_n_segments_from_state(state) == 1;
  whisper_free_state(state);
  const auto t3 = Clock::now();
  return {seconds_between(t1, t2), seconds_between(t0, t1) + seconds_between(t2, t3), ok};
}

// Resident memory of the process in MB, and its high-water mark since the last reset.
double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return -1.0;
}
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }
double peak_mb() { return status_mb("VmHWM:"); }
double rss_mb() { return status_mb("VmRSS:"); }

void WhisperDecode(benchmark::State& state) {
  const fs::path& path = model_path(state);
  auto engine = zuv::NativeWhisperEngine::load(path);
  BareContext bare = load_bare(path);
  if (!engine || !bare) {
    state.SkipWithError("the generated model does not load");
    return;
  }
  const int threads = static_cast<int>(engine->threads());
  const zuv::AudioChunk audio{utterance(static_cast<double>(state.range(1))), zuv::kCanonicalAudioFormat};

  double bare_total = 0.0;
  double state_total = 0.0;
  double ours_total = 0.0;
  std::vector<double> pair_ratios;  // robust against a machine whose load changes during the run
  bool ok = true;
  bool engine_first = false;
  for (auto _ : state) {
    BareTiming b;
    double ours = 0.0;
    const auto run_ours = [&] {
      const auto t0 = Clock::now();
      auto transcript = engine->transcribe_audio(audio, zuv::ContextSnapshot{});
      ours = seconds_between(t0, Clock::now());
      ok = ok && transcript && transcript->text == kExpectedText;
    };
    if (engine_first) run_ours();
    b = bare_decode(bare.get(), audio.samples, threads);
    if (!engine_first) run_ours();
    engine_first = !engine_first;
    ok = ok && b.ok;
    bare_total += b.call;
    state_total += b.state;
    ours_total += ours;
    pair_ratios.push_back(ours / b.call);
    state.SetIterationTime(ours);
  }
  if (!ok) {
    state.SkipWithError("a decode did not give the model's word");
    return;
  }

  // Memory of one decode each, model included (both contexts are resident).
  const double resident = rss_mb();
  reset_peak();
  bare_decode(bare.get(), audio.samples, threads);
  const double bare_peak = peak_mb() - resident;
  reset_peak();
  (void)engine->transcribe_audio(audio, zuv::ContextSnapshot{});
  const double ours_peak = peak_mb() - resident;

  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_s"] = bare_total / n;
  state.counters["state_s"] = state_total / n;
  state.counters["ours_s"] = ours_total / n;
  state.counters["ours/bare"] = ours_total / bare_total;
  state.counters["ours/bare_median"] = median(pair_ratios);
  state.counters["ours/(bare+state)"] = ours_total / (bare_total + state_total);
  state.counters["threads"] = threads;
  state.counters["decode_peak_bare_MB"] = bare_peak;
  state.counters["decode_peak_ours_MB"] = ours_peak;
}

// CPU time of the whole process: during a partial decode that is the decode's own work (the
// feeding thread only sleeps and queues 100 ms of audio at a time).
double process_cpu_s() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The recogniser of the dictation, timing each decode it is asked for.
struct DecodeLog {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> partials;
  double partial_cpu_s = 0.0;
  int partials_abandoned = 0;
  int partials_left_running = 0;  // given-up partial decodes still running when the final began
  std::optional<std::pair<Clock::time_point, Clock::time_point>> final;
};

struct TimedWhisper {
  using Prompt = zuv::WhisperPrompt;

  zuv::NativeWhisperEngine engine;
  std::shared_ptr<DecodeLog> log;

  Prompt prompt_for(const zuv::ContextSnapshot& context) const {
    return engine.prompt_for(context);
  }
  zuv::Result<zuv::Transcript> transcribe_audio(const zuv::AudioChunk& audio,
                                                const Prompt& prompt) const {
    const auto start = Clock::now();
    const std::size_t left_running = engine.partial_decodes_running();
    auto result = engine.transcribe_audio(audio, prompt);
    std::lock_guard lock(log->mutex);
    log->final.emplace(start, Clock::now());
    log->partials_left_running = static_cast<int>(left_running);
    return result;
  }
  zuv::Result<std::optional<zuv::Transcript>> transcribe_partial_audio(
      zuv::AudioChunk audio, const Prompt& prompt, std::stop_token abandon) const {
    const auto start = Clock::now();
    const double cpu = process_cpu_s();
    auto result = engine.transcribe_partial_audio(std::move(audio), prompt, abandon);
    const double cpu_used = process_cpu_s() - cpu;
    std::lock_guard lock(log->mutex);
    log->partials.emplace_back(start, Clock::now());
    log->partial_cpu_s += cpu_used;
    if (abandon.stop_requested()) ++log->partials_abandoned;
    return result;
  }
};

// 32 vocabulary terms of a plausible user; the engine keeps those that fit the prompt budget.
zuv::ContextSnapshot vocabulary_context() {
  zuv::ContextSnapshot context;
  context.vocabulary_hints = {
      "Zuv",       "Hinglish",  "Kubernetes", "PostgreSQL",   "Grafana",     "Priya Raman",
      "Okonkwo",   "Bangalore", "Dutta & Co", "QBR",          "OKR",         "roadmap",
      "Figma",     "Jira",      "Confluence", "Anand",        "Schrödinger", "Nguyen",
      "Wrocław",   "Terraform", "gRPC",       "WebKit",       "Vite",        "Zustand",
      "Ljubljana", "Saoirse",   "Tadhg",      "Ravi Shankar", "Chennai",     "Kolkata",
      "Mehta",     "Varanasi"};
  return context;
}

// How partial decodes run in the StreamingDictation variants: 0 as before (the model's whole
// encoder context, every thread, on the worker's thread), 1 the encoder sized to the window on
// a thread of its own (adopted), 2 that and half the threads, 3 that and a quarter of the
// threads, 4 sized but on the worker's thread (the final decode waits for the rest of a given-up
// partial's computation), 5 sized and apart, but a given-up partial keeps its priority (it
// competes with the final decode for the processors).
zuv::NativeWhisperEngine::PartialDecoding partial_mode(int mode, std::uint32_t threads) {
  switch (mode) {
    case 0:
      return {.encoder_sized_to_audio = false, .threads = 0, .apart = false};
    case 1:
      return {.encoder_sized_to_audio = true, .threads = 0};
    case 2:
      return {.encoder_sized_to_audio = true, .threads = std::max<std::uint32_t>(threads / 2, 1)};
    case 3:
      return {.encoder_sized_to_audio = true, .threads = std::max<std::uint32_t>(threads / 4, 1)};
    case 4:
      return {.encoder_sized_to_audio = true, .threads = 0, .apart = false};
    default:
      return {.encoder_sized_to_audio = true, .threads = 0, .yield_when_given_up = false};
  }
}

void StreamingDictation(benchmark::State& state) {
  const fs::path& path = model_path(state);
  const double before_load = rss_mb();
  auto loaded = zuv::NativeWhisperEngine::load(path);
  const double model_mb = rss_mb() - before_load;
  if (!loaded) {
    state.SkipWithError("the generated model does not load");
    return;
  }
  const std::optional<zuv::NativeWhisperEngine> engine = loaded->with_partial_decoding(
      partial_mode(static_cast<int>(state.range(2)), loaded->threads()));
  const zuv::ContextSnapshot context =
      state.range(3) != 0 ? vocabulary_context() : zuv::ContextSnapshot{};
  const std::vector<whisper_token> prompt = engine->prompt_for(context).tokens;
  const double seconds = static_cast<double>(state.range(1));
  const std::vector<float> speech = utterance(seconds);
  const std::size_t chunk_samples = kSampleRate * kCaptureChunk.count() / 1000;

  // The bare call on the whole utterance runs after each dictation, so both see the same load.
  BareContext bare = load_bare(path);
  if (!bare) {
    state.SkipWithError("the generated model does not load");
    return;
  }
  double tail_total = 0.0, e2e_total = 0.0, in_flight_total = 0.0, final_total = 0.0;
  double partial_work_total = 0.0, work_before_end_total = 0.0, work_total = 0.0;
  double partial_decodes = 0.0, partial_texts = 0.0, peak_added = 0.0, bare_total = 0.0;
  double partial_cpu_total = 0.0, abandoned_total = 0.0, left_running_total = 0.0;
  bool ok = true;
  for (auto _ : state) {
    auto log = std::make_shared<DecodeLog>();
    auto rolling = zuv::RollingWindowStreamingEngine<TimedWhisper>::with_max_session(
        TimedWhisper{*engine, log}, zuv::kDictationStepMs, zuv::kDictationWindowMs, zuv::kDictationMaxSessionMs);
    const double resident = rss_mb();
    reset_peak();
    auto worker = zuv::StreamingAsrWorker::with_limits(
        std::make_unique<zuv::RollingWindowStreamingEngine<TimedWhisper>>(std::move(*rolling)),
        context, std::nullopt, zuv::kDictationPendingSampleLimit);

    const auto start = Clock::now();
    std::size_t k = 0;
    for (std::size_t offset = 0; offset < speech.size(); offset += chunk_samples, ++k) {
      std::this_thread::sleep_until(start + kCaptureChunk * (k + 1));  // the chunk has been recorded
      const std::size_t end = std::min(offset + chunk_samples, speech.size());
      ok = ok && worker->push_audio(zuv::AudioChunk{{speech.begin() + static_cast<std::ptrdiff_t>(offset),
                                                     speech.begin() + static_cast<std::ptrdiff_t>(end)},
                                                    zuv::kCanonicalAudioFormat});
      partial_texts += static_cast<double>(worker->drain_events().size());
    }
    const auto end_of_speech = Clock::now();
    auto transcript = worker->finish();
    const auto done = Clock::now();
    peak_added = std::max(peak_added, peak_mb() - resident);

    std::unique_lock lock(log->mutex);
    if (!transcript || transcript->text != kExpectedText || !log->final) {
      state.SkipWithError("the dictation did not give the model's word");
      return;
    }
    double before_end = 0.0, partial_work = 0.0;
    for (const auto& [from, to] : log->partials) {
      partial_work += seconds_between(from, to);
      before_end += seconds_between(from, std::min(to, end_of_speech));
    }
    const double final_decode = seconds_between(log->final->first, log->final->second);
    const double tail = seconds_between(end_of_speech, done);
    tail_total += tail;
    e2e_total += seconds_between(start, done);
    in_flight_total += std::max(0.0, seconds_between(end_of_speech, log->final->first));
    final_total += final_decode;
    partial_work_total += partial_work;
    work_before_end_total += before_end;
    work_total += partial_work + final_decode;
    partial_decodes += static_cast<double>(log->partials.size());
    partial_cpu_total += log->partial_cpu_s;
    abandoned_total += log->partials_abandoned;
    left_running_total += log->partials_left_running;
    state.SetIterationTime(tail);
    lock.unlock();

    // On a fresh thread, as the final decode runs on the worker's fresh thread.
    const BareTiming b =
        std::async(std::launch::async, [&] {
          return bare_decode(bare.get(), speech, static_cast<int>(engine->threads()), prompt);
        }).get();
    if (!b.ok) {
      state.SkipWithError("the bare call did not give the model's word");
      return;
    }
    bare_total += b.call;
  }
  if (!ok) {
    state.SkipWithError("the worker refused audio");
    return;
  }

  const auto n = static_cast<double>(state.iterations());
  const double bare_call = bare_total / n;
  state.counters["bare_s"] = bare_call;
  state.counters["e2e_s"] = e2e_total / n;
  state.counters["e2e/bare"] = e2e_total / n / bare_call;
  state.counters["after_speech_s"] = tail_total / n;
  state.counters["after_speech/bare"] = tail_total / n / bare_call;
  state.counters["in_flight_wait_s"] = in_flight_total / n;
  state.counters["final_decode/bare"] = final_total / n / bare_call;
  state.counters["target_s"] = 1.05 * bare_call + 0.030;
  state.counters["after_speech/target"] = tail_total / n / (1.05 * bare_call + 0.030);
  state.counters["partial_cpu_per_speech_s"] = partial_cpu_total / n / seconds;
  state.counters["partials_abandoned"] = abandoned_total / n;
  state.counters["partials_left_running"] = left_running_total / n;
  state.counters["prompt_tokens"] = static_cast<double>(prompt.size());
  state.counters["partials"] = partial_decodes / n;
  state.counters["partial_texts"] = partial_texts / n;
  state.counters["partial_work_s"] = partial_work_total / n;
  state.counters["work_done_by_end_of_speech"] = work_before_end_total / work_total;
  state.counters["work/bare"] = work_total / n / bare_call;
  state.counters["model_MB"] = model_mb;
  state.counters["dictation_peak_MB"] = peak_added;
}

void utterances(benchmark::internal::Benchmark* b) {
  b->ArgNames({"model", "seconds"});
  for (const int model : {0, 1}) {
    for (const int seconds : {5, 20}) b->Args({model, seconds});
  }
}

// Every size with partials as before and as adopted, and the adopted ones with the full
// vocabulary prompt on both sides. The other partial variants: StreamingDictationVariants.
void dictations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"model", "seconds", "partials", "prompt"});
  for (const int model : {0, 1}) {
    for (const int seconds : {5, 20}) {
      for (const int partials : {0, kAdoptedPartials}) b->Args({model, seconds, partials, 0});
      b->Args({model, seconds, kAdoptedPartials, 1});
    }
  }
}

// Fewer threads for partials, and every size with the prompt and given-up partials waited for
// (4) or left running at their priority (5).
void partial_variants(benchmark::internal::Benchmark* b) {
  b->ArgNames({"model", "seconds", "partials", "prompt"});
  for (const int partials : {2, 3}) b->Args({0, 5, partials, 0});
  for (const int model : {0, 1}) {
    for (const int seconds : {5, 20}) {
      for (const int partials : {4, 5}) b->Args({model, seconds, partials, 1});
    }
  }
}

BENCHMARK(WhisperDecode)->Apply(utterances)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(StreamingDictation)
    ->Name("StreamingDictationVariants")
    ->Apply(partial_variants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(StreamingDictation)
    ->Apply(dictations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
