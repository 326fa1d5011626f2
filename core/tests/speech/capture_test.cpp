#include "zuv/speech/capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/platform/fake_audio_input.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- pure parts ---------------------------------------------------------------------------

TEST(CaptureSampleCountTest, NanosecondsOver62500RoundedDownWithZeroAsOne) {
  struct Case {
    WideDuration duration;
    std::uint64_t samples;
  };
  const std::vector<Case> cases = {
      {{0, 0}, 1},
      {{0, 62499}, 1},
      {{0, 62500}, 1},
      {{0, 124999}, 1},
      {{0, 125000}, 2},
      {WideDuration::from_millis(80), 1280},
      {WideDuration::from_millis(250), 4000},
      {{2, 0}, 32000},
      // The largest duration whose count still fits 64 bits.
      {{1152921504606846, 975937500}, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    auto count = capture_sample_count(c.duration);
    ASSERT_TRUE(count) << c.duration.seconds << "s " << c.duration.nanos;
    EXPECT_EQ(*count, c.samples) << c.duration.seconds << "s " << c.duration.nanos;
  }
  for (const WideDuration too_long : {WideDuration{1152921504606846, 976000000},
                                      WideDuration{std::numeric_limits<std::uint64_t>::max(), 999999999}}) {
    EXPECT_EQ(capture_sample_count(too_long).error(),
              ZuvError::state("speech-capture frame count is too large"));
  }
}

TEST(CaptureDurationTest, BucketsAndNames) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "zero"},          {1, "under1s"},          {15999, "under1s"},      {16000, "from1_to5s"},
      {79999, "from1_to5s"}, {80000, "from5_to30s"},  {479999, "from5_to30s"}, {480000, "from30_to60s"},
      {959999, "from30_to60s"}, {960000, "from1_to5m"}, {4800000, "from1_to5m"}, {4800001, "over5m"},
      {std::numeric_limits<std::uint64_t>::max(), "over5m"},
  };
  for (const auto& [samples, name] : cases) {
    EXPECT_EQ(capture_duration_name(capture_duration_bucket(samples)), name) << samples;
  }
  const CaptureDiagnostics d{CaptureAdmission::SustainedVoice, CaptureEnd::ExplicitStop, CaptureDuration::From1To5m,
                             CaptureDuration::Under1s, CaptureDuration::Zero};
  EXPECT_EQ(capture_diagnostics_properties(d),
            nlohmann::json::parse(R"({"admission":"sustained_voice","completion":"explicit_stop",
              "received_audio":"from1_to5m","retained_audio":"under1s","forwarded_audio":"zero"})"));
  EXPECT_EQ(capture_end_name(CaptureEnd::Silence), "silence");
  EXPECT_EQ(capture_end_name(CaptureEnd::MaxDuration), "max_duration");
  EXPECT_EQ(capture_end_name(CaptureEnd::Cancelled), "cancelled");
  EXPECT_EQ(capture_end_name(CaptureEnd::Failed), "failed");
  EXPECT_EQ(capture_admission_name(CaptureAdmission::FullClip), "full_clip");
}

TEST(CaptureLevelTest, FiniteSamplesOverAllSamplesCappedAtOne) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  const std::vector<Case> cases = {
      {{}, 0.0F},
      {{0.5F, -0.5F}, 0.5F},
      {{kInf, -kInf, kInf}, 0.0F},
      {{kInf, 0.6F}, std::sqrt(0.36F / 2.0F)},
      {{kNaN, 0.6F, 0.0F, 0.0F}, 0.3F},
      {{2.0F}, 1.0F},
      {{3e30F, 3e30F}, 1.0F},  // squares beyond float range still cap at 1
  };
  for (const auto& c : cases) EXPECT_NEAR(capture_level(c.samples), c.level, 1e-6F) << c.samples.size();
}

TEST(SplitPreRollTest, ChunksOf320WithTheRemainderLast) {
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {0, {}}, {1, {1}}, {320, {320}}, {641, {320, 320, 1}}, {700, {320, 320, 60}}};
  for (const auto& [count, sizes] : cases) {
    std::vector<float> pre_roll(count);
    for (std::size_t i = 0; i < count; ++i) pre_roll[i] = static_cast<float>(i);
    const auto chunks = split_pre_roll(pre_roll);
    std::vector<std::size_t> got;
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
      got.push_back(chunk.samples.size());
      EXPECT_EQ(chunk.format, kCanonicalAudioFormat);
      joined.insert(joined.end(), chunk.samples.begin(), chunk.samples.end());
    }
    EXPECT_EQ(got, sizes) << count;
    EXPECT_EQ(joined, pre_roll) << count;
  }
}

