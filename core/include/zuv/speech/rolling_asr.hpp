// Streaming recognition with one offline recogniser: while audio arrives, the last window
// (8 s for a dictation) is decoded again after every step (1.2 s) of new audio and its text is
// shown as a partial result; at the end the whole recording is decoded once for the final text,
// which never depends on the partials.
//
// StreamingAsrEngine / StreamingAsrSession are what the recognition worker drives;
// RollingWindowStreamingEngine implements them over any AudioAsrEngine (the dictation uses
// NativeWhisperEngine). A session is used by one thread and needs no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/context/context.hpp"
#include "zuv/speech/asr.hpp"
#include "zuv/speech/audio.hpp"

namespace zuv {

inline constexpr std::string_view kStreamingZeroDurationMessage = "streaming ASR duration must be greater than zero";
inline constexpr std::string_view kStreamingWindowShorterThanStepMessage =
    "streaming ASR window must be at least as long as its inference step";
inline constexpr std::string_view kStreamingMaxSessionShorterThanWindowMessage =
    "streaming ASR maximum session must be at least as long as its rolling window";
inline constexpr std::string_view kRollingPushAfterFinishMessage =
    "cannot push audio after rolling ASR session has finished";
inline constexpr std::string_view kRollingCanonicalAudioMessage = "rolling ASR requires canonical 16 kHz mono audio";
inline constexpr std::string_view kStreamingSessionLimitMessage =
    "streaming ASR session exceeded its configured duration limit";
inline constexpr std::string_view kRollingAlreadyFinishedMessage = "rolling ASR session has already finished";
inline constexpr std::string_view kStreamingNoAudioMessage = "cannot finalize streaming ASR without audio";

// The dictation's rolling window: a partial decode per 1.2 s of new audio over the last 8 s,
// at most 30 minutes per session.
inline constexpr std::uint32_t kDictationStepMs = 1200;
inline constexpr std::uint32_t kDictationWindowMs = 8000;
inline constexpr std::uint32_t kDictationMaxSessionMs = 1800000;

// One update of the text shown during a dictation.
struct TranscriptUpdate {
  std::string text;  // the latest window's text as the recogniser gave it; never blank here
  bool is_final = false;

  friend bool operator==(const TranscriptUpdate&, const TranscriptUpdate&) = default;
};

// One streaming recognition; its operations are called in this order: push_audio while audio
// arrives, ingest_audio for the last pending audio, finish once.
class StreamingAsrSession {
 public:
  virtual ~StreamingAsrSession() = default;
  // Adds the audio and decodes when a partial is due: no update or one.
  virtual Result<std::vector<TranscriptUpdate>> push_audio(const AudioChunk& audio) = 0;
  // Adds the audio without decoding.
  virtual Result<void> ingest_audio(const AudioChunk& audio) = 0;
  // Ends the session and decodes all its audio.
  virtual Result<Transcript> finish() = 0;
};

class StreamingAsrEngine {
 public:
  virtual ~StreamingAsrEngine() = default;
  // A new session over the dictation's context; the engine is unchanged, so several sessions
  // may be started from it. Once `abandon_partials` is requested (the dictation is finishing
  // and partial texts are of no use any more) a running partial decode is given up and no new
  // one starts; the final decode is not affected.
  virtual Result<std::unique_ptr<StreamingAsrSession>> start_stream(
      const ContextSnapshot& context, std::stop_token abandon_partials = {}) const = 0;
};

// Milliseconds as 16 kHz sample counts; InvalidInput "streaming ASR duration must be greater
// than zero" for 0.
Result<std::size_t> milliseconds_to_samples(std::uint32_t milliseconds);

// Drops samples from the front until only the last `keep` remain, moving them in place (the
// capacity is kept). A buffer of at most `keep` samples is unchanged.
void trim_front(std::vector<float>& buffer, std::size_t keep);

template <AudioAsrEngine Engine>
class RollingWindowSession final : public StreamingAsrSession {
 public:
  RollingWindowSession(Engine recogniser, const ContextSnapshot& context,
                       std::stop_token abandon_partials, std::size_t step, std::size_t window,
                       std::size_t max_session)
      : recogniser_(std::move(recogniser)),
        prompt_(recogniser_.prompt_for(context)),
        abandon_partials_(std::move(abandon_partials)),
        step_(step),
        window_(window),
        max_session_(max_session) {
    window_buffer_.reserve(window_);
  }

  // Fails with State "cannot push audio after rolling ASR session has finished", InvalidInput
  // "rolling ASR requires canonical 16 kHz mono audio" or InvalidInput "streaming ASR session
  // exceeded its configured duration limit" (the chunk is refused whole), then passes on the
  // recogniser's errors; the audio stays added when the decode fails.
  Result<std::vector<TranscriptUpdate>> push_audio(const AudioChunk& audio) override {
    if (auto added = ingest_audio(audio); !added) return fail(std::move(added.error()));
    if (since_decode_ < step_ || window_buffer_.empty()) return std::vector<TranscriptUpdate>{};
    // Audio beyond whole steps counts toward the next partial; skipped steps are not made up,
    // so a slow decode never queues more decodes behind it.
    since_decode_ %= step_;
    if (abandon_partials_.stop_requested()) return std::vector<TranscriptUpdate>{};
    // A copy of the window, handed over: a partial decode given up may still be reading it
    // after this call has returned.
    auto partial = recogniser_.transcribe_partial_audio(AudioChunk{window_buffer_, kCanonicalAudioFormat},
                                                        prompt_, abandon_partials_);
    if (!partial) return fail(std::move(partial.error()));
    std::vector<TranscriptUpdate> updates;
    if (*partial && !trim_white_space((*partial)->text).empty()) {
      updates.push_back(TranscriptUpdate{std::move((*partial)->text), false});
    }
    return updates;
  }

