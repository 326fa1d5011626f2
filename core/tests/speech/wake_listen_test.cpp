#include "zuv/speech/wake_listen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/testing/scripted_wake_detector.hpp"

namespace zuv::capture {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedWakeDetector;

// Sample k carries the value (k + 1) / 10000, so a frame tells where it came from and a gap or
// a repeat in the audio shows.
float value_of(std::size_t k) { return static_cast<float>(k + 1) / 10000.0F; }
std::size_t index_of(float value) { return static_cast<std::size_t>(value * 10000.0F + 0.5F) - 1; }

std::vector<float> numbered(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t k = 0; k < count; ++k) samples[k] = value_of(k);
  return samples;
}

class ListenForWake : public ::testing::Test {
 protected:
  ListenForWake() {
    host_->set_devices({{.id = "mic", .name = "Test microphone"}});
    host_->set_default_device("mic");
    context_.host = host_;
    context_.now_ms = [] { return std::uint64_t{1'700'000'000'000}; };
    context_.mark_listening = [this] { return ++marks_ > refused_marks_; };
  }

  // An engine over a detector that answers 1000 for the frame starting at sample `detect_at`.
  WakePhraseEngine engine_detecting_at(std::size_t detect_at) {
    auto engine = WakePhraseEngine::create(
        std::make_unique<ScriptedWakeDetector>(
            [detect_at](const AudioChunk& frame) -> Result<std::uint16_t> {
              return index_of(frame.samples.front()) == detect_at ? 1000 : 0;
            },
            log_),
        WakePhraseConfig{});
    EXPECT_TRUE(engine);
    engine->arm();
    return std::move(*engine);
  }

  std::shared_ptr<platform::FakeAudioInput> host_ = std::make_shared<platform::FakeAudioInput>();
  std::shared_ptr<ScriptedWakeDetector::Log> log_ = std::make_shared<ScriptedWakeDetector::Log>();
  WakeListeningContext context_;
  std::atomic<bool> cancel_{false};
  int marks_ = 0;
  int refused_marks_ = 0;
};

TEST_F(ListenForWake, ScoresOnlyMarkedFramesAndHandsOverTheInputWithTheSamplesAfterTheDetection) {
  // Blocks of 500 samples reach the loop as chunks of 320 and 180, so the queue holds a part
  // of the next frame whenever a frame is cut.
  host_->set_playback({.samples = numbered(16000), .block_frames = 500});
  refused_marks_ = 3;
  auto engine = engine_detecting_at(5 * kWakeFrameSamples);

  auto result = listen_for_wake(std::nullopt, cancel_, context_, engine);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  WakeCapture capture = std::move(**result);

  // Three frames came before the listener was marked: dropped, never scored. Once marked it is
  // not asked again.
  EXPECT_EQ(marks_, 4);
  std::vector<std::size_t> scored;
  for (float first : log_->scored()) scored.push_back(index_of(first));
  EXPECT_EQ(scored, (std::vector<std::size_t>{3 * kWakeFrameSamples, 4 * kWakeFrameSamples, 5 * kWakeFrameSamples}));

  // The pre-roll is exactly what followed the detecting frame, and the same open input goes
  // on with the next sample: nothing lost, nothing repeated, the device opened once.
  const std::size_t after = 6 * kWakeFrameSamples;
  ASSERT_LT(capture.pre_roll.size(), kWakeFrameSamples);
  ASSERT_FALSE(capture.pre_roll.empty());
  for (std::size_t k = 0; k < capture.pre_roll.size(); ++k) EXPECT_EQ(capture.pre_roll[k], value_of(after + k)) << k;
  std::optional<AudioChunk> next;
  for (int reads = 0; reads < 20 && !next; ++reads) {
    auto chunk = capture.input.next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    if (*chunk && !(*chunk)->samples.empty()) next = std::move(**chunk);
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->samples.front(), value_of(after + capture.pre_roll.size()));
  EXPECT_TRUE(host_->stream_open());
}