CaptureSettings base_settings() {
  CaptureSettings s;
  s.mode = 0;
  s.rms_threshold = 0.015F;
  s.max_duration = s.start_timeout = WideDuration::from_millis(10000);
  s.start_timeout = WideDuration::from_millis(10000);
  s.min_speech = WideDuration::from_millis(60);    // three 20 ms chunks
  s.end_silence = WideDuration::from_millis(100);  // five 20 ms chunks
  s.pre_roll = WideDuration::from_millis(40);      // two 20 ms chunks
  return s;
}

TEST(CaptureSettingsTest, Validity) {
  struct Case {
    const char* name;
    std::function<void(CaptureSettings&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"base", [](CaptureSettings&) {}, true},
      {"zero max_duration", [](CaptureSettings& s) { s.max_duration = {}; }, false},
      {"zero start_timeout", [](CaptureSettings& s) { s.start_timeout = {}; }, false},
      {"zero min_speech", [](CaptureSettings& s) { s.min_speech = {}; }, false},
      {"zero end_silence", [](CaptureSettings& s) { s.end_silence = {}; }, false},
      {"zero pre_roll", [](CaptureSettings& s) { s.pre_roll = {}; }, true},
      {"start_timeout longer than max_duration",
       [](CaptureSettings& s) { s.start_timeout = {10, 1}; }, false},
      {"start_timeout equal to max_duration", [](CaptureSettings& s) { s.start_timeout = s.max_duration; }, true},
      {"rms zero", [](CaptureSettings& s) { s.rms_threshold = 0.0F; }, false},
      {"rms NaN", [](CaptureSettings& s) { s.rms_threshold = kNaN; }, false},
      {"rms infinite", [](CaptureSettings& s) { s.rms_threshold = kInf; }, false},
      {"mode 0 ignores the VAD threshold", [](CaptureSettings& s) { s.vad_threshold = 7.0F; }, true},
      {"mode 1 at 0", [](CaptureSettings& s) { s.mode = 1, s.vad_threshold = 0.0F; }, true},
      {"mode 1 at 1", [](CaptureSettings& s) { s.mode = 1, s.vad_threshold = 1.0F; }, true},
      {"mode 1 above 1", [](CaptureSettings& s) { s.mode = 1, s.vad_threshold = 1.01F; }, false},
      {"mode 1 NaN", [](CaptureSettings& s) { s.mode = 1, s.vad_threshold = kNaN; }, false},
      {"mode 1 ignores the energy threshold",
       [](CaptureSettings& s) { s.mode = 1, s.vad_threshold = 0.5F, s.rms_threshold = -1.0F; }, true},
      {"mode 7 is the energy test", [](CaptureSettings& s) { s.mode = 7, s.rms_threshold = 0.0F; }, false},
  };
  for (const auto& c : cases) {
    CaptureSettings s = base_settings();
    c.change(s);
    EXPECT_EQ(s.valid(), c.valid) << c.name;
  }
}

// ---- the loop ------------------------------------------------------------------------------

// The dictation's control as the loop sees it, scriptable: a stop that appears at a given check
// of the stop flag, a cancel by the test, a phase that already left Starting, a poisoned lock.
class FakeControl final : public CaptureControl {
 public:
  Entry enter_capture(const std::function<bool()>& open) override {
    std::lock_guard lock(mutex_);
    ++entries;
    if (poisoned || !starting) return Entry::NotStarting;
    if (!open()) return Entry::OpenFailed;
    starting = false;
    return Entry::Capturing;
  }
  bool capture_stop_requested() const override {
    ++stop_checks;
    if (stop_from_check && stop_checks >= *stop_from_check) stop.store(true);
    return stop.load();
  }
  bool capture_cancelled() const override { return cancelled.load(); }
  void attach_capture_stop(std::shared_ptr<std::atomic<bool>> flag) override {
    std::lock_guard lock(mutex_);
    if (cancelled.load()) flag->store(true);
    attached = std::move(flag);
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled.store(true);
    stop.store(true);
    if (attached) attached->store(true);
  }

  bool starting = true;
  bool poisoned = false;
  int entries = 0;
  std::optional<int> stop_from_check;  // the stop flag reads true from this check on (1-based)
  mutable int stop_checks = 0;
  mutable std::atomic<bool> stop{false};
  std::atomic<bool> cancelled{false};
  std::shared_ptr<std::atomic<bool>> attached;

