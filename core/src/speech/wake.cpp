#include "zuv/speech/wake.hpp"

#include <limits>
#include <string>

#include "zuv/base/unicode.hpp"

namespace zuv {

std::string wake_frame_too_long_message(std::uint64_t longest_frame_ms) {
  return fill_message("wake audio frame exceeds {} ms", std::to_string(longest_frame_ms));
}

Result<void> WakePhraseConfig::validate() const {
  if (threshold > kWakeScoreMax) return fail(ZuvError::invalid_input(std::string(kWakeThresholdMessage)));
  if (longest_frame_ms == 0 || longest_frame_ms > kWakeLongestFrameLimitMs) {
    return fail(ZuvError::invalid_input(std::string(kWakeFrameDurationLimitMessage)));
  }
  return {};
}

Result<std::uint64_t> validate_wake_frame(const AudioChunk& frame, std::uint64_t longest_frame_ms) {
  if (frame.format.sample_rate != kWakeSampleRate || frame.format.channels != 1) {
    return fail(ZuvError::invalid_input(std::string(kWakeAudioFormatMessage)));
  }
  if (frame.samples.empty()) return fail(ZuvError::invalid_input(std::string(kWakeEmptyFrameMessage)));

  // Integer arithmetic only: 62.5 µs a sample, saturating instead of wrapping.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t samples = frame.samples.size();
  const std::uint64_t duration_us =
      samples > kMax / 1'000'000 ? kMax : samples * 1'000'000 / kWakeSampleRate;
  const std::uint64_t limit_us = longest_frame_ms > kMax / 1000 ? kMax : longest_frame_ms * 1000;
  if (duration_us > limit_us) return fail(ZuvError::invalid_input(wake_frame_too_long_message(longest_frame_ms)));
  return duration_us;
}

Result<WakePhraseEngine> WakePhraseEngine::create(std::unique_ptr<KeywordDetector> detector,
                                                  WakePhraseConfig config) {
  if (auto valid = config.validate(); !valid) return fail(std::move(valid.error()));
  if (!detector || !equal_ignoring_ascii_case(trim_white_space(detector->keyword()), kWakePhrase)) {
    return fail(ZuvError::invalid_input(std::string(kWakeKeywordMessage)));
  }
  return WakePhraseEngine(std::move(detector), config);
}

void WakePhraseEngine::arm() {
  if (state_ == WakeEngineState::Idle) state_ = WakeEngineState::Armed;
}

Result<WakeFrameResult> WakePhraseEngine::process_frame(const AudioChunk& frame, WakeSignal& signal,
                                                        std::uint64_t now_ms) {
  if (state_ == WakeEngineState::Idle) return WakeFrameResult{WakeFrameKind::Idle, 0};
  if (state_ == WakeEngineState::Triggered) return WakeFrameResult{WakeFrameKind::Triggered, 0};

  if (auto valid = validate_wake_frame(frame, config_.longest_frame_ms); !valid) return fail(std::move(valid.error()));
  auto scored = detector_->score(frame);
  if (!scored) return fail(std::move(scored.error()));
  const std::uint16_t score = *scored;

  if (score < config_.threshold) return WakeFrameResult{WakeFrameKind::BelowThreshold, score};
  if (last_detection_ms_) {
    // A clock that went backwards counts as no time elapsed.
    const std::uint64_t elapsed = now_ms > *last_detection_ms_ ? now_ms - *last_detection_ms_ : 0;
    if (elapsed < config_.refractory_ms) return WakeFrameResult{WakeFrameKind::Suppressed, score};
  }
  last_detection_ms_ = now_ms;
  if (signal.set) return WakeFrameResult{WakeFrameKind::Busy, score};
  signal.set = true;
  state_ = WakeEngineState::Triggered;
  return WakeFrameResult{WakeFrameKind::Detected, score};
}

}  // namespace zuv
