// What a running dictation reports while it records and recognises: the focused application's
// label, the growing partial transcript, that it listens, and that it processes. The dictation
// thread reports these through its progress callback; apply_dictation_progress writes them into
// the frontend snapshot and emits it. Also here: how the capture hands speech to the
// recognition worker and takes its events back (the speech sink), how recognition is finished,
// and the capture sinks of a dictation.
//
// Everything here runs on the dictation thread and takes the state lock itself: never call it
// with the lock held.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/base/error.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/streaming_asr.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;
class ProductionObservability;

struct DictationProgress {
  struct ApplicationLabel {
    std::string label;  // "/focusedApplication"
    friend bool operator==(const ApplicationLabel&, const ApplicationLabel&) = default;
  };
  struct Partial {
    std::string text;  // "/partialTranscript"
    friend bool operator==(const Partial&, const Partial&) = default;
  };
  struct Listening {  // the start's preparing flag is cleared
    friend bool operator==(const Listening&, const Listening&) = default;
  };
  struct Processing {  // the desktop status becomes processing
    friend bool operator==(const Processing&, const Processing&) = default;
  };

  std::variant<ApplicationLabel, Partial, Listening, Processing> value;

  friend bool operator==(const DictationProgress&, const DictationProgress&) = default;
};

// Writes one progress event of `control`'s dictation into the snapshot and emits it (after
// unlocking). A dictation that is no longer the current one, or that was cancelled, changes and
// emits nothing, so a late event of an old dictation cannot overwrite a newer one. A poisoned
// state only emits (which then does nothing).
void apply_dictation_progress(AppState& state, shell::Shell& shell, const std::shared_ptr<DictationControl>& control,
                              const DictationProgress& event);

// The callbacks of one dictation, used by one caller at a time.
struct DictationCallbacks {
  std::function<void(const DictationProgress&)> progress;
  // The level report (apply_audio_level) and when it last went out; a dictation starts with a
  // time 100 ms in the past so that the first level goes out at once.
  std::function<void(float)> level;
  std::chrono::steady_clock::time_point last_level{};

  // The callbacks of `control`'s dictation in the managed application of `shell`: progress
  // through apply_dictation_progress, levels through apply_audio_level. Without a managed state
  // both do nothing.
  static DictationCallbacks for_dictation(shell::Shell& shell, std::shared_ptr<DictationControl> control,
                                          std::chrono::steady_clock::time_point started);
};

// Applies a batch of recognition events in order: each partial text goes to the progress
// callback as Partial; the first worker error ends the batch (the events after it are dropped)
// and is answered as Asr with the error's text; a final transcript is dropped.
Result<void> report_events(const std::vector<StreamingWorkerEvent>& events, const DictationCallbacks& callbacks);

// The speech sink of the capture: hands the chunk to the worker, then reports the events
// waiting. A refused hand-over answers its error at once, without taking any event.
Result<void> push_speech_audio(StreamingAsrWorker& worker, AudioChunk chunk, const DictationCallbacks& callbacks);

// After a successful capture: reports the events still waiting (a worker error ends here and
// the worker is released), then Processing, then the worker's final transcript.
Result<Transcript> finish_recognition(StreamingAsrWorker worker, const DictationCallbacks& callbacks);

// The capture sinks of a dictation: speech to `worker` through push_speech_audio, the level and
// Listening through `callbacks`, the diagnostics to `observability`. `worker`, `callbacks` and
// `observability` must outlive the capture.
CaptureSinks dictation_capture_sinks(StreamingAsrWorker& worker, const DictationCallbacks& callbacks,
                                     const ProductionObservability& observability);

}  // namespace zuv::app
