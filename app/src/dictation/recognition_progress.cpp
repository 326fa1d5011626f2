#include "zuv/app/dictation/recognition_progress.hpp"

#include <utility>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void apply_dictation_progress(AppState& state, shell::Shell& shell, const std::shared_ptr<DictationControl>& control,
                              const DictationProgress& event) {
  {
    auto guard = state.lock();
    if (!guard.poisoned()) {
      AppStateInner& inner = *guard;
      if (!control || !inner.dictation.is_current(control) || control->cancelled.load()) return;
      std::visit(Overloaded{
                     [&](const DictationProgress::ApplicationLabel& e) {
                       set_value(inner.snapshot, "/focusedApplication", e.label);
                     },
                     [&](const DictationProgress::Partial& e) {
                       set_value(inner.snapshot, "/partialTranscript", e.text);
                     },
                     [&](const DictationProgress::Listening&) {
                       inner.preparing = false;
                       refresh_derived_state(inner);
                     },
                     [&](const DictationProgress::Processing&) {
                       // Only a listening dictation can move on; any other status stays as it is.
                       (void)inner.native.begin_processing();
                       refresh_derived_state(inner);
                     },
                 },
                 event.value);
    }
  }
  emit_snapshot(shell);
}

DictationCallbacks DictationCallbacks::for_dictation(shell::Shell& shell, std::shared_ptr<DictationControl> control,
                                                     std::chrono::steady_clock::time_point started) {
  DictationCallbacks callbacks;
  callbacks.progress = [&shell, control](const DictationProgress& event) {
    if (auto state = shell.state<AppState>()) apply_dictation_progress(*state, shell, control, event);
  };
  callbacks.level = [&shell, control](float level) {
    if (auto state = shell.state<AppState>()) apply_audio_level(*state, shell, control, level);
  };
  callbacks.last_level = started - std::chrono::milliseconds(100);
  return callbacks;
}

Result<void> report_events(const std::vector<StreamingWorkerEvent>& events, const DictationCallbacks& callbacks) {
  for (const StreamingWorkerEvent& event : events) {
    if (const auto* partial = std::get_if<StreamingWorkerEvent::PartialText>(&event.value)) {
      if (callbacks.progress) callbacks.progress(DictationProgress{DictationProgress::Partial{partial->text}});
    } else if (const auto* error = std::get_if<StreamingWorkerEvent::WorkerError>(&event.value)) {
      return fail(ZuvError::asr(error->text));
    }
  }
  return {};
}

Result<void> push_speech_audio(StreamingAsrWorker& worker, AudioChunk chunk, const DictationCallbacks& callbacks) {
  if (auto pushed = worker.push_audio(chunk); !pushed) return pushed;
  return report_events(worker.drain_events(), callbacks);
}

Result<Transcript> finish_recognition(StreamingAsrWorker worker, const DictationCallbacks& callbacks) {
  if (auto reported = report_events(worker.drain_events(), callbacks); !reported) return fail(reported.error());
  if (callbacks.progress) callbacks.progress(DictationProgress{DictationProgress::Processing{}});
  return worker.finish();
}

CaptureSinks dictation_capture_sinks(StreamingAsrWorker& worker, const DictationCallbacks& callbacks,
                                     const ProductionObservability& observability) {
  CaptureSinks sinks;
  sinks.recognition = [&worker, &callbacks](AudioChunk chunk) {
    return push_speech_audio(worker, std::move(chunk), callbacks);
  };
  sinks.level = [&callbacks](float level) {
    if (callbacks.level) callbacks.level(level);
  };
  sinks.last_level = callbacks.last_level;
  sinks.listening = [&callbacks] {
    if (callbacks.progress) callbacks.progress(DictationProgress{DictationProgress::Listening{}});
  };
  sinks.diagnostics = [observability](const CaptureDiagnostics& diagnostics) {
    observability.record_capture_diagnostics(diagnostics);
  };
  return sinks;
}

}  // namespace zuv::app
