// The recognition worker: one streaming recognition session on its own thread,
// "zuv-streaming-asr", so that decoding never holds up the capture of audio.
//
// The dictation thread owns the handle: the capture loop hands over audio with push_audio and
// collects partial texts with drain_events, neither of which ever waits for recognition; the
// dictation worker then calls finish for the final transcript, or releases the handle, which
// cancels the worker. Audio reaches the thread through an inbox (a mutex, a condition variable
// and a bound on waiting audio); results come back as events on an unbounded channel. Each turn
// of the thread takes all audio that arrived meanwhile, so a slow decode never builds a
// backlog of decodes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/speech/asr.hpp"
#include "zuv/speech/audio.hpp"
#include "zuv/context/context.hpp"
#include "zuv/base/error.hpp"
#include "zuv/speech/rolling_asr.hpp"

namespace zuv {

inline constexpr std::string_view kStreamingWorkerThreadName = "zuv-streaming-asr";

inline constexpr std::string_view kWorkerZeroCapacityMessage =
    "streaming ASR worker queue capacity must be greater than zero";
inline constexpr std::string_view kWorkerStartMessage = "could not start streaming ASR worker: {}";  // system error
inline constexpr std::string_view kWorkerPushAfterEndMessage =
    "cannot push audio after streaming ASR worker finish or termination";
inline constexpr std::string_view kWorkerCanonicalAudioMessage =
    "streaming ASR worker requires canonical 16 kHz mono audio";
inline constexpr std::string_view kWorkerQueueLimitMessage =
    "streaming ASR pending audio exceeded its configured queue limit";
inline constexpr std::string_view kWorkerBufferMessage = "could not buffer streaming ASR audio: {}";  // allocator error
inline constexpr std::string_view kWorkerAlreadyFinishedMessage = "streaming ASR worker has already finished";
inline constexpr std::string_view kWorkerNoTranscriptMessage = "streaming ASR worker exited without a final transcript";
inline constexpr std::string_view kWorkerFinalizationFaultMessage = "streaming ASR worker panicked during finalization";

// What the dictation lets wait for the recogniser: no bound on chunks, 60 s of 16 kHz audio.
inline constexpr std::size_t kDictationPendingSampleLimit = 960000;

struct StreamingWorkerEvent {
  struct PartialText {
    std::string text;  // as the session gave it, untrimmed, never blank
    friend bool operator==(const PartialText&, const PartialText&) = default;
  };
  struct FinalTranscript {
    Transcript transcript;
    friend bool operator==(const FinalTranscript&, const FinalTranscript&) = default;
  };
  struct WorkerError {
    std::string text;  // the failure's display text, e.g. "ASR error: …"
    friend bool operator==(const WorkerError&, const WorkerError&) = default;
  };

  std::variant<PartialText, FinalTranscript, WorkerError> value;

  friend bool operator==(const StreamingWorkerEvent&, const StreamingWorkerEvent&) = default;
};

class StreamingAsrWorker {
 public:
  // Starts the thread, which opens one session of `engine` with `context`. Fails with
  // InvalidInput "streaming ASR worker queue capacity must be greater than zero" for a chunk
  // limit or sample limit of 0, or State "could not start streaming ASR worker: {}". The engine
  // and the context are released on failure.
  static Result<StreamingAsrWorker> with_limits(std::unique_ptr<StreamingAsrEngine> engine,
                                                ContextSnapshot context, std::optional<std::size_t> chunk_limit,
                                                std::size_t sample_limit);

  StreamingAsrWorker(StreamingAsrWorker&&) noexcept;
  StreamingAsrWorker& operator=(StreamingAsrWorker&&) = delete;
  // Releasing an unfinished worker cancels it: pending audio is dropped, a running decode
  // completes unreported, no event is sent, and the thread is joined.
  ~StreamingAsrWorker();

  // Queues 16 kHz mono audio for the thread; never waits for recognition. Fails with Asr and
  // the recorded text once the worker has failed; State "cannot push audio after streaming ASR
  // worker finish or termination"; and, recording the text so that the worker ends with it,
  // InvalidInput "streaming ASR worker requires canonical 16 kHz mono audio", InvalidInput
  // "streaming ASR pending audio exceeded its configured queue limit" or State "could not
  // buffer streaming ASR audio: {}". An empty chunk is accepted and queues nothing.
  Result<void> push_audio(const AudioChunk& chunk);

  // The events sent so far, in order; never waits, never fails.
  std::vector<StreamingWorkerEvent> drain_events();

  // Waits for the final transcript. A partial decode still running is given up first (its text
  // would be dropped), so the final decode starts at once. Fails with State "streaming ASR worker
  // has already finished"; with Asr and the display text of the worker's failure; State "streaming
  // ASR worker exited without a final transcript" when the thread ended without a result; State
  // "streaming ASR worker panicked during finalization" when the thread faulted after it sent
  // the transcript. Joins the thread.
  Result<Transcript> finish();

 private:
  struct Handle;

  explicit StreamingAsrWorker(std::unique_ptr<Handle> handle);
  void cancel();

  std::unique_ptr<Handle> handle_;
};

}  // namespace zuv
