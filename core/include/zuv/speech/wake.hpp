// The wake phrase engine: decides, frame by frame, whether the wake phrase was spoken. It owns a
// keyword detector that scores each frame from 0 to 1000 and turns scores into at most one
// detection with three rules: a score threshold, a refractory window after each detection, and
// a wake signal shared by one listening run that lets only one detection out.
//
// An engine is used by one thread (the wake listener) and detects at most once; the listener
// builds a new engine for every listening run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/speech/audio.hpp"

namespace zuv {

// The phrase every detector must listen for.
inline constexpr std::string_view kWakePhrase = "Hey, Zuv";
inline constexpr std::uint32_t kWakeSampleRate = 16000;
inline constexpr std::uint64_t kWakeLongestFrameLimitMs = 40;
inline constexpr std::uint16_t kWakeScoreMax = 1000;

// Messages of the engine's refusals (InvalidInput).
inline constexpr std::string_view kWakeThresholdMessage = "wake threshold must be within 0..=1000";
inline constexpr std::string_view kWakeFrameDurationLimitMessage = "wake frame duration must be within 1..=40 ms";
inline constexpr std::string_view kWakeKeywordMessage = "wake detector keyword must be Hey, Zuv";
inline constexpr std::string_view kWakeAudioFormatMessage = "wake audio must be 16000 Hz mono";
inline constexpr std::string_view kWakeEmptyFrameMessage = "wake audio frame cannot be empty";
// "wake audio frame exceeds {} ms", with the longest frame.
std::string wake_frame_too_long_message(std::uint64_t longest_frame_ms);

struct WakePhraseConfig {
  std::uint64_t refractory_ms = 600;
  std::uint64_t longest_frame_ms = 40;  // 1..=40
  std::uint16_t threshold = 700;        // 0..=1000; a score equal to it reaches it

  // The threshold first, then the longest frame; InvalidInput with the messages above.
  Result<void> validate() const;
};

// Scores audio frames for the wake phrase. A detector keeps state between frames (it consumes
// each frame it scores) and is used by one thread.
class KeywordDetector {
 public:
  virtual ~KeywordDetector() = default;
  // A score from 0 to 1000, or the detector's own failure.
  virtual Result<std::uint16_t> score(const AudioChunk& frame) = 0;
  // The phrase the detector listens for; it must be "Hey, Zuv".
  virtual std::string keyword() const = 0;
};

// Owned by the caller and shared by all frames of one listening run: the first detection sets
// it, and a detection while it is set is answered busy.
struct WakeSignal {
  bool set = false;
};

enum class WakeEngineState : std::uint8_t { Idle, Armed, Triggered };

enum class WakeFrameKind : std::uint8_t {
  Idle,            // not armed; nothing was scored
  Triggered,       // already detected; nothing was scored
  BelowThreshold,  // with the score
  Suppressed,      // with the score: inside the refractory window of the last detection
  Busy,            // with the score: the wake signal was already set
  Detected,        // with the score
};

struct WakeFrameResult {
  WakeFrameKind kind = WakeFrameKind::Idle;
  std::uint16_t score = 0;  // 0 for Idle and Triggered

  friend bool operator==(const WakeFrameResult&, const WakeFrameResult&) = default;
};

// The frame's duration in microseconds when it is 16 kHz mono, not empty and no longer than
// `longest_frame_ms`; InvalidInput otherwise (format first, then emptiness, then length).
Result<std::uint64_t> validate_wake_frame(const AudioChunk& frame, std::uint64_t longest_frame_ms);

class WakePhraseEngine {
 public:
  // Validates the configuration, then the detector's keyword (surrounding whitespace removed,
  // ASCII case ignored). On failure the detector is released with the refused engine.
  static Result<WakePhraseEngine> create(std::unique_ptr<KeywordDetector> detector, WakePhraseConfig config);

  // Idle becomes armed; any other state stays.
  void arm();

  // One frame with its wall-clock time in milliseconds since the Unix epoch. Idle and triggered
  // engines answer at once without looking at the frame. An armed engine checks the frame and
  // scores it; a failure changes no state of the engine.
  Result<WakeFrameResult> process_frame(const AudioChunk& frame, WakeSignal& signal, std::uint64_t now_ms);

  WakeEngineState state() const { return state_; }
  std::optional<std::uint64_t> last_detection_ms() const { return last_detection_ms_; }
  const WakePhraseConfig& config() const { return config_; }

 private:
  WakePhraseEngine(std::unique_ptr<KeywordDetector> detector, WakePhraseConfig config)
      : detector_(std::move(detector)), config_(config) {}

  std::unique_ptr<KeywordDetector> detector_;
  WakePhraseConfig config_;
  WakeEngineState state_ = WakeEngineState::Idle;
  std::optional<std::uint64_t> last_detection_ms_;
};

}  // namespace zuv
