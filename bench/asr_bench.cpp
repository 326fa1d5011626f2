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
// DictationLatency/<model>/<seconds>/<cached>: the same through the application's dictation
//   worker up to the delivered text (see below).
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
#include "zuv/snippets/snippet_store.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/whisper_model.hpp"
#include "whisper_baseline.hpp"

#if __has_include("zuv/app/dictation/dictation_worker.hpp")
#include <atomic>

#include "zuv/app/dictation/delivery.hpp"
#include "zuv/app/dictation/dictation_worker.hpp"
#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/platform/fake_clipboard.hpp"
#include "zuv/platform/fake_keyboard.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using zuv::bench::BareContext;
using zuv::bench::BareTiming;
using zuv::bench::bare_decode;
using zuv::bench::Clock;
using zuv::bench::load_bare;
using zuv::bench::median;
using zuv::bench::ModelFiles;
using zuv::bench::seconds_between;
using zuv::testing::WhisperModelSize;

constexpr int kSampleRate = 16000;
constexpr auto kCaptureChunk = std::chrono::milliseconds(100);
constexpr const char* kExpectedText = "hello";
// The partial_mode the engine uses by default.
constexpr int kAdoptedPartials = 1;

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

// SnippetLookup/<model>/<keystore>: what snippets add to the end of a dictation: the worker
//   loads the account's "snippets.state" (SnippetStore::load_or_default) after recognition and
//   resolves the transcript. The file holds the 200 records a state may hold: 100 active
//   snippets and 100 tombstones (as trigger collisions of a merge leave them). The transcript
//   matches no trigger, so every trigger is compared, and again once its full stop is dropped.
//   keystore 0 is the fake key store in memory; 1 the session's Secret Service (skipped when none
//   answers; see bench/README.md for running it on a private bus). Baseline: the bare
//   whisper_full_with_state call on 5 s of audio with the same model, measured in the same run.
template <class Keys>
double snippet_lookup_seconds(const zuv::SnippetStore<Keys>& store, bool& ok) {
  const auto t0 = Clock::now();
  auto loaded = store.load_or_default();
  const std::string* expansion = loaded ? loaded->resolve("Please send the quarterly report to Dana.") : nullptr;
  const double seconds = seconds_between(t0, Clock::now());
  ok = ok && loaded && loaded->records.size() == zuv::kSnippetRecordsMax && expansion == nullptr;
  return seconds;
}

