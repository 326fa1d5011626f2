#include "zuv/speech/rolling_asr.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zuv {
namespace {

// A recogniser that records what it is given and answers from a script. Its prompt is the
// context's vocabulary joined with "|".
struct FakeRecogniser {
  using Prompt = std::string;

  struct Log {
    std::vector<std::vector<float>> partial_audio;
    std::vector<std::vector<float>> final_audio;
    int prompts_made = 0;
    std::vector<Prompt> prompts;                                    // of every decode, in order
    std::deque<Result<std::optional<Transcript>>> partial_results;  // then "partial" for ever
    Result<Transcript> final_result = Transcript{"final text", "fake", "en"};
  };

  Prompt prompt_for(const ContextSnapshot& context) const {
    ++log->prompts_made;
    std::string prompt;
    for (const std::string& hint : context.vocabulary_hints)
      prompt += (prompt.empty() ? "" : "|") + hint;
    return prompt;
  }

  Result<Transcript> transcribe_audio(const AudioChunk& audio, const Prompt& prompt) const {
    EXPECT_EQ(audio.format, kCanonicalAudioFormat);
    log->final_audio.push_back(audio.samples);
    log->prompts.push_back(prompt);
    return log->final_result;
  }

  Result<std::optional<Transcript>> transcribe_partial_audio(const AudioChunk& audio,
                                                             const Prompt& prompt,
                                                             std::stop_token) const {
    EXPECT_EQ(audio.format, kCanonicalAudioFormat);
    log->partial_audio.push_back(audio.samples);
    log->prompts.push_back(prompt);
    if (log->partial_results.empty()) return Transcript{"partial", "fake", "en"};
    auto result = std::move(log->partial_results.front());
    log->partial_results.pop_front();
    return result;
  }

  std::shared_ptr<Log> log = std::make_shared<Log>();
};

static_assert(AudioAsrEngine<FakeRecogniser>);

// Samples numbered from `first`: every sample says where it came from.
std::vector<float> ramp(std::size_t first, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(first + i);
  return samples;
}

constexpr std::size_t kSamplesPerSecond = 16000;

std::size_t seconds(double value) { return static_cast<std::size_t>(value * kSamplesPerSecond); }

class RollingWindowTest : public ::testing::Test {
 protected:
  // Starts a session of an engine with the given durations.
  std::unique_ptr<StreamingAsrSession> start(std::uint32_t step_ms = kDictationStepMs,
                                             std::uint32_t window_ms = kDictationWindowMs,
                                             std::uint32_t max_ms = kDictationMaxSessionMs,
                                             const ContextSnapshot& context = {}) {
    auto engine = RollingWindowStreamingEngine<FakeRecogniser>::with_max_session(recogniser_, step_ms, window_ms,
                                                                                 max_ms);
    EXPECT_TRUE(engine.has_value()) << engine.error();
    auto session = engine->start_stream(context);
    EXPECT_TRUE(session.has_value());
    return std::move(*session);
  }

  // Pushes the next `count` samples of the ramp; returns the number of updates.
  std::size_t push(StreamingAsrSession& session, std::size_t count) {
    auto updates = session.push_audio(AudioChunk{ramp(next_, count), kCanonicalAudioFormat});
    next_ += count;
    EXPECT_TRUE(updates.has_value()) << updates.error();
    return updates ? updates->size() : 0;
  }

  FakeRecogniser recogniser_;
  std::shared_ptr<FakeRecogniser::Log> log_ = recogniser_.log;
  std::size_t next_ = 0;
};

TEST(RollingWindowEngineTest, DurationsBecomeSampleCountsAndMustBeOrdered) {
  const auto engine =
      RollingWindowStreamingEngine<FakeRecogniser>::with_max_session({}, 1200, 8000, 1800000);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->step_samples(), 19200u);
  EXPECT_EQ(engine->window_samples(), 128000u);
  EXPECT_EQ(engine->max_session_samples(), 28800000u);
  EXPECT_TRUE((RollingWindowStreamingEngine<FakeRecogniser>::with_max_session({}, 1200, 1200, 1200).has_value()));

  const std::string zero = "streaming ASR duration must be greater than zero";
  const struct {
    std::uint32_t step, window, max;
    std::string message;
  } refused[] = {
      {0, 8000, 1800000, zero},
      {1200, 0, 1800000, zero},
      {1200, 8000, 0, zero},
      {0, 0, 0, zero},
      {1200, 1000, 1800000, "streaming ASR window must be at least as long as its inference step"},
      {1200, 8000, 7000, "streaming ASR maximum session must be at least as long as its rolling window"},
  };
  for (const auto& c : refused) {
    const auto refused_engine =
        RollingWindowStreamingEngine<FakeRecogniser>::with_max_session({}, c.step, c.window, c.max);
    ASSERT_FALSE(refused_engine.has_value()) << c.step << " " << c.window << " " << c.max;
    EXPECT_EQ(refused_engine.error(), ZuvError::invalid_input(c.message));
  }

