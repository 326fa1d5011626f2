// Speech detection and collection: our frame-level voice activity detector
// (SpeechFrameDetector), the chunk-level test built on it (NeuralVad), the speech test of one
// capture (CaptureVad: an energy threshold or the detector), the detector of speech too quiet
// for the energy test (QuietOnset), and the SpeechCollector that finds where sustained speech
// starts and ends, keeps every observed sample and releases the speech as it grows.
//
// Every chunk here is 16 kHz mono unless said otherwise; positions are sample positions from
// the first observed sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/speech/audio.hpp"
#include "zuv/base/error.hpp"
#include "zuv/speech/streaming_audio.hpp"

namespace zuv {

namespace speech_errors {
inline constexpr std::string_view kThresholdInvalid = "VAD threshold must be a finite value between 0 and 1";
inline constexpr std::string_view kIncompleteFrame = "microphone returned an incomplete interleaved audio frame";
inline constexpr std::string_view kNonFinite = "microphone returned non-finite audio samples";
inline constexpr std::string_view kQuietOnsetOverflow = "quiet speech onset index overflow";
inline constexpr std::string_view kStreamingStartOverflow = "streaming speech start index overflow";
inline constexpr std::string_view kCursorPastAudio = "streaming speech cursor exceeded captured audio";
inline constexpr std::string_view kNoSustainedSpeech = "capture ended before sustained speech was detected";
inline constexpr std::string_view kStartOverflow = "speech start index overflow";
inline constexpr std::string_view kEndOverflow = "speech end index overflow";
inline constexpr std::string_view kBoundariesInvalid = "speech segment boundaries are invalid";
}  // namespace speech_errors

// The probability, per 256-sample frame of 16 kHz audio in -1..1, that the frame holds speech.
// Deterministic, no model file; its state (the analysis history, the per-band noise floor and
// the smoothed probability) carries from frame to frame, so frames must come in order. The
// features are described in vad.cpp.
class SpeechFrameDetector {
 public:
  static constexpr std::size_t kFrameSamples = 256;
  static constexpr std::size_t kWindowSamples = 512;  // this frame and the one before
  static constexpr std::size_t kBands = 16;
  static constexpr std::size_t kFloorSubwindows = 6;

  SpeechFrameDetector();

  float process(std::span<const float, kFrameSamples> frame);

 private:
  std::array<float, kWindowSamples> history_{};
  std::array<float, kBands> smoothed_{};
  std::array<float, kBands> subwindow_min_{};
  std::array<float, kBands> run_min_{};
  std::array<float, kBands> run_max_{};
  std::array<std::array<float, kBands>, kFloorSubwindows> past_mins_{};
  std::size_t frames_ = 0;
  std::size_t steady_frames_ = 0;
  float probability_ = 0.0f;
};

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual bool is_speech(const AudioChunk& chunk) = 0;
};

// Chunks to frames: a chunk is speech when any complete frame it completes reaches the
// threshold. Every complete frame is run, even after one reached it, so the detector's history
// stays continuous; up to 255 samples wait for the next chunk.
class NeuralVad final : public VoiceActivityDetector {
 public:
  // InvalidInput kThresholdInvalid unless 0 <= threshold <= 1.
  static Result<NeuralVad> create(float threshold);

  // False for an empty chunk or one that is not 16000 Hz mono; never fails.
  bool is_speech(const AudioChunk& chunk) override;

 private:
  explicit NeuralVad(float threshold);

  float threshold_;
  SpeechFrameDetector detector_;
  std::vector<float> buffer_;
};

// Whether the mean square of the samples, accumulated in float as m += (x^2 - m) / k, has a
// square root of at least `threshold`. Empty or NaN gives false.
bool rms_reaches(std::span<const float> mono, float threshold);

// The speech test of one capture.
class CaptureVad {
 public:
  static CaptureVad energy(float rms_threshold);
  // A normaliser for 16000 Hz mono and a NeuralVad; fails with NeuralVad::create's error.
  static Result<CaptureVad> voice_activity(float vad_threshold);

  // Energy: downmix with `channels` (its errors pass through), then rms_reaches. Detector: push
  // through the normaliser (its errors pass through); speech when the result is not empty and
  // is_speech holds.
  Result<bool> is_speech(std::span<const float> samples, std::uint16_t channels);
  // Finishes the detector's normaliser; nothing to do for the energy test.
  Result<void> finish();

 private:
  struct Detector {
    StreamingAudioNormalizer normalizer;
    NeuralVad vad;
  };
  explicit CaptureVad(std::variant<float, Detector> test) : test_(std::move(test)) {}
  std::variant<float, Detector> test_;
};