 private:
  std::mutex mutex_;
};

// Chunks of 320 samples (20 ms) at one constant level each, so that the level of a chunk names it.
std::vector<float> chunks_at(const std::vector<float>& levels) {
  std::vector<float> samples;
  for (float level : levels) samples.insert(samples.end(), 320, level);
  return samples;
}
std::vector<float> loud(std::size_t n, float first = 0.1F) {
  std::vector<float> levels;
  for (std::size_t i = 0; i < n; ++i) levels.push_back(first + 0.001F * static_cast<float>(i));
  return levels;
}
std::vector<float> quiet(std::size_t n, float first = 0.001F) {
  std::vector<float> levels;
  for (std::size_t i = 0; i < n; ++i) levels.push_back(first + 0.0001F * static_cast<float>(i));
  return levels;
}
std::vector<float> join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CaptureLoop : public ::testing::Test {
 public:  // the case tables' scripts reach in
  CaptureLoop() : host_(std::make_shared<platform::FakeAudioInput>()) {
    host_->set_devices({{.id = "mic", .name = "Test microphone"}});
    host_->set_default_device("mic");
    sinks_.recognition = [this](AudioChunk chunk) -> Result<void> {
      EXPECT_EQ(chunk.format, kCanonicalAudioFormat);
      forwarded_.push_back(chunk.samples);
      if (on_forward_) return on_forward_(forwarded_.size());
      return {};
    };
    sinks_.level = [this](float level) { levels_.push_back(level); };
    sinks_.listening = [this] { ++listening_; };
    sinks_.diagnostics = [this](const CaptureDiagnostics& d) { diagnostics_.push_back(d); };
    step_clock(25ms);
  }

  // Every read of the clock moves it on by `step`. The loop reads it once at the start and twice
  // a turn (before and after the microphone read), so a step of 25 ms makes each turn 50 ms
  // long and lets every chunk's level out.
  void step_clock(std::chrono::milliseconds step) {
    clock_ = std::make_shared<Clock::time_point>(Clock::time_point(1000s));
    sinks_.now = [clock = clock_, step] {
      const auto now = *clock;
      *clock += step;
      return now;
    };
    sinks_.last_level = *clock_ - 100ms;
  }

  // An input whose whole audio already waits in the microphone's queue, so every read returns
  // the next 20 ms chunk at once and the turns are exact.
  LiveInput queued_input(const std::vector<float>& samples) {
    host_->set_playback({.samples = samples, .block_frames = 320});
    auto input = LiveInput::open(host_, std::nullopt);
    EXPECT_TRUE(input) << (input ? "" : input.error().display());
    EXPECT_TRUE(host_->wait_until_played(5s));
    return std::move(*input);
  }

  Result<CapturedAudio> capture(const CaptureSettings& settings, std::optional<WakeCapture> wake) {
    return capture_input_with_diagnostics(host_, std::nullopt, settings, *control_, std::move(wake), sinks_);
  }
  Result<CapturedAudio> capture_queued(const CaptureSettings& settings, const std::vector<float>& samples) {
    return capture(settings, WakeCapture{queued_input(samples), {}});
  }

  std::size_t forwarded_samples() const {
    std::size_t n = 0;
    for (const auto& f : forwarded_) n += f.size();
    return n;
  }

  std::shared_ptr<platform::FakeAudioInput> host_;
  std::unique_ptr<FakeControl> control_ = std::make_unique<FakeControl>();
  CaptureSinks sinks_;
  std::shared_ptr<Clock::time_point> clock_;
  std::vector<std::vector<float>> forwarded_;
  std::function<Result<void>(std::size_t)> on_forward_;
  std::vector<float> levels_;
  int listening_ = 0;
  std::vector<CaptureDiagnostics> diagnostics_;
};

