// The dictation capture loop: records the microphone for one dictation on the dictation's own
// thread, feeds every chunk to the speech collector, streams the collected speech to recognition
// while it grows, publishes the microphone level and the listening state, and ends on the user's
// stop or cancel, on sustained silence, on a time limit or on a failure, always with exactly one
// capture diagnostics record.
//
// Also here: the settings of one capture (CaptureSettings), the open microphone that a
// wake-phrase detection hands to the dictation it starts (WakeCapture), the capture's result
// (CapturedAudio) and the diagnostics vocabulary.
//
// Threads: everything runs on the calling (dictation) thread; "zuv-microphone" only keeps the
// device stream running. The control's stop and cancel arrive from other threads and are read
// as atomic flags: stop before each read of the microphone, cancel when a chunk arrives, after
// its level and before each hand-over to recognition, so either is noticed within one 50 ms read.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zuv/base/error.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/audio.hpp"
#include "zuv/speech/streaming_audio.hpp"

namespace zuv {

namespace capture_errors {
inline constexpr std::string_view kInvalidSettings = "speech-capture timing and VAD thresholds must be positive and valid";
inline constexpr std::string_view kCancelledBeforeCapture = "dictation was cancelled before microphone capture";
inline constexpr std::string_view kFrameCountTooLarge = "speech-capture frame count is too large";
inline constexpr std::string_view kNoSpeechBeforeTimeout = "no speech detected before the start timeout";
inline constexpr std::string_view kCancelledDuringCapture = "dictation was cancelled during microphone capture";
}  // namespace capture_errors

// A span of time as whole seconds and the nanoseconds of the second begun (below 10^9), wide
// enough that a setting can hold more than 64 bits of nanoseconds.
struct WideDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static constexpr WideDuration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  // A clock difference; a negative one counts as zero.
  static WideDuration from_clock(std::chrono::nanoseconds d);

  bool is_zero() const { return seconds == 0 && nanos == 0; }
  friend auto operator<=>(const WideDuration&, const WideDuration&) = default;
};

struct CaptureSettings {
  // 1: the voice activity detector decides what is speech; any other value (0 by convention):
  // the energy threshold.
  std::uint32_t mode = 0;
  float vad_threshold = 0.5F;  // mode 1 only
  WideDuration max_duration;
  WideDuration start_timeout;
  WideDuration min_speech;
  WideDuration end_silence;
  WideDuration pre_roll;  // may be zero
  float rms_threshold = 0.015F;  // mode 0 only
  // Set: sustained silence never ends the capture (only the user, a limit or a failure does)
  // and, in mode 0, speech too quiet for the energy test is looked for as well.
  bool quiet_onset = false;

  // The four limits are positive and start_timeout is not longer than max_duration; mode 1
  // needs a finite vad_threshold within 0..1, any other mode a finite rms_threshold above 0.
  // The threshold of the mode not chosen is not examined.
  bool valid() const;
};

// A duration as a count of 16 kHz samples: whole nanoseconds / 62500, rounded down, in 128-bit
// arithmetic; 0 becomes 1. State kFrameCountTooLarge when the count does not fit 64 bits.
Result<std::uint64_t> capture_sample_count(WideDuration duration);

// ---- diagnostics --------------------------------------------------------------------------

enum class CaptureAdmission : std::uint8_t { SustainedVoice = 0, FullClip = 1 };
enum class CaptureEnd : std::uint8_t { ExplicitStop = 0, Silence = 1, MaxDuration = 2, Cancelled = 3, Failed = 4 };
enum class CaptureDuration : std::uint8_t {
  Zero = 0,
  Under1s = 1,
  From1To5s = 2,
  From5To30s = 3,
  From30To60s = 4,
  From1To5m = 5,
  Over5m = 6,
};

std::string_view capture_admission_name(CaptureAdmission admission);  // "sustained_voice", "full_clip"
std::string_view capture_end_name(CaptureEnd end);  // "explicit_stop", "silence", "max_duration", "cancelled", "failed"
std::string_view capture_duration_name(CaptureDuration duration);  // "zero", "under1s", … "over5m"

// The bucket of a count of 16 kHz samples: 0 "zero"; below 16000 "under1s"; below 80000
// "from1_to5s"; below 480000 "from5_to30s"; below 960000 "from30_to60s"; up to and including
// 4800000 (exactly five minutes) "from1_to5m"; above "over5m".
CaptureDuration capture_duration_bucket(std::uint64_t samples);

struct CaptureDiagnostics {
  CaptureAdmission admission = CaptureAdmission::SustainedVoice;
  CaptureEnd completion = CaptureEnd::Failed;
  CaptureDuration received_audio = CaptureDuration::Zero;
  CaptureDuration retained_audio = CaptureDuration::Zero;
  CaptureDuration forwarded_audio = CaptureDuration::Zero;

