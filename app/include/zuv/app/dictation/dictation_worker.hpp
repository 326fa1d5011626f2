// The body of one dictation, run on the thread "zuv-dictation" that the start spawns: what the
// start hands over (DictationRequest) and the worker's entry point. The worker loads the context
// and the speech model, records and recognises, shapes the final text and delivers it; its
// result goes to the completion on the same thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/learning/correction_learning.hpp"
#include "zuv/app/dictation/app_adaptation.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_control.hpp"
#include "zuv/app/dictation/dictation_outcome.hpp"
#include "zuv/app/dictation/recognition_progress.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/snippets/snippet_store.hpp"
#include "zuv/app/models/roman_model.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/base/error.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/composition_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context/runtime_context.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/rolling_asr.hpp"
#include "zuv/speech/settings.hpp"

namespace zuv::app {

// A correction the correction watch classified after a delivered dictation.

// Everything one dictation needs, built by the start and moved into the dictation thread.
struct DictationRequest {
  ProductionObservability observability;
  ZuvSettings settings;
  DictationDestination destination;
  FocusedApplication focused_application;
  std::filesystem::path runtime_dir;  // the account's runtime directory
  // Use of the account's personal stores for this dictation.
  LearningTicket personalization_ticket = LearningTicket::disabled();
  // Whether the dictation is still current; lapses when the application ends the generation.
  LearningTicket scope_ticket = LearningTicket::disabled();
  // The correction watch and the graph observation after delivery.
  LearningTicket correction_ticket = LearningTicket::disabled();
  bool privacy_ready = true;
  bool use_nearby_text = false;
  // The insertion target captured at the start: a failed capture, no target, or the target.
  Result<std::optional<SystemInsertionTarget>> target = std::optional<SystemInsertionTarget>();
  std::vector<std::string> vocabulary;               // every vocabulary word, in order
  std::vector<PronunciationHint> pronunciations;     // at most 32
  std::vector<std::string> recognition_vocabulary;   // manual words, at most 32
  std::filesystem::path model_path;
  std::optional<std::filesystem::path> roman_model_dir;
  std::optional<WakeCapture> wake_capture;
  std::optional<std::string> input_device_id;
  // The audio layer the microphone is opened on when no wake capture hands one over.
  std::shared_ptr<platform::AudioInput> audio_input;
  app_adaptation::AdaptationCheck app_adaptation;
  std::optional<cloud_cleanup_flow::RequestContext> cleanup;
  std::function<void(const ClassifiedCorrection&)> on_correction;
  // The graph observation after a delivered dictation: the inserted text and the dictation's
  // context (the observation reduces it).
  std::function<void(std::string_view text, const ContextSnapshot&)> on_graph_observation;
};

inline constexpr std::string_view kRomanModelMissingMessage = "The bundled Roman Hindi model is missing. Reinstall Zuv.";
inline constexpr std::string_view kOnboardingNoSpeechMessage = "no speech detected in the onboarding test";
inline constexpr std::string_view kModelPreparationFailedCode = "model_preparation_failed";
inline constexpr std::string_view kOutputRenderingFailedCode = "output_rendering_failed";
inline constexpr std::string_view kOwnBundleId = "com.zuv.desktop";
inline constexpr std::string_view kOwnApplicationName = "Zuv";
inline constexpr std::string_view kInAppLabel = "Zuv";
inline constexpr std::string_view kTestLabel = "Zuv test";
inline constexpr std::string_view kUnknownApplicationLabel = "Current application";
// Hint terms offered to the recogniser and the text stages, at most.
inline constexpr std::size_t kMaxHintTerms = 32;

// The stages of a dictation and how each ended, as the analytics stage spans name them.
enum class DictationStage : std::uint8_t { Capture = 0, Transcription = 1, Cleanup = 2, Insertion = 3 };
enum class StageOutcome : std::uint8_t { Completed = 0, Failed = 1, Cancelled = 2, NotRun = 4 };

// One finished stage, as handed to the stage sink.
struct StageReport {
  DictationStage stage = DictationStage::Capture;
  StageOutcome outcome = StageOutcome::Completed;
  std::optional<std::string> failure_code;
  std::optional<std::string> reason;  // the clean-up stage's reason code
  friend bool operator==(const StageReport&, const StageReport&) = default;
};

// The worker's cancellation points, named by when they are checked.
enum class WorkerCheckpoint : std::uint8_t {
  Start,                 // before anything is prepared
  BeforeTranscription,   // the models are ready, before recognition starts
  CaptureFailed,         // the capture gave up
  CaptureDone,           // the capture ended with audio
  RecognitionFinished,   // the final transcript is in
  TextStagesDone,        // the stage runner has answered
  BeforeDelivery,        // the delivery text is ready
};

// What the worker calls outside itself. run() uses the real ones; tests replace single members
// to script recognition, loads and failures. The last two may be empty.
struct DictationWorkerServices {
  std::function<Result<NativeWhisperEngine>(const std::filesystem::path&)> load_speech_model;
  // The streaming recogniser over the dictation's engine copy.
  std::function<Result<std::unique_ptr<StreamingAsrEngine>>(NativeWhisperEngine)> streaming_engine;
  std::function<Result<std::shared_ptr<const RomanModel>>(const std::filesystem::path&)> load_roman_model;
  std::function<Result<std::string>(std::string_view, const RomanModel&)> render_roman;
  std::function<Result<SnippetState>(const std::filesystem::path&)> load_snippets;
  // The account's personal context at the given time, and the save of its recent dictations
  // after delivery (both with the system key store in run()).
  std::function<Result<LiveRuntimeContext>(const RuntimeContextPaths&, std::uint64_t)> load_runtime_context;
  std::function<Result<void>(const LiveRuntimeContext&)> persist_recent_context;
  // Each finished stage; the analytics stage spans of this build record nothing else.
  std::function<void(const StageReport&)> stage_finished;
  // Reads the message being composed; null: the system's reader.
  std::shared_ptr<const CompositionContextProvider> composition_provider;
  // Called just before each cancellation check, so a test can act at that moment.
  std::function<void(WorkerCheckpoint)> at_checkpoint;