TEST_F(CaptureLoop, EndReasons) {
  struct Case {
    const char* name;
    std::vector<float> audio;  // levels of 20 ms chunks, all queued before the capture
    std::function<void(CaptureSettings&, FakeControl&, CaptureLoop&)> script;
    std::optional<ZuvError> error;
    CaptureEnd completion;
    std::size_t chunks_seen;   // chunks that reached the level (every one with this clock)
    std::size_t segment;       // samples of the segment, on success
  };
  const auto none = [](CaptureSettings&, FakeControl&, CaptureLoop&) {};
  const std::vector<Case> cases = {
      // Speech of 10 chunks, then 5 quiet chunks end it; the segment starts 2 chunks before the
      // speech (pre-roll) and keeps the closing silence.
      {"silence", join(quiet(4), join(loud(10), quiet(12))), none, std::nullopt, CaptureEnd::Silence, 19,
       (2 + 10 + 5) * 320},
      // The stop is read at the 6th turn: 5 chunks were read live, the other 21 are drained, and
      // the drain ends at the end of speech, which then is the reason.
      {"stop drains the queued audio up to the end of speech", join(loud(10), quiet(16)),
       [](CaptureSettings&, FakeControl& c, CaptureLoop&) { c.stop_from_check = 6; }, std::nullopt,
       CaptureEnd::Silence, 5, 15 * 320},
      {"stop drains everything still queued", join(quiet(2), loud(12)),
       [](CaptureSettings&, FakeControl& c, CaptureLoop&) { c.stop_from_check = 4; }, std::nullopt,
       CaptureEnd::ExplicitStop, 3, 14 * 320},
      // max_duration 500 ms: with 50 ms turns the 10th turn starts at 510 ms and is not run.
      {"max duration", loud(30),
       [](CaptureSettings& s, FakeControl&, CaptureLoop&) { s.max_duration = s.start_timeout = WideDuration::from_millis(500); },
       std::nullopt, CaptureEnd::MaxDuration, 10, 10 * 320},
      // The stop arrives with the turn that finds the limit passed: nothing is drained.
      {"a stop after the limit is not drained", loud(30),
       [](CaptureSettings& s, FakeControl& c, CaptureLoop&) {
         s.max_duration = s.start_timeout = WideDuration::from_millis(500);
         c.stop_from_check = 11;
       },
       std::nullopt, CaptureEnd::MaxDuration, 10, 10 * 320},
      {"quiet onset: silence never ends the capture", join(loud(5), quiet(20)),
       [](CaptureSettings& s, FakeControl&, CaptureLoop&) {
         s.quiet_onset = true;
         s.max_duration = s.start_timeout = WideDuration::from_millis(1000);
       },
       std::nullopt, CaptureEnd::MaxDuration, 20, 20 * 320},
      {"cancel while speech is handed over", loud(20),
       [](CaptureSettings&, FakeControl& c, CaptureLoop& t) {
         t.on_forward_ = [&c](std::size_t n) -> Result<void> {
           if (n == 3) c.cancel();
           return {};
         };
       },
       ZuvError::state("dictation was cancelled during microphone capture"), CaptureEnd::Cancelled, 5, 0},
      {"recognition fails", loud(20),
       [](CaptureSettings&, FakeControl&, CaptureLoop& t) {
         t.on_forward_ = [](std::size_t n) -> Result<void> {
           if (n == 2) return fail(ZuvError::asr("decoder exploded"));
           return {};
         };
       },
       ZuvError::asr("decoder exploded"), CaptureEnd::Failed, 4, 0},
      // Without speech the start time-out (300 ms) ends the capture after the 6th chunk, whose
      // turn ends at 320 ms.
      {"start timeout", quiet(30),
       [](CaptureSettings& s, FakeControl&, CaptureLoop&) { s.start_timeout = WideDuration::from_millis(300); },
       ZuvError::state("no speech detected before the start timeout"), CaptureEnd::Failed, 6, 0},
      {"start timeout with quiet onset", quiet(30),
       [](CaptureSettings& s, FakeControl&, CaptureLoop&) {
         s.quiet_onset = true;
         s.start_timeout = WideDuration::from_millis(300);
       },
       ZuvError::state("no speech detected before the start timeout"), CaptureEnd::Failed, 6, 0},
      {"a stream error", loud(5),
       [](CaptureSettings&, FakeControl&, CaptureLoop& t) { t.host_->emit_error("device busy"); },
       ZuvError::platform("microphone stream failed: device busy"), CaptureEnd::Failed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_ = std::make_unique<FakeControl>();
    forwarded_.clear();
    levels_.clear();
    diagnostics_.clear();
    listening_ = 0;
    on_forward_ = nullptr;
    step_clock(25ms);
    CaptureSettings settings = base_settings();
    auto input = queued_input(chunks_at(c.audio));
    c.script(settings, *control_, *this);

    auto result = capture(settings, WakeCapture{std::move(input), {}});
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->samples.size(), c.segment);
      EXPECT_EQ(result->device_name, "Test microphone");
      EXPECT_EQ(result->format, kCanonicalAudioFormat);
    }
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_EQ(diagnostics_[0].completion, c.completion);
    EXPECT_EQ(diagnostics_[0].admission, CaptureAdmission::SustainedVoice);
    EXPECT_EQ(levels_.size(), c.chunks_seen);
    // The levels name the chunks: the loop saw them in order from the first.
    for (std::size_t i = 0; i < levels_.size() && i < c.audio.size(); ++i) EXPECT_NEAR(levels_[i], c.audio[i], 1e-6F);
    EXPECT_EQ(listening_, 1);
    // The microphone is released on every way out.
    EXPECT_TRUE(host_->wait_until_released(2s));
  }
}

