#include "zuv/speech/streaming_asr.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zuv/speech/abandonable_calls.hpp"
#include "zuv/testing/whisper_model.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using Partial = StreamingWorkerEvent::PartialText;
using Final = StreamingWorkerEvent::FinalTranscript;
using WorkerError = StreamingWorkerEvent::WorkerError;

constexpr auto kPatience = 10s;  // how long a test waits for the worker before it gives up

// Shared between a test and its fake engine and session: what the worker did, and gates that
// hold the worker thread inside start_stream or push_audio until the test opens them.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;

  bool start_open = true;
  bool push_open = true;
  std::optional<ZuvError> start_error;
  std::deque<Result<std::vector<TranscriptUpdate>>> push_results;  // then no updates
  std::function<Result<Transcript>()> on_finish = [] { return Result<Transcript>(Transcript{"final", "fake", "en"}); };
  bool throw_on_push = false;

  std::string thread_name;
  std::vector<std::vector<float>> pushed;
  std::vector<std::vector<float>> ingested;
  int pushes_entered = 0;
  int finishes = 0;
  bool session_destroyed = false;
  bool engine_destroyed = false;

  void open_start() { update([&] { start_open = true; }); }
  void open_push() { update([&] { push_open = true; }); }
  void update(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // Waits until `done` holds; false when the worker took too long.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, done);
  }
};

class FakeSession final : public StreamingAsrSession {
 public:
  explicit FakeSession(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeSession() override {
    script_->update([&] { script_->session_destroyed = true; });
  }

  Result<std::vector<TranscriptUpdate>> push_audio(const AudioChunk& audio) override {
    std::unique_lock lock(script_->mutex);
    EXPECT_EQ(audio.format, kCanonicalAudioFormat);
    ++script_->pushes_entered;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return script_->push_open; });
    if (script_->throw_on_push) throw std::runtime_error("fault in push");
    script_->pushed.push_back(audio.samples);
    if (script_->push_results.empty()) return std::vector<TranscriptUpdate>{};
    auto result = std::move(script_->push_results.front());
    script_->push_results.pop_front();
    return result;
  }

  Result<void> ingest_audio(const AudioChunk& audio) override {
    std::lock_guard lock(script_->mutex);
    script_->ingested.push_back(audio.samples);
    return {};
  }

  Result<Transcript> finish() override {
    std::function<Result<Transcript>()> on_finish;
    {
      std::lock_guard lock(script_->mutex);
      ++script_->finishes;
      on_finish = script_->on_finish;
    }
    return on_finish();
  }

 private:
  std::shared_ptr<Script> script_;
};

class FakeEngine final : public StreamingAsrEngine {
 public:
  explicit FakeEngine(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeEngine() override {
    script_->update([&] { script_->engine_destroyed = true; });
  }

  Result<std::unique_ptr<StreamingAsrSession>> start_stream(const ContextSnapshot&,
                                                            std::stop_token = {}) const override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(script_->mutex);
    script_->thread_name = name;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return script_->start_open; });
    if (script_->start_error) return fail(*script_->start_error);
    return std::make_unique<FakeSession>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

AudioChunk chunk(std::size_t count, float value = 0.25f, AudioFormat format = kCanonicalAudioFormat) {
  return AudioChunk{std::vector<float>(count, value), format};
}

class StreamingAsrWorkerTest : public ::testing::Test {
 protected:
  StreamingAsrWorker start(std::optional<std::size_t> chunk_limit = std::nullopt,
                           std::size_t sample_limit = kDictationPendingSampleLimit) {
    auto worker =
        StreamingAsrWorker::with_limits(std::make_unique<FakeEngine>(script_), {}, chunk_limit, sample_limit);
    EXPECT_TRUE(worker.has_value()) << worker.error();
    return std::move(*worker);
  }