  EXPECT_EQ(milliseconds_to_samples(1), 16u);
  EXPECT_EQ(milliseconds_to_samples(UINT32_MAX), std::size_t{UINT32_MAX} * 16);
  EXPECT_EQ(milliseconds_to_samples(0).error(), ZuvError::invalid_input(zero));
}

TEST(TrimFrontTest, KeepsTheLastSamplesInPlace) {
  const struct {
    std::vector<float> buffer;
    std::size_t keep;
    std::vector<float> expected;
  } cases[] = {
      {{1, 2, 3, 4, 5}, 2, {4, 5}}, {{1, 2}, 2, {1, 2}}, {{1}, 3, {1}}, {{1, 2, 3}, 0, {}}, {{}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<float> buffer = c.buffer;
    buffer.reserve(16);
    const float* storage = buffer.data();
    trim_front(buffer, c.keep);
    EXPECT_EQ(buffer, c.expected);
    EXPECT_EQ(buffer.data(), storage) << "trimming must not reallocate";
  }
}

TEST_F(RollingWindowTest, DecodesOncePerStepAndCarriesTheRemainder) {
  auto session = start();
  // 0.5 s chunks: 0.5, 1.0 → nothing; 1.5 → decode (0.3 left); 0.8 → nothing; 1.3 → decode.
  const std::size_t expected_updates[] = {0, 0, 1, 0, 1, 0};
  for (std::size_t expected : expected_updates) EXPECT_EQ(push(*session, seconds(0.5)), expected);
  ASSERT_EQ(log_->partial_audio.size(), 2u);
  EXPECT_EQ(log_->partial_audio[0], ramp(0, seconds(1.5)));
  EXPECT_EQ(log_->partial_audio[1], ramp(0, seconds(2.5)));

  // One push of 3 s decodes once and leaves 0.6 s counted: 0.5 more is not enough, 0.1 is.
  auto second = start();
  next_ = 0;
  EXPECT_EQ(push(*second, seconds(3.0)), 1u);
  EXPECT_EQ(push(*second, seconds(0.5)), 0u);
  EXPECT_EQ(push(*second, seconds(0.1)), 1u);
  EXPECT_EQ(log_->partial_audio.size(), 4u);
}

TEST_F(RollingWindowTest, WindowHoldsTheNewestAudioUpToItsLength) {
  // Ten seconds in half-second chunks without decoding, then an empty push, which only checks
  // the counter and so decodes the window as it stands.
  auto session = start();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(session->ingest_audio(AudioChunk{ramp(next_, seconds(0.5)), kCanonicalAudioFormat}));
    next_ += seconds(0.5);
  }
  EXPECT_TRUE(log_->partial_audio.empty());
  EXPECT_EQ(push(*session, 0), 1u);
  ASSERT_EQ(log_->partial_audio.size(), 1u);
  EXPECT_EQ(log_->partial_audio[0], ramp(seconds(2.0), seconds(8.0)));

  // A single chunk longer than the window leaves exactly its last window of samples.
  auto single = start();
  next_ = 0;
  EXPECT_EQ(push(*single, seconds(9.0)), 1u);
  ASSERT_EQ(log_->partial_audio.size(), 2u);
  EXPECT_EQ(log_->partial_audio[1], ramp(seconds(1.0), seconds(8.0)));
}

TEST_F(RollingWindowTest, OnlyPartialsWithVisibleTextBecomeUpdates) {
  auto session = start(100, 100, 10000);
  log_->partial_results = {
      Transcript{" \t\u3000 ", "fake", "en"},
      std::optional<Transcript>{},
      Transcript{" leading space", "fake", "en"},
  };
  for (int i = 0; i < 2; ++i) EXPECT_EQ(push(*session, seconds(0.1)), 0u);
  const auto updates = session->push_audio(AudioChunk{ramp(0, seconds(0.1)), kCanonicalAudioFormat});
  ASSERT_TRUE(updates.has_value());
  EXPECT_EQ(*updates, (std::vector<TranscriptUpdate>{TranscriptUpdate{" leading space", false}}));
}

TEST_F(RollingWindowTest, RefusedChunksLeaveTheSessionAsItWas) {
  // Step 0.5 s, window 1 s, at most 2 s per session.
  auto session = start(500, 1000, 2000);
  EXPECT_EQ(push(*session, seconds(1.5)), 1u);
  const std::string limit = "streaming ASR session exceeded its configured duration limit";
  const std::string format = "rolling ASR requires canonical 16 kHz mono audio";
  EXPECT_EQ(session->push_audio(AudioChunk{ramp(0, seconds(0.6)), kCanonicalAudioFormat}).error(),
            ZuvError::invalid_input(limit));
  EXPECT_EQ(session->ingest_audio(AudioChunk{ramp(0, seconds(0.6)), kCanonicalAudioFormat}).error(),
            ZuvError::invalid_input(limit));
  EXPECT_EQ(session->push_audio(AudioChunk{ramp(0, 480), {48000, 1}}).error(), ZuvError::invalid_input(format));
  EXPECT_EQ(session->ingest_audio(AudioChunk{ramp(0, 32), {16000, 2}}).error(), ZuvError::invalid_input(format));
  EXPECT_EQ(log_->partial_audio.size(), 1u);

  // Exactly at the maximum is fine; the refused chunks left no trace.
  EXPECT_EQ(push(*session, seconds(0.5)), 1u);
  EXPECT_EQ(log_->partial_audio.back(), ramp(seconds(1.0), seconds(1.0)));
  ASSERT_TRUE(session->finish().has_value());
  EXPECT_EQ(log_->final_audio, std::vector<std::vector<float>>{ramp(0, seconds(2.0))});
}