TEST_F(CaptureLoop, AStopDrainsAndForwardsAudioStillQueued) {
  // The stop is already requested at the first turn: nothing is read live, everything queued
  // is drained, observed and forwarded, and the reason is the explicit stop.
  control_->stop_from_check = 1;
  auto result = capture_queued(base_settings(), chunks_at(join(quiet(3), loud(8))));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(levels_.empty());  // drained audio publishes no level
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_EQ(diagnostics_[0].completion, CaptureEnd::ExplicitStop);
  EXPECT_EQ(diagnostics_[0].received_audio, CaptureDuration::Under1s);
  EXPECT_EQ(diagnostics_[0].forwarded_audio, CaptureDuration::Under1s);
  // The speech starts at its third chunk, two chunks of pre-roll before the run began.
  EXPECT_EQ(result->samples.size(), (2 + 8) * 320u);
  EXPECT_EQ(forwarded_samples(), (2 + 8) * 320u);
  EXPECT_FLOAT_EQ(result->samples.front(), 0.0011F);
  EXPECT_FLOAT_EQ(result->samples.back(), 0.107F);
}

TEST_F(CaptureLoop, LevelGoesOutAtOnceThenAtLeast50msApart) {
  step_clock(10ms);  // 20 ms turns: one chunk per turn
  CaptureSettings settings = base_settings();
  settings.max_duration = settings.start_timeout = WideDuration::from_millis(200);  // ten turns
  auto result = capture_queued(settings, chunks_at(loud(20)));
  ASSERT_TRUE(result) << result.error();
  // Chunks 0, 3, 6 and 9: the first at once, then whenever 50 ms have passed (60 ms apart).
  ASSERT_EQ(levels_.size(), 4u);
  const std::vector<float> expected = {0.1F, 0.103F, 0.106F, 0.109F};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(levels_[i], expected[i], 1e-6F);
  EXPECT_EQ(sinks_.last_level, Clock::time_point(1000s) + 9 * 20ms + 20ms);
}

TEST_F(CaptureLoop, WakePreRollPlaysFirstInChunksOf320) {
  CaptureSettings settings = base_settings();
  settings.min_speech = WideDuration{0, 1};  // one sample of speech starts it
  settings.pre_roll = {};
  settings.max_duration = settings.start_timeout = WideDuration::from_millis(250);  // five turns of 50 ms
  std::vector<float> pre_roll(700, 0.5F);
  auto input = queued_input(chunks_at(loud(10, 0.2F)));
  auto result = capture(settings, WakeCapture{std::move(input), pre_roll});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::size_t> sizes;
  for (const auto& f : forwarded_) sizes.push_back(f.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{320, 320, 60, 320, 320}));
  EXPECT_FLOAT_EQ(forwarded_[2].front(), 0.5F);
  EXPECT_FLOAT_EQ(forwarded_[3].front(), 0.2F);  // then the live audio
  EXPECT_EQ(result->samples.size(), 700u + 640u);
}

TEST_F(CaptureLoop, InvalidSettingsFailBeforeAnyDeviceOpensAndReleaseTheWakeCapture) {
  CaptureSettings settings = base_settings();
  settings.start_timeout = WideDuration::from_millis(20000);  // longer than max_duration
  auto wake = WakeCapture{queued_input(chunks_at(loud(3))), {}};
  ASSERT_TRUE(host_->stream_open());
  auto result = capture(settings, std::move(wake));
  EXPECT_EQ(result.error(),
            ZuvError::invalid_input("speech-capture timing and VAD thresholds must be positive and valid"));
  EXPECT_TRUE(host_->wait_until_released(2s));
  EXPECT_EQ(control_->entries, 0);
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_EQ(diagnostics_[0], (CaptureDiagnostics{CaptureAdmission::SustainedVoice, CaptureEnd::Failed,
                                                 CaptureDuration::Zero, CaptureDuration::Zero, CaptureDuration::Zero}));
  EXPECT_EQ(listening_, 0);

  // Without a wake capture nothing is opened at all.
  host_ = std::make_shared<platform::FakeAudioInput>();
  host_->set_devices({{.id = "mic", .name = "Test microphone"}});
  host_->set_default_device("mic");
  settings = base_settings();
  settings.end_silence = {};
  EXPECT_FALSE(capture(settings, std::nullopt));
  EXPECT_FALSE(host_->last_opened().has_value());
}