template <class Keys>
void run_snippet_lookup(benchmark::State& state, Keys keys) {
  std::string pattern = (fs::temp_directory_path() / "zuv-snippet-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const zuv::SnippetStore<Keys> store(dir / "snippets.state", keys);
  zuv::SnippetState snippets;
  snippets.version = 200;
  for (int i = 0; i < 200; ++i) {
    std::string id = zuv::detail::new_snippet_id();
    const bool tombstone = i % 2 == 1;
    snippets.records.emplace(id, zuv::SnippetRecord{
                                     .id = id,
                                     .trigger = "my trigger number " + std::to_string(tombstone ? i - 1 : i),
                                     .expansion = std::string(400, 'x') + "\nKind regards,\nDana",
                                     .revision = 3,
                                     .updated_at_ms = 1'765'000'000'000 + static_cast<std::uint64_t>(i),
                                     .device_id = tombstone ? "device-b" : "device-a",
                                     .deleted = tombstone,
                                     .privacy_context = {}});
  }
  if (auto saved = store.save(snippets); !saved) {
    state.SkipWithError(("the key store is not available: " + saved.error().message).c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return;
  }
  const fs::path& path = model_path(state);
  const auto engine = zuv::NativeWhisperEngine::load(path);
  BareContext bare = load_bare(path);
  if (!engine || !bare) {
    state.SkipWithError("the generated model does not load");
    return;
  }

  bool ok = true;
  double total = 0.0;
  for (auto _ : state) {
    const double seconds = snippet_lookup_seconds(store, ok);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  std::vector<double> bare_calls;
  const std::vector<float> audio = utterance(5.0);
  const int threads = static_cast<int>(engine->threads());
  for (int i = 0; i < 3; ++i) {
    const BareTiming b = bare_decode(bare.get(), audio, threads);
    ok = ok && b.ok;
    bare_calls.push_back(b.call);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!ok) {
    state.SkipWithError("a lookup or a bare decode did not give the expected result");
    return;
  }
  const double lookup = total / static_cast<double>(state.iterations());
  const double bare_call = median(bare_calls);
  state.counters["lookup_s"] = lookup;
  state.counters["bare_s"] = bare_call;
  state.counters["lookup/bare"] = lookup / bare_call;
}

void SnippetLookup(benchmark::State& state) {
  if (state.range(1) == 0) {
    run_snippet_lookup(state, zuv::testing::FakeLocalKeyStore{});
  } else {
    run_snippet_lookup(state, zuv::SystemLocalKeyStore{});
  }
}

BENCHMARK(SnippetLookup)
    ->ArgNames({"model", "keystore"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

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
  std::vector<whisper_token> final_prompt;  // what the final decode was prompted with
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
    log->final_prompt = prompt.tokens;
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

#if __has_include("zuv/app/dictation/dictation_worker.hpp")
// DictationLatency/<model>/<seconds>/<cached>: a whole dictation through the application's
// worker (run_with with the real capture, recogniser, text stages and delivery), the microphone
// being a fake device that plays the utterance in real time in 100 ms blocks, the text going into
// a field of the fake accessibility tree. The user stops as soon as the device has played the
// utterance. The reported time runs from that stop request to the delivery's end (the insertion
// stage reported by deliver_final_text); the counters break it down (the capture's end, the wait
// for the final decode, the final decode itself, the text stages, the delivery) and relate it to
// the bare whisper_full_with_state call on the same audio, model, prompt and thread count, run
// after each dictation on a fresh thread. press_to_capturing_s: from the start of run_with to the
// control reaching Capturing; cached=1 keeps the host (the speech model stays cached after the
// first, untimed dictation), cached=0 is the first dictation after launch (a fresh host loads
// the model before the microphone opens).
struct DictationDesktop {
  std::shared_ptr<zuv::platform::FakeAccessibility> ax = std::make_shared<zuv::platform::FakeAccessibility>();
  zuv::platform::FakeAccessibility::ElementId field = 0;
  std::shared_ptr<zuv::platform::FakeClipboard> board = std::make_shared<zuv::platform::FakeClipboard>();
  std::shared_ptr<zuv::platform::FakeKeyEvents> keys = std::make_shared<zuv::platform::FakeKeyEvents>();
  std::shared_ptr<zuv::platform::FakeModifierSource> mods = std::make_shared<zuv::platform::FakeModifierSource>();
  std::shared_ptr<zuv::platform::FakeKeyboardLayoutSource> layout =
      std::make_shared<zuv::platform::FakeKeyboardLayoutSource>();

  DictationDesktop() {
    zuv::platform::set_accessibility_backend(ax);
    const auto app = ax->add_application(42, "Notes");
    field = ax->add_text_field(ax->add_element(app, "AXWindow"), "", {0, 0});
    ax->focus(field);
    layout->set({"us", ""});
    zuv::platform::set_general_clipboard(board);
    zuv::platform::set_key_events(keys);
    zuv::platform::set_modifier_source(mods);
    zuv::platform::set_keyboard_layout_source(layout);
  }
  ~DictationDesktop() {
    zuv::platform::set_keyboard_layout_source(nullptr);
    zuv::platform::set_modifier_source(nullptr);
    zuv::platform::set_key_events(nullptr);
    zuv::platform::set_general_clipboard(nullptr);
    zuv::platform::set_accessibility_backend(nullptr);
  }
  // The field emptied and focused again, so every dictation inserts at the same place.
  zuv::SystemInsertionTarget reset() {
    ax->set_text(field, "", {0, 0});
    ax->focus(field);
    return zuv::SystemInsertionTarget::make(*zuv::AXUIElement::adopt(ax->element(field)), 42,
                                            zuv::SelectionRange{0, 0}, std::nullopt, std::nullopt, {},
                                            zuv::EditorRoute::native);
  }
};

struct DictationTimes {
  std::mutex mutex;
  std::map<zuv::app::WorkerCheckpoint, Clock::time_point> reached;
  std::optional<Clock::time_point> inserted;
};

void DictationLatency(benchmark::State& state) {
  using zuv::app::WorkerCheckpoint;
  const fs::path& path = model_path(state);
  const double seconds = static_cast<double>(state.range(1));
  const bool cached = state.range(2) != 0;
  const std::vector<float> speech = utterance(seconds);
  std::string dir_pattern = (fs::temp_directory_path() / "zuv-dictation-bench-XXXXXX").string();
  if (::mkdtemp(dir_pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const fs::path runtime_dir = dir_pattern;
  DictationDesktop desktop;
  auto audio = std::make_shared<zuv::platform::FakeAudioInput>();
  audio->set_devices({{.id = "mic", .name = "Bench microphone"}});
  audio->set_default_device("mic");
  BareContext bare = load_bare(path);
  if (!bare) {
    state.SkipWithError("the generated model does not load");
    return;
  }
  auto personal = std::make_shared<std::atomic<bool>>(true);
  auto scope = std::make_shared<std::atomic<bool>>(true);

  auto log = std::make_shared<DecodeLog>();
  auto times = std::make_shared<DictationTimes>();
  auto services = zuv::app::DictationWorkerServices::system();
  std::uint32_t threads = 0;
  services.streaming_engine =
      [&log, &threads](zuv::NativeWhisperEngine engine) -> zuv::Result<std::unique_ptr<zuv::StreamingAsrEngine>> {
    threads = engine.threads();
    auto rolling = zuv::RollingWindowStreamingEngine<TimedWhisper>::with_max_session(
        TimedWhisper{std::move(engine), log}, zuv::kDictationStepMs, zuv::kDictationWindowMs,
        zuv::kDictationMaxSessionMs);
    if (!rolling) return zuv::fail(std::move(rolling.error()));
    return std::make_unique<zuv::RollingWindowStreamingEngine<TimedWhisper>>(std::move(*rolling));
  };
  services.at_checkpoint = [&times](WorkerCheckpoint at) {
    std::lock_guard lock(times->mutex);
    times->reached[at] = Clock::now();
  };
  services.stage_finished = [&times](const zuv::app::StageReport& report) {
    if (report.stage != zuv::app::DictationStage::Insertion) return;
    std::lock_guard lock(times->mutex);
    times->inserted = Clock::now();
  };

  auto host = std::make_unique<zuv::app::DictationHost>();
  // One dictation; fills the times and returns the delivered text (empty on failure).
  struct Run {
    std::string text;
    Clock::time_point called, capturing, stop, returned;
  };
  const auto dictate = [&]() -> Run {
    log = std::make_shared<DecodeLog>();
    times = std::make_shared<DictationTimes>();
    audio->set_playback({.samples = speech, .block_frames = 1600, .block_interval = kCaptureChunk});
    zuv::app::DictationRequest request;
    request.settings.language_id = "en";
    request.destination = zuv::app::DictationDestination{zuv::app::DictationDestination::Kind::Normal};
    request.focused_application = zuv::FocusedApplication{"org.example.notes", "Notes", "Draft"};
    request.runtime_dir = runtime_dir;
    request.personalization_ticket = zuv::app::LearningTicket(personal, "account");
    request.scope_ticket = zuv::app::LearningTicket(scope, "account");
    request.correction_ticket = zuv::app::LearningTicket(personal, "account");
    request.model_path = path;
    request.audio_input = audio;
    request.input_device_id = "mic";
    request.app_adaptation = [] { return std::optional<bool>(true); };
    request.target = std::optional<zuv::SystemInsertionTarget>(desktop.reset());
    auto control = host->begin();
    if (!control) return {};
    Run run;
    std::atomic<bool> done{false};
    std::thread user([&] {
      bool seen_capturing = false;
      while (!done.load()) {
        if (!seen_capturing && (*control)->phase() == zuv::app::DictationPhase::Capturing) {
          run.capturing = Clock::now();
          seen_capturing = true;
        }
        // The whole utterance has been recorded: the user stops.
        if (seen_capturing && audio->wait_until_played(std::chrono::milliseconds(1))) {
          run.stop = Clock::now();
          (*control)->stop();
          return;
        }
        if (!seen_capturing) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    zuv::app::DictationCallbacks callbacks;
    run.called = Clock::now();
    auto result = zuv::app::run_with(*host, *control, std::move(request), callbacks, services);
    run.returned = Clock::now();
    done = true;
    user.join();
    host->finish(*control);
    if (result) {
      if (const auto* delivered = std::get_if<zuv::app::DictationOutcome::Delivered>(&result->value)) {
        if (desktop.ax->text(desktop.field) == delivered->text) run.text = delivered->text;
      }
    }
    return run;
  };

  if (cached && dictate().text.empty()) {  // loads and caches the model, untimed
    state.SkipWithError("the warm-up dictation delivered nothing");
    return;
  }
  double total = 0.0, capture_end = 0.0, wait = 0.0, final_decode = 0.0, text = 0.0, delivery = 0.0;
  double after_delivery = 0.0, press = 0.0, bare_total = 0.0;
  std::vector<double> ratios;
  for (auto _ : state) {
    if (!cached) host = std::make_unique<zuv::app::DictationHost>();  // as just launched
    const Run run = dictate();
    std::unique_lock lock(times->mutex);
    const auto& at = times->reached;
    if (run.text.empty() || !times->inserted || !log->final || !at.contains(WorkerCheckpoint::CaptureDone) ||
        !at.contains(WorkerCheckpoint::RecognitionFinished) || !at.contains(WorkerCheckpoint::BeforeDelivery)) {
      state.SkipWithError("the dictation did not deliver the model's word into the field");
      return;
    }
    const double latency = seconds_between(run.stop, *times->inserted);
    total += latency;
    capture_end += seconds_between(run.stop, at.at(WorkerCheckpoint::CaptureDone));
    wait += seconds_between(at.at(WorkerCheckpoint::CaptureDone), log->final->first);
    final_decode += seconds_between(log->final->first, log->final->second);
    text += seconds_between(at.at(WorkerCheckpoint::RecognitionFinished), at.at(WorkerCheckpoint::BeforeDelivery));
    delivery += seconds_between(at.at(WorkerCheckpoint::BeforeDelivery), *times->inserted);
    after_delivery += seconds_between(*times->inserted, run.returned);
    press += seconds_between(run.called, run.capturing);
    const std::vector<whisper_token> prompt = log->final_prompt;
    lock.unlock();
    state.SetIterationTime(latency);

    const BareTiming b = std::async(std::launch::async, [&] {
                           return bare_decode(bare.get(), speech, static_cast<int>(threads), prompt);
                         }).get();
    if (!b.ok) {
      state.SkipWithError("the bare call did not give the model's word");
      return;
    }
    bare_total += b.call;
    ratios.push_back(latency / b.call);
  }
  std::error_code ignored;
  fs::remove_all(runtime_dir, ignored);

  const auto n = static_cast<double>(state.iterations());
  const double bare_call = bare_total / n;
  state.counters["bare_s"] = bare_call;
  state.counters["stop_to_delivered_s"] = total / n;
  state.counters["delivered/bare"] = total / n / bare_call;
  state.counters["delivered/bare_median"] = median(ratios);
  state.counters["delivered/target"] = total / n / (1.05 * bare_call + 0.030);
  state.counters["capture_end_s"] = capture_end / n;
  state.counters["final_wait_s"] = wait / n;
  state.counters["final_decode_s"] = final_decode / n;
  state.counters["final_decode/bare"] = final_decode / n / bare_call;
  state.counters["text_stages_s"] = text / n;
  state.counters["delivery_s"] = delivery / n;
  state.counters["after_delivery_s"] = after_delivery / n;
  state.counters["press_to_capturing_s"] = press / n;
  state.counters["threads"] = threads;
}

void dictation_latencies(benchmark::internal::Benchmark* b) {
  b->ArgNames({"model", "seconds", "cached"});
  for (const int model : {0, 1}) {
    for (const int seconds : {5, 20}) b->Args({model, seconds, 1});
    b->Args({model, 5, 0});
  }
}

BENCHMARK(DictationLatency)
    ->Apply(dictation_latencies)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

}  // namespace
