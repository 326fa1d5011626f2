#include "zuv/speech/wake.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zuv {
namespace {

// Answers the scripted scores (or errors) in order and counts the frames it was given.
class ScriptedDetector : public KeywordDetector {
 public:
  struct Shared {
    std::deque<Result<std::uint16_t>> answers;
    int scored = 0;
    bool released = false;
  };

  ScriptedDetector(std::shared_ptr<Shared> shared, std::string keyword)
      : shared_(std::move(shared)), keyword_(std::move(keyword)) {}
  ~ScriptedDetector() override { shared_->released = true; }

  Result<std::uint16_t> score(const AudioChunk&) override {
    ++shared_->scored;
    if (shared_->answers.empty()) return std::uint16_t{0};
    auto answer = shared_->answers.front();
    shared_->answers.pop_front();
    return answer;
  }
  std::string keyword() const override { return keyword_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::string keyword_;
};

AudioChunk frame_of(std::size_t samples, AudioFormat format = kCanonicalAudioFormat) {
  return AudioChunk{std::vector<float>(samples, 0.1f), format};
}

struct Harness {
  std::shared_ptr<ScriptedDetector::Shared> shared = std::make_shared<ScriptedDetector::Shared>();
  WakePhraseEngine engine;

  static Harness armed(std::vector<Result<std::uint16_t>> answers, WakePhraseConfig config = {}) {
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    shared->answers.assign(answers.begin(), answers.end());
    auto engine = WakePhraseEngine::create(std::make_unique<ScriptedDetector>(shared, "Hey, Zuv"), config);
    EXPECT_TRUE(engine.has_value());
    engine->arm();
    return Harness{shared, std::move(*engine)};
  }
};

TEST(WakePhraseConfigTest, LimitsAreCheckedThresholdFirst) {
  struct Case {
    WakePhraseConfig config;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {{600, 40, 1000}, ""},
      {{0, 1, 0}, ""},
      {{600, 40, 1001}, "wake threshold must be within 0..=1000"},
      {{600, 0, 700}, "wake frame duration must be within 1..=40 ms"},
      {{600, 41, 700}, "wake frame duration must be within 1..=40 ms"},
      {{600, 0, 1001}, "wake threshold must be within 0..=1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = c.config.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(WakeFrameTest, FramesAreCheckedForFormatEmptinessAndLength) {
  struct Case {
    AudioChunk frame;
    std::uint64_t longest_ms;
    std::string error;       // empty: valid
    std::uint64_t micros;    // when valid
  };
  const std::vector<Case> cases = {
      {frame_of(640), 40, "", 40000},
      {frame_of(320), 40, "", 20000},
      {frame_of(1), 40, "", 62},
      {frame_of(641), 40, "wake audio frame exceeds 40 ms", 0},
      {frame_of(321), 20, "wake audio frame exceeds 20 ms", 0},
      {frame_of(0), 40, "wake audio frame cannot be empty", 0},
      {frame_of(320, {48000, 1}), 40, "wake audio must be 16000 Hz mono", 0},
      {frame_of(320, {16000, 2}), 40, "wake audio must be 16000 Hz mono", 0},
      // The format is checked before emptiness.
      {frame_of(0, {48000, 1}), 40, "wake audio must be 16000 Hz mono", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.samples.size());
    const auto result = validate_wake_frame(c.frame, c.longest_ms);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.micros);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ZuvError::Kind::InvalidInput);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(WakeFrameTest, HugeLongestFrameDoesNotWrap) {
  // A limit whose microseconds overflow saturates rather than wrapping to a small value.
  EXPECT_TRUE(validate_wake_frame(frame_of(640), std::numeric_limits<std::uint64_t>::max()).has_value());
}

TEST(WakePhraseEngineTest, KeywordAndConfigurationAreCheckedWhenBuilt) {
  struct Case {
    std::string keyword;
    WakePhraseConfig config;
    std::string error;  // empty: builds
  };
  const std::vector<Case> cases = {
      {"Hey, Zuv", {}, ""},
      {"  hey, zUV \n", {}, ""},
      {"Hey Zuv", {}, "wake detector keyword must be Hey, Zuv"},
      {"HEY_ZUV", {}, "wake detector keyword must be Hey, Zuv"},
      {"", {}, "wake detector keyword must be Hey, Zuv"},
      {"Hey, Zuv", {600, 40, 1001}, "wake threshold must be within 0..=1000"},
      {"Hey, Zuv", {600, 41, 700}, "wake frame duration must be within 1..=40 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword + " / " + c.error);
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    auto engine = WakePhraseEngine::create(std::make_unique<ScriptedDetector>(shared, c.keyword), c.config);
    if (c.error.empty()) {
      ASSERT_TRUE(engine.has_value());
      EXPECT_EQ(engine->state(), WakeEngineState::Idle);
      EXPECT_EQ(engine->last_detection_ms(), std::nullopt);
      EXPECT_FALSE(shared->released);
    } else {
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error().kind, ZuvError::Kind::InvalidInput);
      EXPECT_EQ(engine.error().message, c.error);
      EXPECT_TRUE(shared->released);  // the refused detector is not kept
    }
  }
  EXPECT_FALSE(WakePhraseEngine::create(nullptr, {}).has_value());
}

TEST(WakePhraseEngineTest, IdleEngineScoresNothingUntilArmed) {
  auto shared = std::make_shared<ScriptedDetector::Shared>();
  shared->answers = {std::uint16_t{1000}};
  auto engine = WakePhraseEngine::create(std::make_unique<ScriptedDetector>(shared, "Hey, Zuv"), {});
  ASSERT_TRUE(engine.has_value());
  WakeSignal signal;
  // Not even a malformed frame is looked at while idle.
  for (const auto& frame : {frame_of(320), frame_of(0), frame_of(320, {48000, 2})}) {
    const auto result = engine->process_frame(frame, signal, 1000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, WakeFrameKind::Idle);
  }
  EXPECT_EQ(shared->scored, 0);
  engine->arm();
  engine->arm();  // arming twice changes nothing
  EXPECT_EQ(engine->state(), WakeEngineState::Armed);
  EXPECT_EQ(*engine->process_frame(frame_of(320), signal, 1000), (WakeFrameResult{WakeFrameKind::Detected, 1000}));
  EXPECT_EQ(shared->scored, 1);
}

// One listening run: each step scores one frame at a time on the wall clock.
TEST(WakePhraseEngineTest, ScoresBecomeAtMostOneDetection) {
  struct Step {
    std::uint16_t score;
    std::uint64_t now_ms;
    WakeFrameKind expected;
  };
  struct Case {
    std::string name;
    bool signal_set;
    std::vector<Step> steps;
    std::optional<std::uint64_t> last_detection;
    WakeEngineState final_state;
  };
  using K = WakeFrameKind;
  const std::vector<Case> cases = {
      {"below threshold leaves no detection time", false, {{699, 1000, K::BelowThreshold}}, std::nullopt,
       WakeEngineState::Armed},
      {"equal to the threshold detects, then triggered scores nothing", false,
       {{700, 1000, K::Detected}, {1000, 5000, K::Triggered}}, 1000, WakeEngineState::Triggered},
      {"busy with the signal set, suppressed inside 600 ms, busy again after it", true,
       {{1000, 1000, K::Busy}, {1000, 1500, K::Suppressed}, {1000, 1700, K::Busy}}, 1700, WakeEngineState::Armed},
      {"a clock that went backwards counts as no time elapsed", true,
       {{1000, 5000, K::Busy}, {1000, 1000, K::Suppressed}}, 5000, WakeEngineState::Armed},
      {"exactly the refractory window is outside it", true, {{1000, 1000, K::Busy}, {1000, 1600, K::Busy}}, 1600,
       WakeEngineState::Armed},
      {"a low score inside the window is only below threshold", true,
       {{1000, 1000, K::Busy}, {10, 1100, K::BelowThreshold}}, 1000, WakeEngineState::Armed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Result<std::uint16_t>> answers;
    for (const auto& step : c.steps) answers.emplace_back(step.score);
    auto h = Harness::armed(answers);
    WakeSignal signal{c.signal_set};
    int expected_scored = 0;
    for (const auto& step : c.steps) {
      const auto result = h.engine.process_frame(frame_of(320), signal, step.now_ms);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->kind, step.expected);
      if (step.expected != K::Triggered) {
        EXPECT_EQ(result->score, step.score);
        ++expected_scored;
      }
    }
    EXPECT_EQ(h.shared->scored, expected_scored);
    EXPECT_EQ(h.engine.last_detection_ms(), c.last_detection);
    EXPECT_EQ(h.engine.state(), c.final_state);
    EXPECT_TRUE(signal.set || c.final_state == WakeEngineState::Armed);
  }
}

TEST(WakePhraseEngineTest, FailuresChangeNoStateAndAreReturned) {
  auto h = Harness::armed({fail(ZuvError::asr("spotter broke")), std::uint16_t{1000}});
  WakeSignal signal;

  const auto bad_frame = h.engine.process_frame(frame_of(641), signal, 1000);
  ASSERT_FALSE(bad_frame.has_value());
  EXPECT_EQ(bad_frame.error().message, "wake audio frame exceeds 40 ms");
  EXPECT_EQ(h.shared->scored, 0);  // a refused frame is not scored

  const auto detector_error = h.engine.process_frame(frame_of(320), signal, 1000);
  ASSERT_FALSE(detector_error.has_value());
  EXPECT_EQ(detector_error.error().kind, ZuvError::Kind::Asr);
  EXPECT_EQ(detector_error.error().message, "spotter broke");

  EXPECT_EQ(h.engine.state(), WakeEngineState::Armed);
  EXPECT_FALSE(signal.set);
  EXPECT_EQ(h.engine.last_detection_ms(), std::nullopt);
  EXPECT_EQ(*h.engine.process_frame(frame_of(320), signal, 1001), (WakeFrameResult{WakeFrameKind::Detected, 1000}));
  EXPECT_TRUE(signal.set);
}

TEST(WakePhraseEngineTest, LongestFrameOfTheConfigurationApplies) {
  auto h = Harness::armed({std::uint16_t{0}}, WakePhraseConfig{600, 20, 700});
  WakeSignal signal;
  const auto refused = h.engine.process_frame(frame_of(321), signal, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "wake audio frame exceeds 20 ms");
  EXPECT_EQ(h.engine.process_frame(frame_of(320), signal, 0)->kind, WakeFrameKind::BelowThreshold);
}

}  // namespace
}  // namespace zuv