  // Drains until `count` events have arrived (or the patience runs out).
  static std::vector<StreamingWorkerEvent> drain(StreamingAsrWorker& worker, std::size_t count) {
    std::vector<StreamingWorkerEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (auto& event : worker.drain_events()) events.push_back(std::move(event));
      std::this_thread::sleep_for(1ms);
    }
    return events;
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

TEST_F(StreamingAsrWorkerTest, ZeroLimitsAreRefusedAndTheEngineReleased) {
  for (const auto& [chunks, samples] : {std::pair<std::optional<std::size_t>, std::size_t>{0, 100},
                                       std::pair<std::optional<std::size_t>, std::size_t>{std::nullopt, 0}}) {
    script_->engine_destroyed = false;
    const auto worker = StreamingAsrWorker::with_limits(std::make_unique<FakeEngine>(script_), {}, chunks, samples);
    ASSERT_FALSE(worker.has_value());
    EXPECT_EQ(worker.error(), ZuvError::invalid_input("streaming ASR worker queue capacity must be greater than zero"));
    EXPECT_TRUE(script_->engine_destroyed);
  }
}

TEST_F(StreamingAsrWorkerTest, SendsVisiblePartialsThenTheFinalTranscript) {
  script_->push_results = {
      std::vector<TranscriptUpdate>{{"   ", false}, {" one", false}, {"final-flagged", true}, {"\u3000", false}},
      std::vector<TranscriptUpdate>{{" two ", false}},
  };
  StreamingAsrWorker worker = start();
  ASSERT_TRUE(worker.push_audio(chunk(1600)));
  ASSERT_TRUE(script_->wait_for([&] { return script_->pushed.size() == 1; }));
  ASSERT_TRUE(worker.push_audio(chunk(800)));
  ASSERT_TRUE(worker.push_audio(AudioChunk{}));  // empty: accepted, nothing queued

  // Events arrive in order, so once " two " is here nothing blank can still be on its way.
  EXPECT_EQ(drain(worker, 2), (std::vector<StreamingWorkerEvent>{{Partial{" one"}}, {Partial{" two "}}}));
  EXPECT_EQ(script_->thread_name, "zuv-streaming-a");  // Linux keeps 15 bytes of a thread name

  EXPECT_EQ(worker.finish(), (Transcript{"final", "fake", "en"}));
  EXPECT_EQ(script_->pushed, (std::vector<std::vector<float>>{std::vector<float>(1600, 0.25f),
                                                              std::vector<float>(800, 0.25f)}));
  EXPECT_TRUE(script_->session_destroyed);
  EXPECT_EQ(worker.finish().error(), ZuvError::state("streaming ASR worker has already finished"));
  EXPECT_EQ(worker.push_audio(chunk(16)).error(),
            ZuvError::state("cannot push audio after streaming ASR worker finish or termination"));
  EXPECT_TRUE(worker.drain_events().empty());
}

TEST_F(StreamingAsrWorkerTest, AudioPendingAtFinishIsDecodedNotLost) {
  script_->start_open = false;
  StreamingAsrWorker worker = start();
  ASSERT_TRUE(worker.push_audio(chunk(100, 0.1f)));
  ASSERT_TRUE(worker.push_audio(chunk(50, 0.2f)));
  auto final = std::async(std::launch::async, [&] { return worker.finish(); });
  // Normally finish has begun by now and the thread ingests the audio in its finishing turn;
  // either way every sample reaches the session once, in order.
  std::this_thread::sleep_for(50ms);
  script_->open_start();
  ASSERT_EQ(final.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(final.get(), (Transcript{"final", "fake", "en"}));

  std::vector<float> seen;
  for (const auto* part : {&script_->pushed, &script_->ingested}) {
    for (const auto& samples : *part) seen.insert(seen.end(), samples.begin(), samples.end());
  }
  std::vector<float> expected(100, 0.1f);
  expected.insert(expected.end(), 50, 0.2f);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(script_->finishes, 1);
}

TEST_F(StreamingAsrWorkerTest, FinishWithoutAudioReportsTheSessionsFailureAsText) {
  // The rolling-window session refuses to finish without audio; the worker passes on its
  // display text.
  struct Silent {
    using Prompt = int;
    Prompt prompt_for(const ContextSnapshot&) const { return 0; }
    Result<Transcript> transcribe_audio(const AudioChunk&, Prompt) const { return Transcript{}; }
    Result<std::optional<Transcript>> transcribe_partial_audio(const AudioChunk&, Prompt,
                                                               std::stop_token) const {
      return std::optional<Transcript>{};
    }
  };
  auto engine = RollingWindowStreamingEngine<Silent>::with_max_session({}, 1200, 8000, 1800000);
  ASSERT_TRUE(engine.has_value());
  auto worker = StreamingAsrWorker::with_limits(
      std::make_unique<RollingWindowStreamingEngine<Silent>>(std::move(*engine)), {}, std::nullopt, 960000);
  ASSERT_TRUE(worker.has_value());
  EXPECT_EQ(worker->finish().error(), ZuvError::asr("invalid input: cannot finalize streaming ASR without audio"));
}

TEST_F(StreamingAsrWorkerTest, FinishGivesUpARunningPartialDecodeInsteadOfWaitingForIt) {
  // A recogniser whose partial decode runs until it is abandoned (or far too long).
  struct Slow {
    struct Log {
      std::mutex mutex;
      std::condition_variable changed;
      int partials_entered = 0;
      bool abandoned_seen = false;
    };
    using Prompt = int;
    Prompt prompt_for(const ContextSnapshot&) const { return 0; }
    Result<Transcript> transcribe_audio(const AudioChunk& audio, Prompt) const {
      return Transcript{"final of " + std::to_string(audio.samples.size()), "fake", "en"};
    }
    Result<std::optional<Transcript>> transcribe_partial_audio(const AudioChunk&, Prompt,
                                                               std::stop_token abandon) const {
      std::unique_lock lock(log->mutex);
      ++log->partials_entered;
      log->changed.notify_all();
      std::condition_variable_any wait;
      wait.wait_for(lock, abandon, 30s, [] { return false; });
      log->abandoned_seen = abandon.stop_requested();
      return std::optional<Transcript>{};
    }
    std::shared_ptr<Log> log = std::make_shared<Log>();
  };
  const Slow slow;
  auto engine = RollingWindowStreamingEngine<Slow>::with_max_session(slow, 1200, 8000, 1800000);
  ASSERT_TRUE(engine.has_value());
  auto worker = StreamingAsrWorker::with_limits(
      std::make_unique<RollingWindowStreamingEngine<Slow>>(std::move(*engine)), {}, std::nullopt,
      960000);
  ASSERT_TRUE(worker.has_value());

  ASSERT_TRUE(worker->push_audio(chunk(19200)));  // one step: a partial decode starts
  {
    std::unique_lock lock(slow.log->mutex);
    ASSERT_TRUE(slow.log->changed.wait_for(lock, kPatience,
                                           [&] { return slow.log->partials_entered == 1; }));
  }
  ASSERT_TRUE(worker->push_audio(chunk(19200)));  // waits for the next turn, which is the last
  const auto begun = std::chrono::steady_clock::now();
  const auto transcript = worker->finish();
  const auto waited = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(transcript->text, "final of 38400");  // all audio, the pending chunk included
  EXPECT_LT(waited, 10s);
  std::lock_guard lock(slow.log->mutex);
  EXPECT_TRUE(slow.log->abandoned_seen);
  EXPECT_EQ(slow.log->partials_entered, 1);  // no partial of the pending audio
}

TEST_F(StreamingAsrWorkerTest, TheFinalTranscriptComesWhileAGivenUpPartialIsStillRunning) {
  using Clock = std::chrono::steady_clock;
  // A recogniser like the native one: its partial decode runs apart and cannot be interrupted
  // (it blocks until the test releases it), but its caller may stop waiting for it.
  struct Uninterruptible {
    struct Log {
      std::mutex mutex;
      std::condition_variable changed;
      int partials_entered = 0;
      bool released = false;
      bool partial_ended = false;
      std::optional<Clock::time_point> final_decoded;
      AbandonableCalls calls;
    };
    using Prompt = int;
    Prompt prompt_for(const ContextSnapshot&) const { return 0; }
    Result<Transcript> transcribe_audio(const AudioChunk& audio, Prompt) const {
      std::lock_guard lock(log->mutex);
      log->final_decoded = Clock::now();
      return Transcript{"final of " + std::to_string(audio.samples.size()), "fake", "en"};
    }
    Result<std::optional<Transcript>> transcribe_partial_audio(AudioChunk, Prompt,
                                                               std::stop_token abandon) const {
      auto done = log->calls.run(
          // The log outlives the call: its runner waits for the call when it goes.
          [log = log.get()]() -> Result<std::optional<Transcript>> {
            std::unique_lock lock(log->mutex);
            ++log->partials_entered;
            log->changed.notify_all();
            log->changed.wait(lock, [&] { return log->released; });
            log->partial_ended = true;
            log->changed.notify_all();
            return std::optional<Transcript>(Transcript{"late partial", "fake", "en"});
          },
          abandon, "zuv-test-partial");
      if (!done) return std::optional<Transcript>{};
      return std::move(*done);
    }
    std::shared_ptr<Log> log = std::make_shared<Log>();
  };
  const Uninterruptible recogniser;
  auto engine = RollingWindowStreamingEngine<Uninterruptible>::with_max_session(recogniser, 1200, 8000, 1800000);
  ASSERT_TRUE(engine.has_value());
  auto worker = StreamingAsrWorker::with_limits(
      std::make_unique<RollingWindowStreamingEngine<Uninterruptible>>(std::move(*engine)), {}, std::nullopt,
      960000);
  ASSERT_TRUE(worker.has_value());

  ASSERT_TRUE(worker->push_audio(chunk(19200)));  // one step: a partial decode starts
  {
    std::unique_lock lock(recogniser.log->mutex);
    ASSERT_TRUE(recogniser.log->changed.wait_for(lock, kPatience,
                                                 [&] { return recogniser.log->partials_entered == 1; }));
  }
  const auto transcript = worker->finish();
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(transcript->text, "final of 19200");
  {
    std::lock_guard lock(recogniser.log->mutex);
    EXPECT_FALSE(recogniser.log->partial_ended);  // the final decode did not wait for it
    EXPECT_TRUE(recogniser.log->final_decoded.has_value());
    recogniser.log->released = true;
  }
  recogniser.log->changed.notify_all();
  {
    std::unique_lock lock(recogniser.log->mutex);
    ASSERT_TRUE(recogniser.log->changed.wait_for(lock, kPatience, [&] { return recogniser.log->partial_ended; }));
  }
  // The late text reaches no one: the worker has ended and sends nothing more.
  EXPECT_TRUE(worker->drain_events().empty());
  EXPECT_EQ(worker->push_audio(chunk(10)).error(),
            ZuvError::state("cannot push audio after streaming ASR worker finish or termination"));
}

TEST_F(StreamingAsrWorkerTest, WrongFormatPoisonsTheWorker) {
  StreamingAsrWorker worker = start();
  const std::string wrong_format = "streaming ASR worker requires canonical 16 kHz mono audio";
  EXPECT_EQ(worker.push_audio(chunk(480, 0.25f, {48000, 1})).error(), ZuvError::invalid_input(wrong_format));
  // The recorded text, or, once the thread has ended with it, its display text.
  for (int i = 0; i < 3; ++i) {
    const auto pushed = worker.push_audio(chunk(16));
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().kind, ZuvError::Kind::Asr);
    EXPECT_TRUE(pushed.error().message.ends_with(wrong_format)) << pushed.error();
  }
  EXPECT_EQ(worker.finish().error(), ZuvError::asr("ASR error: " + wrong_format));
  EXPECT_TRUE(script_->pushed.empty());
  EXPECT_EQ(script_->finishes, 0);
}

TEST_F(StreamingAsrWorkerTest, QueueLimitsEndTheRecognition) {
  const std::string over = "streaming ASR pending audio exceeded its configured queue limit";
  {
    // The thread is held in start_stream, so nothing is taken from the inbox.
    script_->start_open = false;
    StreamingAsrWorker worker = start(2, kDictationPendingSampleLimit);
    ASSERT_TRUE(worker.push_audio(chunk(10)));
    ASSERT_TRUE(worker.push_audio(chunk(10)));
    EXPECT_EQ(worker.push_audio(chunk(10)).error(), ZuvError::invalid_input(over));
    script_->open_start();
    EXPECT_EQ(worker.finish().error(), ZuvError::asr("ASR error: " + over));
  }
  {
    script_ = std::make_shared<Script>();
    script_->start_open = false;
    StreamingAsrWorker worker = start(std::nullopt, 1000);
    ASSERT_TRUE(worker.push_audio(chunk(600)));
    ASSERT_TRUE(worker.push_audio(chunk(400)));  // exactly at the limit
    EXPECT_EQ(worker.push_audio(chunk(1)).error(), ZuvError::invalid_input(over));
    script_->open_start();
    EXPECT_EQ(worker.finish().error(), ZuvError::asr("ASR error: " + over));
    EXPECT_TRUE(script_->pushed.empty());
  }
}

TEST_F(StreamingAsrWorkerTest, SessionFailuresReachTheOwnerAsDisplayText) {
  {
    script_->start_error = ZuvError::invalid_input("language profile `hi` requires a multilingual Whisper model");
    StreamingAsrWorker worker = start();
    const std::string text = "invalid input: language profile `hi` requires a multilingual Whisper model";
    EXPECT_EQ(drain(worker, 1), std::vector<StreamingWorkerEvent>{{WorkerError{text}}});
    EXPECT_EQ(worker.push_audio(chunk(16)).error(), ZuvError::asr(text));
    // The event is gone; the closed channel leaves the recorded text.
    EXPECT_EQ(worker.finish().error(), ZuvError::asr(text));
  }
  {
    script_ = std::make_shared<Script>();
    script_->push_results = {fail(ZuvError::asr("Whisper inference failed: whisper_full_with_state returned -6"))};
    StreamingAsrWorker worker = start();
    ASSERT_TRUE(worker.push_audio(chunk(16)));
    const std::string text = "ASR error: Whisper inference failed: whisper_full_with_state returned -6";
    EXPECT_EQ(drain(worker, 1), std::vector<StreamingWorkerEvent>{{WorkerError{text}}});
    EXPECT_EQ(worker.finish().error(), ZuvError::asr(text));
  }
}

TEST_F(StreamingAsrWorkerTest, FaultsOfTheThreadAreCaughtAndReported) {
  {
    script_->on_finish = []() -> Result<Transcript> { throw std::runtime_error("fault in finish"); };
    StreamingAsrWorker worker = start();
    ASSERT_TRUE(worker.push_audio(chunk(16)));
    EXPECT_EQ(worker.finish().error(), ZuvError::state("streaming ASR worker exited without a final transcript"));
    EXPECT_TRUE(script_->session_destroyed);
  }
  {
    script_ = std::make_shared<Script>();
    script_->throw_on_push = true;
    StreamingAsrWorker worker = start();
    ASSERT_TRUE(worker.push_audio(chunk(16)));
    ASSERT_TRUE(script_->wait_for([&] { return script_->session_destroyed; }));
    // The inbox is closed by the dying thread; it no longer takes audio.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Result<void> pushed;
    while ((pushed = worker.push_audio(chunk(16))) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pushed.error(), ZuvError::state("cannot push audio after streaming ASR worker finish or termination"));
    EXPECT_EQ(worker.finish().error(), ZuvError::state("streaming ASR worker exited without a final transcript"));
  }
}

TEST_F(StreamingAsrWorkerTest, ReleasingWithoutFinishCancelsAndJoins) {
  {
    // Idle: the thread is waiting for audio.
    StreamingAsrWorker worker = start();
    ASSERT_TRUE(script_->wait_for([&] { return !script_->thread_name.empty(); }));
  }
  EXPECT_TRUE(script_->session_destroyed);
  EXPECT_TRUE(script_->engine_destroyed);
  EXPECT_EQ(script_->finishes, 0);

  // Busy: a decode is running when the handle goes; it completes, nothing more happens.
  script_ = std::make_shared<Script>();
  script_->push_open = false;
  auto worker = std::make_unique<StreamingAsrWorker>(start());
  ASSERT_TRUE(worker->push_audio(chunk(16)));
  ASSERT_TRUE(script_->wait_for([&] { return script_->pushes_entered == 1; }));
  ASSERT_TRUE(worker->push_audio(chunk(32)));  // pending, to be discarded
  auto released = std::async(std::launch::async, [&] { worker.reset(); });
  std::this_thread::sleep_for(20ms);
  script_->open_push();
  ASSERT_EQ(released.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(script_->pushed.size(), 1u);
  EXPECT_TRUE(script_->ingested.empty());
  EXPECT_EQ(script_->finishes, 0);
  EXPECT_TRUE(script_->session_destroyed);
}

TEST(StreamingAsrWorkerWhisperTest, RecognisesWithTheGeneratedModelEndToEnd) {
  std::string pattern = ::testing::TempDir() + "zuv-streaming-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  auto recogniser = NativeWhisperEngine::load(zuv::testing::write_whisper_model(dir, {}));
  ASSERT_TRUE(recogniser.has_value()) << recogniser.error();
  auto engine = RollingWindowStreamingEngine<NativeWhisperEngine>::with_max_session(
      std::move(*recogniser), kDictationStepMs, kDictationWindowMs, kDictationMaxSessionMs);
  ASSERT_TRUE(engine.has_value());
  auto worker = StreamingAsrWorker::with_limits(
      std::make_unique<RollingWindowStreamingEngine<NativeWhisperEngine>>(std::move(*engine)), {}, std::nullopt,
      kDictationPendingSampleLimit);
  ASSERT_TRUE(worker.has_value());

  for (int i = 0; i < 6; ++i) ASSERT_TRUE(worker->push_audio(chunk(8000, 0.1f * static_cast<float>(i % 3))));
  std::vector<StreamingWorkerEvent> events;
  // A real decode: on a machine busy with the rest of the suite it can take many times its
  // quiet duration, so this wait is longer than the scripted engine's.
  const auto deadline = std::chrono::steady_clock::now() + 6 * kPatience;
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    events = worker->drain_events();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], StreamingWorkerEvent{Partial{"hello"}});
  EXPECT_EQ(worker->finish(), (Transcript{"hello", "whisper.cpp-native", "en"}));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zuv
