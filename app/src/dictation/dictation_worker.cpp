#include "zuv/app/dictation/dictation_worker.hpp"

#include <chrono>
#include <utility>

#include "zuv/app/dictation/correction_watch.hpp"
#include "zuv/app/dictation/delivery.hpp"
#include "zuv/app/dictation/dictation_errors.hpp"
#include "zuv/app/dictation/final_text.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/speech/streaming_asr.hpp"
#include "zuv/text/brand_context.hpp"

namespace zuv::app {
namespace {

using Kind = DictationDestination::Kind;

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

DictationOutcome cancelled_outcome() { return DictationOutcome{DictationOutcome::Cancelled{}}; }

// The snapshot of a dictation that may not use personal data: who receives the text and in
// which language, nothing else.
ContextSnapshot minimal_snapshot(const FocusedApplication& application, const std::string& language) {
  ContextSnapshot snapshot;
  snapshot.application_id = application.bundle_id;
  snapshot.application_name = application.app_name;
  snapshot.language = language;
  return snapshot;
}

// The cached speech model for `path`, loaded when the cache holds another file (or none), and a
// copy of it with the dictation's profile. The whole load runs under the cache mutex; a failed
// load leaves the previous entry in place.
Result<NativeWhisperEngine> prepare_speech_model(DictationHost& host, const std::filesystem::path& path,
                                                 const LanguageProfile& profile,
                                                 const DictationWorkerServices& services) {
  auto cache = host.speech_model->lock();
  if (cache.poisoned()) return fail(ZuvError::state(std::string(kSpeechModelCachePoisonedMessage)));
  if (!cache->has_value() || (*cache)->path != path) {
    auto loaded = services.load_speech_model(path);
    if (!loaded) return fail(std::move(loaded.error()));
    // Replacing the entry releases the previous engine (once no dictation holds a copy).
    *cache = CachedModel{path, std::move(*loaded)};
  }
  return NativeWhisperEngine::with_language_profile((*cache)->engine, profile);
}

Result<std::shared_ptr<const RomanModel>> prepare_roman_model(DictationHost& host,
                                                              const std::optional<std::filesystem::path>& dir,
                                                              const DictationWorkerServices& services) {
  if (!dir) return fail(ZuvError::asr(std::string(kRomanModelMissingMessage)));
  auto cache = host.roman_model->lock();
  if (cache.poisoned()) return fail(ZuvError::state(std::string(kRomanModelCachePoisonedMessage)));
  if (cache->has_value() && (*cache)->dir == *dir) return (*cache)->model;
  auto loaded = services.load_roman_model(*dir);
  if (!loaded) return fail(std::move(loaded.error()));
  *cache = CachedRomanModel{*dir, *loaded};
  return *loaded;
}

}  // namespace

DictationWorkerServices DictationWorkerServices::system() {
  DictationWorkerServices services;
  services.load_speech_model = [](const std::filesystem::path& path) { return NativeWhisperEngine::load(path); };
  services.streaming_engine = [](NativeWhisperEngine engine) -> Result<std::unique_ptr<StreamingAsrEngine>> {
    auto rolling = RollingWindowStreamingEngine<NativeWhisperEngine>::with_max_session(
        std::move(engine), kDictationStepMs, kDictationWindowMs, kDictationMaxSessionMs);
    if (!rolling) return fail(std::move(rolling.error()));
    return std::make_unique<RollingWindowStreamingEngine<NativeWhisperEngine>>(std::move(*rolling));
  };
  services.load_roman_model = [](const std::filesystem::path& dir) { return RomanModel::load(dir); };
  services.render_roman = [](std::string_view text, const RomanModel& model) {
    return roman_hinglish::render_roman_hinglish(text, model);
  };
  services.load_snippets = [](const std::filesystem::path& path) { return SnippetStore<>(path).load_or_default(); };
  services.load_runtime_context = [](const RuntimeContextPaths& paths, std::uint64_t now_ms) {
    return LiveRuntimeContext::load(paths, now_ms);
  };
  services.persist_recent_context = [](const LiveRuntimeContext& context) { return context.persist_recent_context(); };
  return services;
}

CaptureSettings dictation_capture_settings(bool has_wake_capture, DictationDestination destination) {
  using WD = WideDuration;
  CaptureSettings settings;
  settings.mode = 0;
  settings.min_speech = WD::from_millis(80);
  settings.rms_threshold = 0.015F;
  if (has_wake_capture && destination.kind != Kind::Test) {
    // Started by voice: nobody holds a key, so silence has to end it.
    settings.max_duration = WD::from_millis(60'000);
    settings.start_timeout = WD::from_millis(10'000);
    settings.end_silence = WD::from_millis(3'000);
    settings.pre_roll = WD::from_millis(250);
    settings.quiet_onset = false;
  } else {
    settings.max_duration = WD::from_millis(300'000);
    settings.start_timeout = WD::from_millis(300'000);
    settings.end_silence = WD::from_millis(800);
    settings.pre_roll = WD::from_millis(2'000);
    settings.quiet_onset = true;
  }
  return settings;
}

FocusedApplication dictation_application(DictationDestination destination, const FocusedApplication& focused) {
  if (destination.kind == Kind::Normal) return focused;
  return FocusedApplication{std::string(kOwnBundleId), std::string(kOwnApplicationName), std::nullopt};
}

std::string dictation_application_label(DictationDestination destination, const FocusedApplication& focused) {
  switch (destination.kind) {
    case Kind::InApp: return std::string(kInAppLabel);
    case Kind::Test: return std::string(kTestLabel);
    case Kind::Normal: break;
  }
  const std::optional<std::string>& named = focused.app_name ? focused.app_name : focused.bundle_id;
  const std::string_view label = named ? trim_white_space(*named) : std::string_view();
  return label.empty() ? std::string(kUnknownApplicationLabel) : std::string(label);
}

void merge_vocabulary_hints(std::vector<std::string>& hints, const std::vector<std::string>& vocabulary) {
  for (const std::string& term : vocabulary) {
    if (hints.size() >= kMaxHintTerms) break;
    const std::string_view trimmed = trim_white_space(term);
    if (trimmed.empty()) continue;
    if (std::find(hints.begin(), hints.end(), trimmed) != hints.end()) continue;
    hints.emplace_back(trimmed);
  }
}

std::vector<PronunciationHint> matching_pronunciations(const std::vector<PronunciationHint>& pronunciations,
                                                       const std::vector<std::string>& hints) {
  std::vector<PronunciationHint> matching;
  for (const PronunciationHint& hint : pronunciations) {
    if (matching.size() >= kMaxHintTerms) break;
    if (std::find(hints.begin(), hints.end(), hint.word) != hints.end()) matching.push_back(hint);
  }
  return matching;
}

std::uint64_t captured_duration_seconds(const CapturedAudio& audio) {
  const std::uint64_t channels = std::max<std::uint64_t>(audio.format.channels, 1);
  const std::uint64_t rate = std::max<std::uint64_t>(audio.format.sample_rate, 1);
  const std::uint64_t frames = audio.samples.size() / channels;
  return (frames + rate - 1) / rate;
}

DictationResult run(DictationHost& host, const std::shared_ptr<DictationControl>& control, DictationRequest request,
                    DictationCallbacks& callbacks) {
  return run_with(host, control, std::move(request), callbacks, DictationWorkerServices::system());
}

DictationResult run_with(DictationHost& host, const std::shared_ptr<DictationControl>& control,
                         DictationRequest request, DictationCallbacks& callbacks,
                         const DictationWorkerServices& services) {
  const ProductionObservability observability = request.observability;
  const DictationDestination destination = request.destination;
  const bool external = destination.kind == Kind::Normal;
  auto reached = [&](WorkerCheckpoint checkpoint) {
    if (services.at_checkpoint) services.at_checkpoint(checkpoint);
  };
  auto cancelled = [&] { return control->cancelled.load(); };
  auto current = [&] { return request.scope_ticket.is_active() && host.is_current_control(*control); };
  auto stage = [&](DictationStage kind, StageOutcome outcome, std::optional<std::string_view> code = std::nullopt) {
    if (!services.stage_finished) return;
    services.stage_finished(StageReport{kind, outcome, code ? std::optional<std::string>(std::string(*code)) : std::nullopt,
                                        std::nullopt});
  };

  // 1–2
  reached(WorkerCheckpoint::Start);
  if (cancelled()) return cancelled_outcome();
  const std::uint64_t now = unix_now_ms();

  // 3–4
  auto profile = request.settings.language_profile();
  if (!profile) return fail(std::move(profile.error()));
  const std::string language = profile->id;
  const FocusedApplication application = dictation_application(destination, request.focused_application);
  const std::string label = dictation_application_label(destination, request.focused_application);
  if (callbacks.progress) callbacks.progress(DictationProgress{DictationProgress::ApplicationLabel{label}});

  // 5–6
  const RuntimeContextPaths paths = RuntimeContextPaths::in(request.runtime_dir);
  std::optional<LiveRuntimeContext> runtime;
  if (request.personalization_ticket.is_active()) {
    auto loaded = services.load_runtime_context ? services.load_runtime_context(paths, now)
                                                : LiveRuntimeContext::load(paths, now);
    if (!loaded) return fail(std::move(loaded.error()));
    runtime = std::move(*loaded);
  } else {
    runtime = LiveRuntimeContext::without_personalization(paths);
  }

  // 7–8
  const bool has_target = request.target && request.target->has_value();
  NearbyContext nearby;
  if (request.privacy_ready && external && has_target) {
    nearby = read_nearby_context(request.use_nearby_text, application, *runtime, now,
                                 services.composition_provider.get());
  }
  ContextSnapshot snapshot = request.privacy_ready
                                 ? runtime->assemble_with_settings(application, nearby.surrounding_text,
                                                                   request.settings, language, nearby.composition, now)
                                 : minimal_snapshot(application, language);
  if (request.privacy_ready && nearby.live_composition) nearby.live_composition->enrich_snapshot(snapshot, *runtime, now);
  merge_vocabulary_hints(snapshot.vocabulary_hints, request.vocabulary);
  snapshot.pronunciation_hints = matching_pronunciations(request.pronunciations, snapshot.vocabulary_hints);
  brand_context::append_brand_vocabulary_hint(snapshot.vocabulary_hints, language);

  // 9–12: the models, before the microphone opens.
  auto operation = observability.begin_operation("model.prepare");
  auto engine = prepare_speech_model(host, request.model_path, *profile, services);
  std::optional<Result<std::shared_ptr<const RomanModel>>> roman;
  if (engine && language == "hi-en") roman = prepare_roman_model(host, request.roman_model_dir, services);
  const bool prepared = engine && (!roman || *roman);
  observability.finish_operation(std::move(operation),
                                 prepared ? std::nullopt : std::optional<std::string_view>(kModelPreparationFailedCode));
  if (!engine) return fail(std::move(engine.error()));
  if (roman && !*roman) return fail(std::move(roman->error()));
  const std::shared_ptr<const RomanModel> roman_model = roman ? **roman : nullptr;

  // 13–15
  reached(WorkerCheckpoint::BeforeTranscription);
  if (cancelled()) return cancelled_outcome();
  ContextSnapshot recognition;
  if (request.personalization_ticket.is_active()) {
    const std::size_t count = std::min(request.recognition_vocabulary.size(), kMaxHintTerms);
    recognition.vocabulary_hints.assign(request.recognition_vocabulary.begin(),
                                        request.recognition_vocabulary.begin() + static_cast<std::ptrdiff_t>(count));
  }
  brand_context::append_brand_vocabulary_hint(recognition.vocabulary_hints, language);
  auto streaming = services.streaming_engine(std::move(*engine));
  if (!streaming) {
    stage(DictationStage::Transcription, StageOutcome::Failed, error_code(streaming.error()));
    return fail(std::move(streaming.error()));
  }
  auto worker = StreamingAsrWorker::with_limits(std::move(*streaming), std::move(recognition), std::nullopt,
                                                kDictationPendingSampleLimit);
  if (!worker) {
    stage(DictationStage::Transcription, StageOutcome::Failed, error_code(worker.error()));
    return fail(std::move(worker.error()));
  }

  // 16–18
  const CaptureSettings capture_settings = dictation_capture_settings(request.wake_capture.has_value(), destination);
  CaptureSinks sinks = dictation_capture_sinks(*worker, callbacks, observability);
  std::shared_ptr<platform::AudioInput> audio = request.audio_input;
  if (!audio && !request.wake_capture) audio = platform::make_portaudio_input();
  auto captured = capture_input_with_diagnostics(std::move(audio), request.input_device_id, capture_settings,
                                                 *control, std::move(request.wake_capture), sinks);
  callbacks.last_level = sinks.last_level;
  if (!captured) {
    reached(WorkerCheckpoint::CaptureFailed);
    if (cancelled()) {
      stage(DictationStage::Capture, StageOutcome::Cancelled);
      stage(DictationStage::Transcription, StageOutcome::Cancelled);
      return cancelled_outcome();
    }
    stage(DictationStage::Capture, StageOutcome::Failed, error_code(captured.error()));
    if (captured.error().kind == ZuvError::Kind::Asr) {
      stage(DictationStage::Transcription, StageOutcome::Failed, error_code(captured.error()));
    } else {
      stage(DictationStage::Transcription, StageOutcome::NotRun);
    }
    return fail(std::move(captured.error()));
  }
  stage(DictationStage::Capture, StageOutcome::Completed);
  reached(WorkerCheckpoint::CaptureDone);
  if (cancelled()) {
    stage(DictationStage::Transcription, StageOutcome::Cancelled);
    return cancelled_outcome();
  }
  auto transcript = finish_recognition(std::move(*worker), callbacks);

  // 19–21
  reached(WorkerCheckpoint::RecognitionFinished);
  if (cancelled() || !current()) {
    stage(DictationStage::Transcription, StageOutcome::Cancelled);
    return cancelled_outcome();
  }
  if (!transcript) {
    stage(DictationStage::Transcription, StageOutcome::Failed, error_code(transcript.error()));
    return fail(std::move(transcript.error()));
  }
  if (destination.kind == Kind::Test && trim_white_space(transcript->text).empty()) {
    stage(DictationStage::Transcription, StageOutcome::Failed, kNoSpeechDetectedCode);
    return fail(ZuvError::state(std::string(kOnboardingNoSpeechMessage)));
  }
  std::string rendered = std::move(transcript->text);
  if (roman_model) {
    auto roman_text = services.render_roman(rendered, *roman_model);
    if (!roman_text) {
      stage(DictationStage::Transcription, StageOutcome::Failed, kOutputRenderingFailedCode);
      return rendering_recovery(std::move(rendered), label);
    }
    rendered = std::move(*roman_text);
  }

  // 22–24
  auto final_settings = app_adaptation::final_settings(request.settings, request.app_adaptation);
  if (!final_settings) {
    stage(DictationStage::Transcription, StageOutcome::Cancelled);
    return cancelled_outcome();
  }
  if (!request.personalization_ticket.is_active()) {
    runtime = LiveRuntimeContext::without_personalization(paths);
    snapshot = minimal_snapshot(application, language);
  }
  const LiveRuntimeContext& context = *runtime;
  snapshot.writing_preferences = app_adaptation::final_writing_preferences(
      request.personalization_ticket.is_active() && request.privacy_ready,
      [&context](const FocusedApplication& app, const std::optional<std::string>& surrounding,
                 const ZuvSettings& settings, const std::string& lang,
                 const std::optional<CompositionContext>& composition, std::uint64_t at) {
        return context.assemble_with_settings(app, surrounding, settings, lang, composition, at);
      },
      application, nearby.surrounding_text, *final_settings, language, nearby.composition);

  // 25–27
  auto staged = run_text_stages(request, rendered, snapshot, language, context, *final_settings, host, *control,
                                services);
  reached(WorkerCheckpoint::TextStagesDone);
  if (cancelled() || !current()) {
    stage(DictationStage::Transcription, StageOutcome::Cancelled);
    return cancelled_outcome();
  }
  StageResult result;
  if (staged) {
    result = std::move(*staged);
  } else if (request.personalization_ticket.is_active()) {
    stage(DictationStage::Transcription, StageOutcome::Failed, error_code(staged.error()));
    return fail(std::move(staged.error()));
  } else {
    // Personal data was turned off meanwhile: the personalised result may not be used.
    result = StageResult{rendered, false};
  }
  if (trim_white_space(result.text).empty()) {
    stage(DictationStage::Transcription, StageOutcome::Failed, kNoSpeechDetectedCode);
    return fail(ZuvError::state(std::string(kOnboardingNoSpeechMessage)));
  }
  stage(DictationStage::Transcription, StageOutcome::Completed);

  // 28
  const bool own_window = !external;
  const std::string named =
      result.snippet_applied
          ? result.text
          : normalize_product_name(result.text, language, own_window, request.vocabulary,
                                   request.personalization_ticket.is_active());
  std::string a = finalize_local_in_app_prose(named, destination, result.snippet_applied, snapshot);
  const FinalTexts texts{
      .b = finalize_local_in_app_prose(rendered, destination, result.snippet_applied, snapshot),
      .q = quantity_repair_fallback(rendered, destination, result.snippet_applied, snapshot,
                                    request.personalization_ticket.is_active()),
      .snippet_applied = result.snippet_applied,
      .language = language,
      .in_own_window = own_window,
      .vocabulary = request.vocabulary,
  };
  CleanupChoice cleanup = choose_cleanup(request, texts.b, language, result.snippet_applied, host, control, services);
  const bool lease_active = request.cleanup && request.cleanup->cleanup_lease.active();
  const std::string selected = select_final_dictation_text(
      std::move(a), cleanup.selection ? std::optional<std::string>(cleanup.selection->cleaned_text) : std::nullopt,
      lease_active);
  const std::string delivery_text = final_normalization(selected, texts, request.personalization_ticket);

  // 29–31
  reached(WorkerCheckpoint::BeforeDelivery);
  if (cancelled() || !current()) return cancelled_outcome();
  const std::uint64_t duration = captured_duration_seconds(*captured);
  CommitContext commit;
  commit.target = &request.target;
  commit.cleanup = &request.cleanup;
  commit.selection = &cleanup.selection;
  commit.target_changed = cleanup.target_changed;
  commit.stage_finished = services.stage_finished;
  auto delivered = deliver_final_text(*control, destination, delivery_text, label, duration, commit);
  if (!delivered) return fail(std::move(delivered.error()));
  DictationOutcome outcome = std::move(*delivered);

  const bool applied_selection = cleanup.selection && cleanup.selection->applied;
  if (auto* recovery = std::get_if<DictationOutcome::Recovery>(&outcome.value)) {
    if (commit.cleanup_turned_off && cleanup.selection) {
      recovery->text = final_normalization(cleanup.selection->original_text, texts, request.personalization_ticket);
    }
    complete_recovery(*recovery, destination, request.target, commit.attempted);
  }
  if (!external && applied_selection && request.cleanup) {
    auto delivered_outcome = std::make_shared<const DictationOutcome>(std::move(outcome));
    outcome = DictationOutcome{DictationOutcome::CloudCleaned{
        final_normalization(cleanup.selection->original_text, texts, request.personalization_ticket),
        request.cleanup->cleanup_lease, std::move(delivered_outcome)}};
  }
  const std::string& history_text = applied_selection ? rendered : selected;

  // 32
  if (outcome.is<DictationOutcome::Delivered>()) {
    if (!result.snippet_applied && request.privacy_ready && request.correction_ticket.is_active()) {
      std::optional<SystemInsertionTarget> target_copy = has_target ? **request.target : std::optional<SystemInsertionTarget>();
      (void)arm_desktop_correction_watch(std::get<DictationOutcome::Delivered>(outcome.value).text,
                                         std::move(target_copy), application.bundle_id,
                                         final_settings->app_adaptation_enabled, request.correction_ticket,
                                         request.on_correction);
    }
    if (request.privacy_ready && request.personalization_ticket.is_active()) {
      runtime->record_final(history_text, application, language, snapshot.domain, unix_now_ms());
      // The recent list only steers later dictations; failing to save it loses nothing delivered.
      (void)(services.persist_recent_context ? services.persist_recent_context(*runtime)
                                             : runtime->persist_recent_context());
      if (!result.snippet_applied && request.correction_ticket.is_active() && request.on_graph_observation) {
        request.on_graph_observation(std::get<DictationOutcome::Delivered>(outcome.value).text,
                                     graph_controls::observation_context(snapshot));
      }
    }
  }
  return outcome;
}

}  // namespace zuv::app