TEST_F(CaptureLoop, ACancelBeforeTheCaptureBeganReleasesTheHandedOverMicrophone) {
  struct Case {
    const char* name;
    std::function<void(FakeControl&)> set_up;
    CaptureEnd completion;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](FakeControl& c) { c.starting = false, c.cancelled = true; }, CaptureEnd::Cancelled},
      {"poisoned", [](FakeControl& c) { c.poisoned = true; }, CaptureEnd::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_ = std::make_unique<FakeControl>();
    diagnostics_.clear();
    c.set_up(*control_);
    auto wake = WakeCapture{queued_input(chunks_at(loud(3))), {}};
    auto result = capture(base_settings(), std::move(wake));
    EXPECT_EQ(result.error(), ZuvError::state("dictation was cancelled before microphone capture"));
    EXPECT_TRUE(host_->wait_until_released(2s));
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_EQ(diagnostics_[0].completion, c.completion);
    EXPECT_EQ(listening_, 0);
  }
}

TEST_F(CaptureLoop, OpensTheDeviceItselfAndPassesOpenFailuresOn) {
  host_->set_playback({.samples = chunks_at(join(loud(10), quiet(8))), .block_frames = 320});
  auto result = capture(base_settings(), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->samples.size(), (10 + 5) * 320u);
  EXPECT_EQ(host_->last_opened()->device_id, "mic");
  EXPECT_EQ(diagnostics_.back().completion, CaptureEnd::Silence);

  control_ = std::make_unique<FakeControl>();
  host_->refuse_open("device is busy");
  result = capture(base_settings(), std::nullopt);
  EXPECT_EQ(result.error(), ZuvError::platform("could not open microphone stream: device is busy"));
  EXPECT_EQ(diagnostics_.back().completion, CaptureEnd::Failed);
  EXPECT_EQ(diagnostics_.size(), 2u);
  // The phase stays Starting: the control can still be cancelled as a start that never began.
  EXPECT_TRUE(control_->starting);
}

TEST_F(CaptureLoop, AFrameCountBeyond64BitsFailsAfterTheOpen) {
  CaptureSettings settings = base_settings();
  settings.min_speech = {std::numeric_limits<std::uint64_t>::max(), 0};
  settings.max_duration = settings.min_speech;
  auto result = capture_queued(settings, chunks_at(loud(3)));
  EXPECT_EQ(result.error(), ZuvError::state("speech-capture frame count is too large"));
  EXPECT_TRUE(host_->wait_until_released(2s));
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_EQ(diagnostics_[0].completion, CaptureEnd::Failed);
}

TEST_F(CaptureLoop, AChunkOfInfiniteSamplesHasLevelZero) {
  CaptureSettings settings = base_settings();
  settings.max_duration = settings.start_timeout = WideDuration::from_millis(100);  // two turns
  std::vector<float> audio(320, kInf);
  audio.insert(audio.end(), 320, 0.25F);
  auto result = capture_queued(settings, audio);
  EXPECT_FALSE(result);  // no sustained speech in two chunks
  ASSERT_EQ(levels_.size(), 2u);
  EXPECT_EQ(levels_[0], 0.0F);
  EXPECT_NEAR(levels_[1], 0.25F, 1e-6F);
}

TEST(WakeCaptureTest, BindControlHandsOverTheMicrophonesStopFlag) {
  auto host = std::make_shared<platform::FakeAudioInput>();
  host->set_devices({{.id = "mic", .name = "Test microphone"}});
  host->set_default_device("mic");
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input) << input.error();
  WakeCapture wake{std::move(*input), {}};

  FakeControl control;
  wake.bind_control(control);
  ASSERT_TRUE(control.attached);
  EXPECT_TRUE(host->stream_open());
  // The control's cancel sets the flag, which stops the microphone thread and so the stream.
  control.cancel();
  EXPECT_TRUE(host->wait_until_released(2s));
}

}  // namespace
}  // namespace zuv