  friend bool operator==(const CaptureDiagnostics&, const CaptureDiagnostics&) = default;
};

// The event's properties: "admission", "completion", "received_audio", "retained_audio" and
// "forwarded_audio", each as its name.
nlohmann::json capture_diagnostics_properties(const CaptureDiagnostics& diagnostics);

// ---- the dictation's control, as the capture sees it -------------------------------------

// What the capture needs of the dictation's control (the application's DictationControl).
class CaptureControl {
 public:
  enum class Entry : std::uint8_t {
    NotStarting,  // the phase is not Starting, or the state lock is poisoned: `open` did not run
    OpenFailed,   // `open` ran under the lock and failed; the phase is unchanged
    Capturing,    // `open` ran under the lock and succeeded; the phase is now Capturing
  };

  virtual ~CaptureControl() = default;
  // Under the control's state lock, held for the whole of `open`: a stop or cancel issued
  // meanwhile waits and then finds the capture running.
  virtual Entry enter_capture(const std::function<bool()>& open) = 0;
  virtual bool capture_stop_requested() const = 0;
  virtual bool capture_cancelled() const = 0;
  // Keeps `stop` as the stop flag of a handed-over microphone, so that a cancel (or a stop that
  // comes before the capture) stops that microphone. Under the state lock: a poisoned lock sets
  // the flag at once and keeps nothing; an already cancelled control sets it and keeps it; any
  // other keeps it, replacing an earlier one.
  virtual void attach_capture_stop(std::shared_ptr<std::atomic<bool>> stop) = 0;
};

// ---- the wake hand-over ---------------------------------------------------------------------

// Samples per chunk of a wake capture's pre-roll: one 20 ms frame of the wake listener.
inline constexpr std::size_t kWakePreRollChunk = 320;

// The pre-roll as 16 kHz mono chunks of `chunk` samples, in order, the last holding the rest
// (700 samples: 320, 320, 60). Nothing for an empty pre-roll.
std::vector<AudioChunk> split_pre_roll(std::span<const float> pre_roll, std::size_t chunk = kWakePreRollChunk);

// The open microphone of a wake-phrase detection and the 16 kHz mono samples the listener had
// already read after the detecting frame. Releasing it releases the microphone.
struct WakeCapture {
  LiveInput input;
  std::vector<float> pre_roll;

  // Binds the microphone's stop flag to `control` (CaptureControl::attach_capture_stop): an
  // already cancelled control stops the microphone at once.
  void bind_control(CaptureControl& control) const;
};

// ---- the capture --------------------------------------------------------------------------

struct CapturedAudio {
  std::vector<float> samples;  // the speech segment
  std::string device_name;
  AudioFormat format = kCanonicalAudioFormat;
};

// The microphone level of a chunk: the square root of (the sum of the squares of its finite
// samples / the count of all its samples), at most 1; 0 for an empty chunk.
float capture_level(std::span<const float> samples);

// Least spacing of two level publications.
inline constexpr std::chrono::milliseconds kLevelSpacing{50};

// Where the capture reports. Empty callbacks are skipped.
struct CaptureSinks {
  // Hands one 16 kHz mono chunk of speech to recognition (and reports what recognition sent back
  // meanwhile); a failure ends the capture with that failure.
  std::function<Result<void>(AudioChunk)> recognition;
  // Publishes a level; called only when at least kLevelSpacing has passed since `last_level`,
  // which is then set to the time of the publication. The caller initialises `last_level`.
  std::function<void(float)> level;
  std::chrono::steady_clock::time_point last_level{};
  // The dictation listens: called once, after the microphone is ready, unless cancelled.
  std::function<void()> listening;
  // The capture's one diagnostics record, on every way out.
  std::function<void(const CaptureDiagnostics&)> diagnostics;
  // The monotonic clock of the limits and the level spacing; tests put their own here.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Records the microphone for one dictation and answers its speech segment.
//
// Opens `device_id` on `host` (nullopt: the default input) unless `wake_capture` hands over an
// open one, whose pre-roll then plays first. Fails with InvalidInput kInvalidSettings before
// anything opens (a given wake capture is released); State kCancelledBeforeCapture when the
// control left Starting (a given wake capture is released); State kFrameCountTooLarge; State
// kNoSpeechBeforeTimeout; State kCancelledDuringCapture; and every failure of the microphone,
// the collector and the recognition sink unchanged. A stop is drained (the audio still queued is
// observed and forwarded) unless it came with a cancel, after the end of speech or after
// max_duration. Recognition is not finished here.
Result<CapturedAudio> capture_input_with_diagnostics(std::shared_ptr<platform::AudioInput> host,
                                                     const std::optional<std::string>& device_id,
                                                     const CaptureSettings& settings, CaptureControl& control,
                                                     std::optional<WakeCapture> wake_capture, CaptureSinks& sinks);

}  // namespace zuv