  // The checks of push_audio, without decoding.
  Result<void> ingest_audio(const AudioChunk& audio) override {
    if (finished_) return fail(ZuvError::state(std::string(kRollingPushAfterFinishMessage)));
    if (audio.format != kCanonicalAudioFormat) {
      return fail(ZuvError::invalid_input(std::string(kRollingCanonicalAudioMessage)));
    }
    const std::vector<float>& samples = audio.samples;
    if (samples.size() > max_session_ - session_.size()) {
      return fail(ZuvError::invalid_input(std::string(kStreamingSessionLimitMessage)));
    }
    session_.insert(session_.end(), samples.begin(), samples.end());
    if (samples.size() < window_) {
      trim_front(window_buffer_, window_ - samples.size());
      window_buffer_.insert(window_buffer_.end(), samples.begin(), samples.end());
    } else {
      window_buffer_.assign(samples.end() - static_cast<std::ptrdiff_t>(window_), samples.end());
    }
    const std::size_t room = std::numeric_limits<std::size_t>::max() - since_decode_;
    since_decode_ += std::min(samples.size(), room);
    return {};
  }

  // Fails with State "rolling ASR session has already finished" when called again, InvalidInput
  // "cannot finalize streaming ASR without audio", or the recogniser's error. The session is
  // finished from the first call on, also when its decode fails.
  Result<Transcript> finish() override {
    if (finished_) return fail(ZuvError::state(std::string(kRollingAlreadyFinishedMessage)));
    finished_ = true;
    if (session_.empty()) return fail(ZuvError::invalid_input(std::string(kStreamingNoAudioMessage)));
    const AudioChunk recording{std::exchange(session_, {}), kCanonicalAudioFormat};
    return recogniser_.transcribe_audio(recording, prompt_);
  }

 private:
  Engine recogniser_;
  // What the dictation's context gives every decode, worked out once when the session starts:
  // the context does not change during a dictation.
  typename Engine::Prompt prompt_;
  std::stop_token abandon_partials_;
  std::vector<float> session_;        // every sample received
  std::vector<float> window_buffer_;  // the newest samples, at most one window
  std::size_t since_decode_ = 0;      // saturating
  std::size_t step_;
  std::size_t window_;
  std::size_t max_session_;
  bool finished_ = false;
};

template <AudioAsrEngine Engine>
class RollingWindowStreamingEngine final : public StreamingAsrEngine {
 public:
  // Fails with InvalidInput "streaming ASR duration must be greater than zero" for a 0 ms value,
  // "streaming ASR window must be at least as long as its inference step" or "streaming ASR
  // maximum session must be at least as long as its rolling window". Equal values are fine.
  static Result<RollingWindowStreamingEngine> with_max_session(Engine recogniser, std::uint32_t step_ms,
                                                               std::uint32_t window_ms,
                                                               std::uint32_t max_session_ms) {
    const auto step = milliseconds_to_samples(step_ms);
    if (!step) return fail(step.error());
    const auto window = milliseconds_to_samples(window_ms);
    if (!window) return fail(window.error());
    const auto max_session = milliseconds_to_samples(max_session_ms);
    if (!max_session) return fail(max_session.error());
    if (*window < *step) {
      return fail(ZuvError::invalid_input(std::string(kStreamingWindowShorterThanStepMessage)));
    }
    if (*max_session < *window) {
      return fail(ZuvError::invalid_input(std::string(kStreamingMaxSessionShorterThanWindowMessage)));
    }
    return RollingWindowStreamingEngine(std::move(recogniser), *step, *window, *max_session);
  }

  // A session with a copy of the recogniser (sharing its model) and the prompt of the context,
  // worked out here once for all its decodes; nothing is decoded yet. Never fails.
  Result<std::unique_ptr<StreamingAsrSession>> start_stream(
      const ContextSnapshot& context, std::stop_token abandon_partials = {}) const override {
    return std::make_unique<RollingWindowSession<Engine>>(
        recogniser_, context, std::move(abandon_partials), step_, window_, max_session_);
  }

  std::size_t step_samples() const { return step_; }
  std::size_t window_samples() const { return window_; }
  std::size_t max_session_samples() const { return max_session_; }

 private:
  RollingWindowStreamingEngine(Engine recogniser, std::size_t step, std::size_t window, std::size_t max_session)
      : recogniser_(std::move(recogniser)), step_(step), window_(window), max_session_(max_session) {}

  Engine recogniser_;
  std::size_t step_;
  std::size_t window_;
  std::size_t max_session_;
};

}  // namespace zuv