TEST_F(ListenForWake, ADetectionAtAFrameBoundaryHandsOverNoPreRoll) {
  host_->set_playback({.samples = numbered(16000), .block_frames = 320});
  auto engine = engine_detecting_at(2 * kWakeFrameSamples);
  auto result = listen_for_wake(std::nullopt, cancel_, context_, engine);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE((*result)->pre_roll.empty());
}

TEST_F(ListenForWake, ACancelStopsBeforeOpeningOrBeforeTheNextFrame) {
  host_->set_playback({.samples = numbered(16000), .block_frames = 320});
  cancel_ = true;
  auto engine = engine_detecting_at(100 * kWakeFrameSamples);
  auto before_open = listen_for_wake(std::nullopt, cancel_, context_, engine);
  ASSERT_TRUE(before_open);
  EXPECT_FALSE(before_open->has_value());
  EXPECT_FALSE(host_->last_opened().has_value());

  // Cancelled while scoring the third frame: no later frame is scored and the device is let go.
  cancel_ = false;
  auto cancelling = WakePhraseEngine::create(std::make_unique<ScriptedWakeDetector>(
                                                 [this](const AudioChunk&) -> Result<std::uint16_t> {
                                                   if (log_->scored().size() == 3) cancel_ = true;
                                                   return 0;
                                                 },
                                                 log_),
                                             WakePhraseConfig{});
  ASSERT_TRUE(cancelling);
  cancelling->arm();
  auto during = listen_for_wake(std::nullopt, cancel_, context_, *cancelling);
  ASSERT_TRUE(during) << during.error();
  EXPECT_FALSE(during->has_value());
  EXPECT_EQ(log_->scored().size(), 3u);
  EXPECT_TRUE(host_->wait_until_released(5s));
}

TEST_F(ListenForWake, FailuresOfTheMicrophoneAndTheDetectorAreReturnedUnchanged) {
  struct Case {
    const char* name;
    std::function<void(platform::FakeAudioInput&)> arrange;
    Result<std::uint16_t> detector_answer;
    ZuvError expected;
  };
  const std::vector<Case> cases = {
      {"the device refuses to open", [](auto& host) { host.refuse_open("device busy"); }, std::uint16_t{0},
       ZuvError::platform("could not open microphone stream: device busy")},
      {"the selected device is gone", [](auto& host) { host.set_devices({}); }, std::uint16_t{0},
       ZuvError::platform("no default microphone is available")},
      {"the detector fails", [](auto&) {}, fail(ZuvError::state("spotter failed")), ZuvError::state("spotter failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_shared<platform::FakeAudioInput>();
    host_->set_devices({{.id = "mic", .name = "Test microphone"}});
    host_->set_default_device("mic");
    host_->set_playback({.samples = numbered(3200), .block_frames = 320});
    c.arrange(*host_);
    context_.host = host_;
    auto answer = c.detector_answer;
    auto engine = WakePhraseEngine::create(
        std::make_unique<ScriptedWakeDetector>([answer](const AudioChunk&) { return answer; }, log_),
        WakePhraseConfig{});
    ASSERT_TRUE(engine);
    engine->arm();
    auto result = listen_for_wake(std::nullopt, cancel_, context_, *engine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }

  // A stream error while listening ends the loop with the microphone's own error.
  host_ = std::make_shared<platform::FakeAudioInput>();
  host_->set_devices({{.id = "mic", .name = "Test microphone"}});
  host_->set_default_device("mic");
  host_->set_playback({.samples = numbered(32000), .block_frames = 320, .block_interval = 5ms});
  context_.host = host_;
  auto log = std::make_shared<ScriptedWakeDetector::Log>();
  auto engine = WakePhraseEngine::create(
      std::make_unique<ScriptedWakeDetector>(
          [this, log](const AudioChunk&) -> Result<std::uint16_t> {
            if (log->scored().size() == 2) host_->emit_error("overrun");
            return 0;
          },
          log),
      WakePhraseConfig{});
  ASSERT_TRUE(engine);
  engine->arm();
  auto result = listen_for_wake(std::nullopt, cancel_, context_, *engine);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZuvError::platform("microphone stream failed: overrun"));
}

}  // namespace
}  // namespace zuv::capture