// The block as the quiet-onset detector sees it: multiplied by 0.95 / peak, kept within
// [1, 1.9952624] (+6 dB), or by 1 when the peak is 0.
std::vector<float> quiet_detector_view(std::span<const float> block);

// Looks for speech too quiet for the energy test: 256-sample blocks, each amplified by
// quiet_detector_view, through a NeuralVad at 0.7; a run of 3840 samples (15 blocks) of speech
// fires at the position where the run began.
class QuietOnset {
 public:
  static constexpr std::size_t kBlock = 256;
  static constexpr std::uint64_t kRunToFire = 3840;
  static constexpr float kThreshold = 0.7f;

  static Result<QuietOnset> create();

  // The onset position when the run completes within this chunk (the rest of the chunk is then
  // not examined), else nullopt. Fails with the normaliser's error, Platform kNonFinite for a
  // block with a non-finite sample, or State kQuietOnsetOverflow.
  Result<std::optional<std::uint64_t>> observe(std::span<const float> samples);
  Result<void> finish() { return normalizer_.finish(); }

 private:
  QuietOnset(StreamingAudioNormalizer normalizer, NeuralVad vad);

  StreamingAudioNormalizer normalizer_;
  NeuralVad vad_;
  std::vector<float> pending_;
  std::uint64_t examined_ = 0;
  std::uint64_t run_ = 0;
};

struct SpeechCollectorSettings {
  AudioFormat format = kCanonicalAudioFormat;  // the frame width is its channel count
  std::uint64_t min_speech = 1;                // frames of consecutive speech chunks that start the speech
  std::uint64_t end_silence = 1;               // frames of consecutive other chunks that end it
  std::uint64_t pre_roll = 0;                  // frames kept before a run-rule start
  bool quiet_onset = false;                    // set: silence never ends the speech
};

// Every sample of a capture, in blocks of one second (16000 samples), so that a long capture
// costs its own size plus at most one block: no growth by doubling and no copy on growth.
class CapturedSamples {
 public:
  static constexpr std::size_t kBlock = 16000;
  void append(std::span<const float> samples);
  std::size_t size() const { return size_; }
  // Samples [first, last); requires first <= last <= size().
  std::vector<float> copy(std::size_t first, std::size_t last) const;

 private:
  std::vector<std::vector<float>> blocks_;
  std::size_t size_ = 0;
};

// One capture's speech: where it starts (the run rule, or a quiet onset with 2 s before it),
// where sustained silence ends it, and every observed sample.
class SpeechCollector {
 public:
  static constexpr std::uint64_t kQuietPreRoll = 32000;

  // InvalidInput kNoChannels (streaming_audio.hpp) for a format without channels.
  static Result<SpeechCollector> create(const SpeechCollectorSettings& settings, CaptureVad vad,
                                        std::optional<QuietOnset> quiet_onset);

  // Judges and keeps the chunk; true when the speech ended with it. Fails with Platform
  // kIncompleteFrame, or the errors of the speech test and the quiet-onset detector.
  Result<bool> observe(std::span<const float> samples);

  // The samples from the speech start (first call) or from the previous release onwards;
  // nullopt before the start or when nothing is new. State kStreamingStartOverflow or
  // kCursorPastAudio.
  Result<std::optional<std::vector<float>>> take_unstreamed_speech();

  // The speech segment: from the start to the end position (or everything observed when the
  // speech has not ended). Fails with the normalisers' kIncompleteAtFinish, State
  // kNoSustainedSpeech, kStartOverflow, kEndOverflow or kBoundariesInvalid.
  Result<std::vector<float>> finish() &&;

  std::size_t sample_count() const { return samples_.size(); }
  bool started() const { return started_; }
  bool ended() const { return ended_; }
  std::uint64_t start_position() const { return start_; }

 private:
  SpeechCollector(const SpeechCollectorSettings& settings, CaptureVad vad, std::optional<QuietOnset> quiet_onset);

  SpeechCollectorSettings settings_;
  std::uint64_t frame_width_;
  CaptureVad vad_;
  std::optional<QuietOnset> quiet_onset_;
  bool started_ = false;
  std::uint64_t start_ = 0;
  bool ended_ = false;
  std::uint64_t end_ = 0;
  std::optional<std::uint64_t> cursor_;
  CapturedSamples samples_;
  std::uint64_t speech_run_ = 0;
  std::uint64_t silence_run_ = 0;
};

}  // namespace zuv