  static DictationWorkerServices system();
};

// The capture settings of a dictation: the wake column when it carries a wake capture and is not
// the onboarding test, the other column for every other start.
CaptureSettings dictation_capture_settings(bool has_wake_capture, DictationDestination destination);

// The application the text goes to and the label shown for it: the program itself ("Zuv", or
// "Zuv test" for the test), else the focused application's trimmed name, its bundle identifier,
// or "Current application".
FocusedApplication dictation_application(DictationDestination destination, const FocusedApplication& focused);
std::string dictation_application_label(DictationDestination destination, const FocusedApplication& focused);

// Appends each trimmed, non-empty vocabulary term not yet present (exact comparison) while the
// list holds fewer than 32 terms.
void merge_vocabulary_hints(std::vector<std::string>& hints, const std::vector<std::string>& vocabulary);
// The pairs whose word is one of the hint terms, in their order, at most 32.
std::vector<PronunciationHint> matching_pronunciations(const std::vector<PronunciationHint>& pronunciations,
                                                       const std::vector<std::string>& hints);

// The captured audio's length in whole seconds, rounded up.
std::uint64_t captured_duration_seconds(const CapturedAudio& audio);

// Runs the whole dictation; blocks until it ends. A cancelled, superseded or no longer current
// dictation ends Cancelled, never with an error.
DictationResult run(DictationHost& host, const std::shared_ptr<DictationControl>& control, DictationRequest request,
                    DictationCallbacks& callbacks);
// The same with the given services.
DictationResult run_with(DictationHost& host, const std::shared_ptr<DictationControl>& control,
                         DictationRequest request, DictationCallbacks& callbacks,
                         const DictationWorkerServices& services);

}  // namespace zuv::app