TEST_F(RollingWindowTest, FinalDecodeTakesAllAudioWithTheContextOfTheStart) {
  ContextSnapshot context;
  context.vocabulary_hints = {"Zuv"};
  auto session = start(kDictationStepMs, kDictationWindowMs, kDictationMaxSessionMs, context);
  context.vocabulary_hints = {"changed later"};

  EXPECT_EQ(push(*session, seconds(1.0)), 0u);
  ASSERT_TRUE(session->ingest_audio(AudioChunk{ramp(next_, seconds(0.7)), kCanonicalAudioFormat}));
  const auto transcript = session->finish();
  EXPECT_EQ(transcript, log_->final_result);
  // The ingested audio never reached a partial decode but is part of the final one.
  ASSERT_EQ(log_->final_audio.size(), 1u);
  EXPECT_EQ(log_->final_audio[0], ramp(0, seconds(1.7)));
  EXPECT_EQ(log_->prompts, std::vector<std::string>{"Zuv"});
}

TEST_F(RollingWindowTest, ThePromptIsWorkedOutOnceForAllDecodesOfASession) {
  ContextSnapshot context;
  context.vocabulary_hints = {"Zuv", "Hinglish"};
  auto session = start(kDictationStepMs, kDictationWindowMs, kDictationMaxSessionMs, context);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(push(*session, seconds(1.2)), 1u);
  ASSERT_TRUE(session->finish());
  EXPECT_EQ(log_->prompts_made, 1);
  EXPECT_EQ(log_->prompts, std::vector<std::string>(7, "Zuv|Hinglish"));  // six partials, the final
}

TEST_F(RollingWindowTest, FinishedSessionsRefuseEverything) {
  const std::string after_finish = "cannot push audio after rolling ASR session has finished";
  const std::string twice = "rolling ASR session has already finished";

  auto empty = start();
  EXPECT_EQ(empty->finish().error(), ZuvError::invalid_input("cannot finalize streaming ASR without audio"));
  EXPECT_EQ(empty->finish().error(), ZuvError::state(twice));

  // Finished also when the final decode fails.
  auto failing = start();
  log_->final_result = fail(ZuvError::asr("native Whisper returned an empty transcript"));
  push(*failing, seconds(0.5));
  EXPECT_EQ(failing->finish().error(), ZuvError::asr("native Whisper returned an empty transcript"));
  for (StreamingAsrSession* session : {empty.get(), failing.get()}) {
    EXPECT_EQ(session->push_audio(AudioChunk{ramp(0, 16), kCanonicalAudioFormat}).error(),
              ZuvError::state(after_finish));
    // The finished check comes before the format check.
    EXPECT_EQ(session->ingest_audio(AudioChunk{ramp(0, 16), {48000, 1}}).error(), ZuvError::state(after_finish));
    EXPECT_EQ(session->finish().error(), ZuvError::state(twice));
  }
  EXPECT_EQ(log_->final_audio.size(), 1u);
}

TEST_F(RollingWindowTest, PartialDecodeErrorsPassThroughAndKeepTheAudio) {
  auto session = start();
  log_->partial_results = {fail(ZuvError::asr("Whisper inference failed: boom"))};
  EXPECT_EQ(session->push_audio(AudioChunk{ramp(0, seconds(1.2)), kCanonicalAudioFormat}).error(),
            ZuvError::asr("Whisper inference failed: boom"));
  ASSERT_TRUE(session->finish().has_value());
  EXPECT_EQ(log_->final_audio[0], ramp(0, seconds(1.2)));
}

TEST_F(RollingWindowTest, SessionsOfOneEngineAreIndependent) {
  auto engine = RollingWindowStreamingEngine<FakeRecogniser>::with_max_session(recogniser_, 1200, 8000, 1800000);
  ASSERT_TRUE(engine.has_value());
  auto first = std::move(*engine->start_stream({}));
  auto second = std::move(*engine->start_stream({}));
  ASSERT_TRUE(first->push_audio(AudioChunk{ramp(0, seconds(1.0)), kCanonicalAudioFormat}));
  ASSERT_TRUE(first->finish().has_value());
  ASSERT_TRUE(second->push_audio(AudioChunk{ramp(100, seconds(0.5)), kCanonicalAudioFormat}));
  ASSERT_TRUE(second->finish().has_value());
  EXPECT_EQ(log_->final_audio, (std::vector<std::vector<float>>{ramp(0, seconds(1.0)), ramp(100, seconds(0.5))}));
}

}  // namespace
}  // namespace zuv
