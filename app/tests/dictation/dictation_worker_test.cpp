#include "zuv/app/dictation/dictation_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zuv/app/dictation/delivery.hpp"
#include "models/roman_fixtures.hpp"
#include "zuv/app/dictation/final_text.hpp"
#include "zuv/context/runtime_context.hpp"
#include "zuv/personalization/personalization_store.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/observed_insertion.hpp"
#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/platform/fake_clipboard.hpp"
#include "zuv/platform/fake_keyboard.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/whisper_model.hpp"

#include "notes_field_fixtures.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Kind = DictationDestination::Kind;
using Id = FakeAccessibility::ElementId;

// Speech the energy gate accepts: one second of a 220 Hz tone.
std::vector<float> tone(double seconds = 1.0) {
  std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3F * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

// A state with one active snippet.
SnippetState one_snippet(std::string trigger, std::string expansion) {
  SnippetState state;
  state.records.emplace("s1", SnippetRecord{.id = "s1",
                                            .trigger = std::move(trigger),
                                            .expansion = std::move(expansion),
                                            .revision = 1,
                                            .updated_at_ms = 1,
                                            .device_id = "device",
                                            .deleted = false,
                                            .privacy_context = {}});
  return state;
}

// A recogniser whose final transcript is scripted; `on_finish` runs (on the recognition thread)
// just before it answers, so a test can wait there or change the world.
struct Script {
  std::string text = "scripted words";
  std::function<void()> on_finish;
  // Sees the context the recogniser is started with.
  std::function<void(const ContextSnapshot&)> on_start;
};

Script says(std::string text) {
  Script s;
  s.text = std::move(text);
  return s;
}

class ScriptedSession final : public StreamingAsrSession {
 public:
  explicit ScriptedSession(Script script) : script_(std::move(script)) {}
  Result<std::vector<TranscriptUpdate>> push_audio(const AudioChunk&) override { return std::vector<TranscriptUpdate>{}; }
  Result<void> ingest_audio(const AudioChunk&) override { return {}; }
  Result<Transcript> finish() override {
    if (script_.on_finish) script_.on_finish();
    return Transcript{script_.text, "scripted", std::nullopt};
  }

 private:
  Script script_;
};

class ScriptedEngine final : public StreamingAsrEngine {
 public:
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}
  Result<std::unique_ptr<StreamingAsrSession>> start_stream(const ContextSnapshot& context, std::stop_token) const override {
    if (script_.on_start) script_.on_start(context);
    return std::unique_ptr<StreamingAsrSession>(std::make_unique<ScriptedSession>(script_));
  }

 private:
  Script script_;
};

class DictationWorkerTest : public ::testing::Test, public fixtures::NotesField {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuv-worker-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    hello_ = testing::write_whisper_model(dir_, {.word = " hello"});
    world_ = testing::write_whisper_model(dir_, {.word = " world"});

    audio_ = std::make_shared<platform::FakeAudioInput>();
    audio_->set_devices({{.id = "mic", .name = "Test microphone"}});
    audio_->set_default_device("mic");
    audio_->set_playback({.samples = tone(), .block_frames = 320});

    install_notes_field();

    services_ = DictationWorkerServices::system();
    services_.load_speech_model = [this](const std::filesystem::path& path) {
      ++loads_;
      return NativeWhisperEngine::load(path);
    };
    services_.stage_finished = [this](const StageReport& report) {
      std::lock_guard lock(stages_mutex_);
      stages_.push_back(report);
    };
    // The account's personal stores under a fake key store: no test reaches the Secret Service.
    services_.load_runtime_context = [keys = context_keys_](const RuntimeContextPaths& paths, std::uint64_t now_ms) {
      return LiveRuntimeContext::load(paths, now_ms, keys);
    };
    services_.persist_recent_context = [keys = context_keys_](const LiveRuntimeContext& context) {
      return context.persist_recent_context(keys);
    };
  }

  void TearDown() override {
    remove_platform_fakes();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void script(Script s) {
    services_.streaming_engine = [s](NativeWhisperEngine) -> Result<std::unique_ptr<StreamingAsrEngine>> {
      return std::unique_ptr<StreamingAsrEngine>(std::make_unique<ScriptedEngine>(s));
    };
  }

  SystemInsertionTarget target() {
    return SystemInsertionTarget::make(*AXUIElement::adopt(ax_->element(field_)), 42, SelectionRange{4, 0},
                                       std::nullopt, std::nullopt, {}, EditorRoute::native);
  }

  DictationRequest request(Kind kind = Kind::InApp) {
    DictationRequest r;
    r.settings.language_id = "en";
    r.destination = DictationDestination{kind};
    r.focused_application = FocusedApplication{"org.example.notes", "Notes", "Draft"};
    r.runtime_dir = dir_;
    r.personalization_ticket = LearningTicket(personal_, "account");
    r.scope_ticket = LearningTicket(scope_, "account");
    r.correction_ticket = LearningTicket(personal_, "account");
    r.model_path = hello_;
    r.audio_input = audio_;
    r.input_device_id = "mic";
    r.app_adaptation = [] { return std::optional<bool>(true); };
    if (kind == Kind::Normal) r.target = std::optional<SystemInsertionTarget>(target());
    return r;
  }

  // Runs one dictation to its end; the user stops it once the microphone has played its audio.
  DictationResult dictate(DictationRequest r, std::shared_ptr<DictationControl> control = nullptr) {
    if (!control) {
      auto begun = host_.begin();
      EXPECT_TRUE(begun.has_value());
      control = *begun;
    }
    control_ = control;
    std::atomic<bool> done{false};
    std::thread user([&] {
      while (!done.load()) {
        // Only this dictation's microphone counts: a stop before the capture began would cancel.
        if (control->phase() == DictationPhase::Capturing && audio_->wait_until_played(20ms)) {
          control->stop();
          return;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    DictationResult result = run_with(host_, control, std::move(r), callbacks_, services_);
    done = true;
    user.join();
    host_.finish(control);
    // The next dictation's microphone plays the same audio again.
    audio_->set_playback({.samples = tone(), .block_frames = 320});
    return result;
  }

  std::vector<StageReport> stages() {
    std::lock_guard lock(stages_mutex_);
    return stages_;
  }

  static std::string text_of(const DictationResult& result) {
    if (!result) return "error: " + result.error().message;
    if (const auto* in_app = std::get_if<DictationOutcome::InAppResult>(&result->value)) return in_app->text;
    if (const auto* test = std::get_if<DictationOutcome::TestResult>(&result->value)) return test->text;
    if (const auto* delivered = std::get_if<DictationOutcome::Delivered>(&result->value)) return delivered->text;
    if (const auto* recovery = std::get_if<DictationOutcome::Recovery>(&result->value)) return recovery->text;
    return "<outcome " + std::to_string(result->value.index()) + ">";
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_, hello_, world_;
  std::shared_ptr<platform::FakeAudioInput> audio_;
  std::shared_ptr<std::atomic<bool>> personal_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> scope_ = std::make_shared<std::atomic<bool>>(true);
  DictationHost host_;
  std::shared_ptr<DictationControl> control_;
  DictationCallbacks callbacks_;
  DictationWorkerServices services_;
  testing::FakeLocalKeyStore context_keys_;
  std::atomic<int> loads_{0};
  std::mutex stages_mutex_;
  std::vector<StageReport> stages_;
};

TEST_F(DictationWorkerTest, AnInAppDictationIsRecognisedByTheLoadedModelAndReportsItsProgress) {
  std::vector<DictationProgress> progress;
  callbacks_.progress = [&](const DictationProgress& event) { progress.push_back(event); };
  auto result = dictate(request(Kind::InApp));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto* in_app = std::get_if<DictationOutcome::InAppResult>(&result->value);
  ASSERT_NE(in_app, nullptr);
  EXPECT_EQ(in_app->text, "Hello");
  EXPECT_GE(in_app->duration_seconds, 1u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), DictationProgress{DictationProgress::ApplicationLabel{"Zuv"}});
  EXPECT_EQ(progress.back(), DictationProgress{DictationProgress::Processing{}});
  const auto seen = stages();
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      StageReport{DictationStage::Transcription, StageOutcome::Completed, std::nullopt, std::nullopt}),
            seen.end());
}

TEST_F(DictationWorkerTest, AnExternalDictationIsInsertedIntoTheCapturedField) {
  script(says("meet me at noon"));
  auto result = dictate(request(Kind::Normal));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto* delivered = std::get_if<DictationOutcome::Delivered>(&result->value);
  ASSERT_NE(delivered, nullptr);
  EXPECT_EQ(delivered->application, "Notes");
  EXPECT_EQ(ax_->text(field_), "note" + delivered->text);
  // No prose completion outside the program's own window.
  EXPECT_EQ(delivered->text.back(), 'n');
  EXPECT_EQ(control_->phase(), DictationPhase::Committed);
}

// The message being composed, as a canned reader reports it.
class CannedComposition final : public CompositionContextProvider {
 public:
  explicit CannedComposition(Result<std::optional<LiveCompositionContext>> answer) : answer_(std::move(answer)) {}
  Result<std::optional<LiveCompositionContext>> composition_context(bool enabled, const FocusedApplication&,
                                                                   const LiveRuntimeContext&,
                                                                   std::uint64_t) const override {
    ++calls;
    if (!enabled) return std::optional<LiveCompositionContext>{};
    return answer_;
  }
  mutable int calls = 0;

 private:
  Result<std::optional<LiveCompositionContext>> answer_;
};

TEST_F(DictationWorkerTest, TheBoundRecipientOfTheComposedMessageReachesTheTextStages) {
  const std::string john = "ent-0123456789abcdef01234567";
  services_.load_runtime_context = [keys = context_keys_, john](const RuntimeContextPaths& paths, std::uint64_t now) {
    auto loaded = LiveRuntimeContext::load(paths, now, keys);
    if (loaded) {
      auto& e = loaded->graph.entities[john];
      e.id = john;
      e.canonical_name = "John";
      e.evidence.confidence = 990;
      e.evidence.last_seen_ms = now;
    }
    return loaded;
  };
  LiveCompositionContext to_john;
  to_john.recipients = {{"John", std::nullopt, john, 950}};
  to_john.composition = CompositionContext{"John", john, 950, 950, true};
  const struct {
    const char* name;
    Result<std::optional<LiveCompositionContext>> answer;
    bool nearby_setting;
    std::string expected;
  } cases[] = {
      {"a direct message to John", std::optional<LiveCompositionContext>(to_john), true, "the build is green"},
      {"the nearby-text setting off", std::optional<LiveCompositionContext>(to_john), false, "tell john the build"},
      {"no composition", std::optional<LiveCompositionContext>{}, true, "tell john the build"},
      {"a reader that failed", fail(ZuvError::platform("could not query macOS composition metadata: gone")), true,
       "tell john the build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = std::make_shared<CannedComposition>(c.answer);
    services_.composition_provider = reader;
    script(says("tell John the build is green"));
    ax_->set_text(field_, "note", {4, 0});
    auto r = request(Kind::Normal);
    r.focused_application = FocusedApplication{"com.tinyspeck.slackmacgap", "Slack", "general"};
    r.use_nearby_text = c.nearby_setting;
    std::string text = text_of(dictate(std::move(r)));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    if (c.expected == "the build is green") {
      EXPECT_EQ(text.find("tell"), std::string::npos) << text;
    }
    EXPECT_EQ(reader->calls, c.nearby_setting ? 1 : 0);
  }
}

TEST_F(DictationWorkerTest, ACancelledOrStaleDictationEndsCancelledAtEveryCheckpoint) {
  enum class Act { Cancel, LapseScope, Supersede };
  const struct {
    const char* name;
    WorkerCheckpoint at;
    Act act;
    int loads;  // speech-model loads expected
  } cases[] = {
      {"before anything", WorkerCheckpoint::Start, Act::Cancel, 0},
      {"after the models", WorkerCheckpoint::BeforeTranscription, Act::Cancel, 1},
      {"after the capture", WorkerCheckpoint::CaptureDone, Act::Cancel, 1},
      {"after recognition", WorkerCheckpoint::RecognitionFinished, Act::Cancel, 1},
      {"after recognition, generation ended", WorkerCheckpoint::RecognitionFinished, Act::LapseScope, 1},
      {"after recognition, another dictation", WorkerCheckpoint::RecognitionFinished, Act::Supersede, 1},
      {"after the stages", WorkerCheckpoint::TextStagesDone, Act::Cancel, 1},
      {"after the stages, generation ended", WorkerCheckpoint::TextStagesDone, Act::LapseScope, 1},
      {"before delivery", WorkerCheckpoint::BeforeDelivery, Act::Cancel, 1},
      {"before delivery, another dictation", WorkerCheckpoint::BeforeDelivery, Act::Supersede, 1},
  };
  script(says("meet me at noon"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = DictationHost{};  // an empty model cache each time
    loads_ = 0;
    scope_->store(true);
    ax_->set_text(field_, "note", {4, 0});
    auto control = *host_.begin();
    services_.at_checkpoint = [&](WorkerCheckpoint at) {
      if (at != c.at) return;
      switch (c.act) {
        case Act::Cancel: control->cancel(); break;
        case Act::LapseScope: scope_->store(false); break;
        case Act::Supersede: host_.finish(control); (void)host_.begin(); break;
      }
    };
    auto result = dictate(request(Kind::Normal), control);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->is<DictationOutcome::Cancelled>());
    EXPECT_EQ(loads_.load(), c.loads);
    EXPECT_EQ(ax_->text(field_), "note");
    if (c.act == Act::Supersede) host_.finish(host_.current_control());
  }
}

TEST_F(DictationWorkerTest, ACancelDuringCaptureEndsCancelledWithBothStagesCancelled) {
  script(says("unheard"));
  auto control = *host_.begin();
  callbacks_.progress = [&](const DictationProgress& event) {
    if (std::holds_alternative<DictationProgress::Listening>(event.value)) control->cancel();
  };
  auto result = dictate(request(Kind::InApp), control);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->is<DictationOutcome::Cancelled>());
  const auto seen = stages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (StageReport{DictationStage::Capture, StageOutcome::Cancelled, std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[1], (StageReport{DictationStage::Transcription, StageOutcome::Cancelled, std::nullopt, std::nullopt}));
}

TEST_F(DictationWorkerTest, ADictationCancelledBeforeTheWorkerStartsLoadsNoModel) {
  auto control = *host_.begin();
  control->cancel();
  auto result = dictate(request(Kind::InApp), control);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is<DictationOutcome::Cancelled>());
  EXPECT_EQ(loads_.load(), 0);
  EXPECT_FALSE(host_.speech_model->lock()->has_value());
  EXPECT_FALSE(audio_->last_opened().has_value());
}

TEST_F(DictationWorkerTest, TheSpeechModelIsLoadedOnceAndReplacedOnlyBySuccessfulLoadsOfAnotherFile) {
  EXPECT_EQ(text_of(dictate(request())), "Hello");
  EXPECT_EQ(text_of(dictate(request())), "Hello");
  EXPECT_EQ(loads_.load(), 1);

  auto other = request();
  other.model_path = world_;
  EXPECT_EQ(text_of(dictate(std::move(other))), "World");
  EXPECT_EQ(loads_.load(), 2);
  EXPECT_EQ((*host_.speech_model->lock())->path, world_);

  // The same file named with a redundant component is still the same path component by component.
  auto dotted = request();
  dotted.model_path = world_.parent_path() / "." / world_.filename();
  EXPECT_EQ(text_of(dictate(std::move(dotted))), "World");
  EXPECT_EQ(loads_.load(), 3) << "a lexically different path is another file as far as the cache knows";

  auto missing = request();
  missing.model_path = dir_ / "missing.bin";
  auto failed = dictate(std::move(missing));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ((*host_.speech_model->lock())->path, world_.parent_path() / "." / world_.filename());
  EXPECT_EQ(text_of(dictate(request())), "Hello");
}

TEST_F(DictationWorkerTest, ModelPreparationFailures) {
  const auto multilingual = testing::write_whisper_model(dir_, {.multilingual = true, .word = " namaste"});
  auto poison = [](auto& cache) {
    try {
      auto guard = cache.lock();
      throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
  };
  const struct {
    const char* name;
    std::function<void(DictationRequest&, DictationHost&)> arrange;
    ZuvError error;
  } cases[] = {
      {"hi-en without a transliteration directory",
       [&](DictationRequest& r, DictationHost&) {
         r.settings.language_id = "hi-en";
         r.model_path = multilingual;
       },
       ZuvError::asr(std::string(kRomanModelMissingMessage))},
      {"poisoned speech-model cache", [&](DictationRequest&, DictationHost& host) { poison(*host.speech_model); },
       ZuvError::state("speech model cache was poisoned")},
      {"poisoned Roman model cache",
       [&](DictationRequest& r, DictationHost& host) {
         r.settings.language_id = "hi-en";
         r.model_path = multilingual;
         r.roman_model_dir = dir_;
         poison(*host.roman_model);
       },
       ZuvError::state("Roman model cache was poisoned")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = DictationHost{};
    auto r = request();
    c.arrange(r, host_);
    auto result = dictate(std::move(r));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // Preparation fails before the microphone opens.
    EXPECT_FALSE(audio_->stream_open());
  }
  // Any other language never touches the Roman model, even with a broken cache.
  host_ = DictationHost{};
  poison(*host_.roman_model);
  script(says("hello"));
  auto english = dictate(request());
  ASSERT_TRUE(english.has_value()) << english.error().message;
  EXPECT_TRUE(english->is<DictationOutcome::InAppResult>());
}

TEST_F(DictationWorkerTest, RomanRenderingReplacesTheTranscriptOrBecomesARenderingRecovery) {
  const auto multilingual = testing::write_whisper_model(dir_, {.multilingual = true, .word = " फटाफट"});
  // The program's own rendering over a model whose translator spells from `spelling`.
  auto log = std::make_shared<roman_fixtures::TranslatorLog>();
  roman_fixtures::Tokens spelling = {"p", "h", "a", "t", "a", "p", "h", "a", "t", "</s>"};
  int roman_loads = 0;
  services_.load_roman_model = [&](const std::filesystem::path& dir) -> Result<std::shared_ptr<const RomanModel>> {
    ++roman_loads;
    auto translator = std::make_unique<roman_fixtures::RecordingTranslator>(
        log, roman_fixtures::each([&](const roman_fixtures::Tokens&) { return spelling; }));
    return std::make_shared<const RomanModel>(dir, std::move(translator),
                                              std::unordered_set<std::string>{"__hi__", "फ", "ट", "ा"});
  };
  services_.render_roman = DictationWorkerServices::system().render_roman;
  auto hinglish = [&] {
    auto r = request(Kind::Normal);
    r.settings.language_id = "hi-en";
    r.model_path = multilingual;
    r.roman_model_dir = dir_;
    return r;
  };

  auto rendered = dictate(hinglish());
  EXPECT_EQ(text_of(rendered), "Phataphat");
  EXPECT_TRUE(rendered.has_value() && rendered->is<DictationOutcome::Delivered>());
  EXPECT_EQ(log->batches, (std::vector<roman_fixtures::Batch>{{{"__hi__", "फ", "ट", "ा", "फ", "ट"}}}));

  // A spelling that is no Roman word keeps the unrendered words for the user.
  ax_->set_text(field_, "note", {4, 0});
  spelling = {"n4", "</s>"};
  auto result = dictate(hinglish());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto* recovery = std::get_if<DictationOutcome::Recovery>(&result->value);
  ASSERT_NE(recovery, nullptr);
  EXPECT_EQ(*recovery, std::get<DictationOutcome::Recovery>(rendering_recovery("फटाफट", "Notes").value));
  EXPECT_TRUE(recovery->rendering);
  EXPECT_TRUE(recovery->not_attempted);
  EXPECT_EQ(recovery->duration_seconds, 0u);
  EXPECT_EQ(ax_->text(field_), "note");
  EXPECT_EQ(roman_loads, 1);
  const auto seen = stages();
  EXPECT_EQ(seen.back(), (StageReport{DictationStage::Transcription, StageOutcome::Failed,
                                      std::string(kOutputRenderingFailedCode), std::nullopt}));
}

TEST_F(DictationWorkerTest, BlankWordsFailWithTheOnboardingNoSpeechMessageForEveryDestination) {
  // A blank transcript of the test stops right after recognition; for every destination a blank
  // stage result (here a snippet that expands to nothing) stops before delivery.
  const struct {
    const char* name;
    Kind kind;
    std::string transcript;
  } cases[] = {
      {"blank transcript in the test", Kind::Test, " \t"},
      {"blank stage result in the test", Kind::Test, "clear it"},
      {"blank stage result in the draft", Kind::InApp, "clear it"},
      {"blank stage result for another application", Kind::Normal, "clear it"},
  };
  services_.load_snippets = [](const std::filesystem::path&) -> Result<SnippetState> {
    return one_snippet("clear it", "  ");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(says(c.transcript));
    stages_.clear();
    auto result = dictate(request(c.kind));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ZuvError::state("no speech detected in the onboarding test"));
    EXPECT_EQ(stages().back(), (StageReport{DictationStage::Transcription, StageOutcome::Failed,
                                            "no_speech_detected", std::nullopt}));
  }
  EXPECT_EQ(ax_->text(field_), "note");
}

TEST_F(DictationWorkerTest, NoAdaptationAnswerCancelsTheDictation) {
  script(says("unused"));
  auto r = request(Kind::Normal);
  r.app_adaptation = [] { return std::optional<bool>(); };
  auto result = dictate(std::move(r));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->is<DictationOutcome::Cancelled>());
  EXPECT_EQ(ax_->text(field_), "note");
}

TEST_F(DictationWorkerTest, ADeliveredDictationIsRememberedEncryptedAndSteersTheNextOne) {
  personalization::PersonalizationState state;
  state.lexicon.add("Kubernetes");
  ASSERT_TRUE(personalization::PersonalizationStore<testing::FakeLocalKeyStore>(dir_ / "personalization.state",
                                                                                  context_keys_)
                  .save(state));
  const auto recent_file = dir_ / "recent-context.state";

  // Without the account's personal data nothing is remembered.
  script(says("private words"));
  auto r = request(Kind::Normal);
  r.personalization_ticket = LearningTicket::disabled("account");
  auto unremembered = dictate(std::move(r));
  ASSERT_TRUE(unremembered.has_value() && unremembered->is<DictationOutcome::Delivered>()) << text_of(unremembered);
  EXPECT_FALSE(std::filesystem::exists(recent_file));

  ax_->set_text(field_, "note", {4, 0});  // each dictation starts from the captured field
  script(says("deploy the cluster"));
  auto first = dictate(request(Kind::Normal));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(first->is<DictationOutcome::Delivered>());
  ASSERT_TRUE(std::filesystem::exists(recent_file));
  auto plaintext = read_decrypt(recent_file, context_keys_.load_or_create_key().value());
  ASSERT_TRUE(plaintext.has_value());
  auto stored = decode_recent_context(std::string_view(reinterpret_cast<const char*>(plaintext->data()),
                                                       plaintext->size()));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0].text, text_of(first));
  EXPECT_EQ(stored->entries[0].application_id, "org.example.notes");
  EXPECT_EQ(stored->entries[0].language, "en");
  EXPECT_EQ(stored->entries[0].domain, "general");  // only an assembled snapshot has a domain

  // The next dictation loads the list, adds its own final and saves both.
  script(says("and scale it"));
  ax_->set_text(field_, "note", {4, 0});
  auto next = dictate(request(Kind::Normal));
  ASSERT_TRUE(next.has_value() && next->is<DictationOutcome::Delivered>()) << text_of(next);
  plaintext = read_decrypt(recent_file, context_keys_.load_or_create_key().value());
  ASSERT_TRUE(plaintext.has_value());
  stored = decode_recent_context(std::string_view(reinterpret_cast<const char*>(plaintext->data()),
                                                  plaintext->size()));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  ASSERT_EQ(stored->entries.size(), 2u);
  EXPECT_EQ(stored->entries[0].text, text_of(first));
  EXPECT_EQ(stored->entries[1].text, text_of(next));
  EXPECT_LE(stored->entries[0].observed_at_ms, stored->entries[1].observed_at_ms);
}

TEST_F(DictationWorkerTest, ASnippetIsDeliveredVerbatimAndOnlyWhilePersonalDataMayBeUsed) {
  script(says("Sign off"));
  services_.load_snippets = [](const std::filesystem::path&) -> Result<SnippetState> {
    return one_snippet("sign off", "best regards zuv");
  };
  // Verbatim: no product-name normalisation, no prose completion.
  EXPECT_EQ(text_of(dictate(request(Kind::InApp))), "best regards zuv");

  personal_->store(false);
  auto r = request(Kind::InApp);
  r.personalization_ticket = LearningTicket(personal_, "account");
  EXPECT_EQ(text_of(dictate(std::move(r))), "Sign off");
}

TEST_F(DictationWorkerTest, TheAccountsStoredSnippetsExpandAWholeUtteranceWithItsFinalMark) {
  // The account's encrypted "snippets.state", written by the editor and read by the real store.
  testing::FakeLocalKeyStore keys;
  auto editor = SnippetManager<testing::FakeLocalKeyStore>::open(dir_ / "snippets.state", keys);
  ASSERT_TRUE(editor.has_value()) << editor.error().message;
  ASSERT_TRUE(editor->create("my   Address", "1 Main Street\nSpringfield", "device-a", 10).has_value());
  const auto gone = editor->create("old trigger", "never inserted", "device-a", 11);
  ASSERT_TRUE(gone.has_value());
  ASSERT_TRUE(editor->remove(*gone, "device-a", 12).has_value());
  services_.load_snippets = [keys](const std::filesystem::path& path) {
    return SnippetStore<testing::FakeLocalKeyStore>(path, keys).load_or_default();
  };

  script(says(" My address। "));
  EXPECT_EQ(text_of(dictate(request(Kind::InApp))), "1 Main Street\nSpringfield");
  script(says("Old trigger."));
  EXPECT_EQ(text_of(dictate(request(Kind::InApp))), "Old trigger.") << "a deleted snippet stays deleted";
}

TEST_F(DictationWorkerTest, AStageErrorFailsTheDictationUnlessPersonalDataWasTurnedOffMeanwhile) {
  script(says("keep these words"));
  bool lapse = false;
  services_.load_snippets = [&](const std::filesystem::path& path) -> Result<SnippetState> {
    EXPECT_EQ(path, dir_ / "snippets.state");
    if (lapse) personal_->store(false);
    return fail(ZuvError::state("local encrypted state failed authentication"));
  };
  auto failed = dictate(request(Kind::Normal));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ZuvError::state("local encrypted state failed authentication"));
  EXPECT_EQ(ax_->text(field_), "note");

  lapse = true;
  auto delivered = dictate(request(Kind::Normal));
  ASSERT_TRUE(delivered.has_value()) << delivered.error().message;
  EXPECT_TRUE(delivered->is<DictationOutcome::Delivered>());
  EXPECT_EQ(ax_->text(field_), "notekeep these words");
}

// A semantic runtime that would rewrite everything, counting how often it is asked.
class EagerRepair final : public SemanticRuntime {
 public:
  mutable int asked = 0;
  bool capability() const override { return true; }
  std::optional<semantic_repair::RepairDecision> repair(std::string_view, std::string_view, const DictationControl&, DictationHost&,
                                       const LearningTicket&) const override {
    ++asked;
    return semantic_repair::RepairDecision{true, "repaired", {}};
  }
};

TEST_F(DictationWorkerTest, SemanticRepairIsNeverAskedForLiteralOrDeveloperSurfaces) {
  auto repair = std::make_shared<EagerRepair>();
  host_.semantic = repair;
  const struct {
    const char* name;
    FocusedApplication application;
    std::map<std::string, std::string> preferences;
    bool asked;
  } cases[] = {
      {"a notes application", {"org.example.notes", "Notes", std::nullopt}, {}, true},
      {"a terminal (developer surface)", {"com.apple.Terminal", "Terminal", std::nullopt}, {}, false},
      {"a literal preference", {"org.example.notes", "Notes", std::nullopt}, {{"transformation", "literal"}}, false},
  };
  auto control = *host_.begin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repair->asked = 0;
    auto r = request(Kind::Normal);
    ContextSnapshot snapshot;
    snapshot.application_id = c.application.bundle_id;
    snapshot.application_name = c.application.app_name;
    snapshot.language = "en";
    snapshot.writing_preferences = c.preferences;
    auto staged = run_text_stages(r, "hello there", snapshot, "en",
                                  LiveRuntimeContext::without_personalization(RuntimeContextPaths::in(dir_)),
                                  r.settings, host_, *control, services_);
    ASSERT_TRUE(staged.has_value()) << staged.error().message;
    EXPECT_EQ(repair->asked, c.asked ? 1 : 0);
    EXPECT_EQ(staged->text == "repaired", c.asked);
  }
}

// A semantic runtime whose decision is the transcript itself.
class EchoRepair final : public SemanticRuntime {
 public:
  bool capability() const override { return true; }
  std::optional<semantic_repair::RepairDecision> repair(std::string_view transcript, std::string_view,
                                                        const DictationControl&, DictationHost&,
                                                        const LearningTicket&) const override {
    return semantic_repair::RepairDecision{true, std::string(transcript), {}};
  }
};

TEST_F(DictationWorkerTest, QuantityRepairReplacesTheTextOnlyWhenTheStagesLeftTheRawProse) {
  host_.semantic = std::make_shared<EchoRepair>();
  script(says("we need three, actually four chairs"));
  EXPECT_EQ(text_of(dictate(request(Kind::Normal))), "we need four chairs");
  EXPECT_EQ(ax_->text(field_), "notewe need four chairs");

  // Without personal data the fallback is not offered and the stages' words stay.
  ax_->set_text(field_, "note", {4, 0});
  auto r = request(Kind::Normal);
  r.personalization_ticket = LearningTicket::disabled("account");
  EXPECT_EQ(text_of(dictate(std::move(r))), "we need three, actually four chairs");
}

TEST_F(DictationWorkerTest, TheProductNameIsHintedToTheRecogniserAndNormalisedOnlyWhereTheProductIsMeant) {
  const struct {
    const char* name;
    Kind kind;
    std::vector<std::string> vocabulary;
    bool personal;
    std::string transcript;
    std::string expected_words;
  } cases[] = {
      {"lower case in the program's own draft", Kind::InApp, {}, true, "I am using zuv today", "using Zuv today"},
      {"lower case in another application", Kind::Normal, {}, true, "I am using zuv today", "using zuv today"},
      {"upper case before app", Kind::Normal, {}, true, "the ZUV app crashed", "Zuv app crashed"},
      {"the user's own spelling", Kind::Normal, {"ZUV"}, true, "the ZUV app crashed", "ZUV app crashed"},
      {"the user's spelling while personal data is off", Kind::Normal, {"ZUV"}, false, "the ZUV app crashed",
       "Zuv app crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> hinted;
    Script s = says(c.transcript);
    s.on_start = [&](const ContextSnapshot& context) { hinted = context.vocabulary_hints; };
    script(s);
    ax_->set_text(field_, "note", {4, 0});
    auto r = request(c.kind);
    r.vocabulary = c.vocabulary;
    if (!c.personal) r.personalization_ticket = LearningTicket::disabled("account");
    const std::string text = text_of(dictate(std::move(r)));
    EXPECT_NE(text.find(c.expected_words), std::string::npos) << text;
    EXPECT_NE(std::find(hinted.begin(), hinted.end(), "Zuv"), hinted.end());
  }
}

// A planner in the host's real runtime: `answer` runs for every proposal.
class FunctionPlanner final : public semantic_repair::LocalRepairPlanner {
 public:
  explicit FunctionPlanner(std::function<std::optional<std::string>(std::string_view)> answer)
      : answer_(std::move(answer)) {}
  std::optional<std::string> propose(std::string_view text, std::string_view, const semantic_repair::CancelCheck&) override {
    return answer_(text);
  }

 private:
  std::function<std::optional<std::string>(std::string_view)> answer_;
};

TEST_F(DictationWorkerTest, APlannerInTheHostsRuntimeRepairsTheDeliveredWordsAndAFaultyOneNeverBreaksADictation) {
  auto slot = std::make_shared<PlannerSlot>();
  host_.semantic = std::make_shared<const SemanticRuntime>(slot);
  script(says("meet on Monday, no, Tuesday"));

  *slot->lock() = std::make_unique<FunctionPlanner>([](std::string_view text) -> std::optional<std::string> {
    return "[\"" + semantic_repair::source_digest(text) + "\",[[[8,14],[16,18],[20,27]]]]";
  });
  EXPECT_EQ(text_of(dictate(request(Kind::Normal))), "meet on Tuesday");
  EXPECT_EQ(ax_->text(field_), "notemeet on Tuesday");

  // A planner that throws: the dictation delivers the transformer's words and the planner is gone.
  ax_->set_text(field_, "note", {4, 0});
  *slot->lock() = std::make_unique<FunctionPlanner>([](std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("planner fault");
  });
  const std::string delivered = text_of(dictate(request(Kind::Normal)));
  EXPECT_NE(delivered, "meet on Tuesday");
  EXPECT_NE(delivered.find("Monday"), std::string::npos) << delivered;
  EXPECT_EQ(ax_->text(field_), "note" + delivered);
  EXPECT_FALSE(host_.semantic->capability());
}

TEST(FinalText, TheFinalNormalisationChoosesBetweenTheLocalTexts) {
  const auto active = std::make_shared<std::atomic<bool>>(true);
  const LearningTicket ticket(active, "account");
  const LearningTicket lapsed = LearningTicket::disabled("account");
  FinalTexts texts{.b = "order 5 sorry 6", .q = "order 6", .language = "en", .in_own_window = false, .vocabulary = {}};
  const struct {
    const char* name;
    std::string text;
    bool snippet;
    bool active;
    bool with_q;
    std::string expected;
  } cases[] = {
      {"equal to B with Q", "order 5 sorry 6", false, true, true, "order 6"},
      {"different from B", "order 5, sorry, 6", false, true, true, "order 5, sorry, 6"},
      {"equal to B, ticket lapsed", "order 5 sorry 6", false, false, true, "order 5 sorry 6"},
      {"equal to B, no Q", "order 5 sorry 6", false, true, false, "order 5 sorry 6"},
      {"a snippet is kept as it is", "ZUV rocks", true, true, false, "ZUV rocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FinalTexts t = texts;
    t.snippet_applied = c.snippet;
    if (!c.with_q) t.q.reset();
    EXPECT_EQ(final_normalization(c.text, t, c.active ? ticket : lapsed), c.expected);
  }
  EXPECT_EQ(select_final_dictation_text("local", std::string("cleaned"), true), "cleaned");
  EXPECT_EQ(select_final_dictation_text("local", std::string("cleaned"), false), "local");
  EXPECT_EQ(select_final_dictation_text("local", std::nullopt, true), "local");
}

TEST(FinalText, OnlyTheInAppDraftGetsProseCompletion) {
  ContextSnapshot own;
  own.application_id = "com.zuv.desktop";
  own.application_name = "Zuv";
  own.language = "en";
  const std::string text = "the build is green";
  EXPECT_EQ(finalize_local_in_app_prose(text, DictationDestination{Kind::InApp}, false, own), text + ".");
  EXPECT_EQ(finalize_local_in_app_prose(text, DictationDestination{Kind::InApp}, true, own), text);
  EXPECT_EQ(finalize_local_in_app_prose(text, DictationDestination{Kind::Test}, false, own), text);
  EXPECT_EQ(finalize_local_in_app_prose(text, DictationDestination{Kind::Normal}, false, own), text);
}

TEST(DictationWorker, CaptureSettingsFollowHowTheDictationStarted) {
  const CaptureSettings wake = dictation_capture_settings(true, DictationDestination{Kind::Normal});
  EXPECT_EQ(wake.max_duration, WideDuration::from_millis(60'000));
  EXPECT_EQ(wake.start_timeout, WideDuration::from_millis(10'000));
  EXPECT_EQ(wake.end_silence, WideDuration::from_millis(3'000));
  EXPECT_EQ(wake.pre_roll, WideDuration::from_millis(250));
  EXPECT_FALSE(wake.quiet_onset);
  EXPECT_TRUE(wake.valid());

  const CaptureSettings held = dictation_capture_settings(false, DictationDestination{Kind::Normal});
  EXPECT_EQ(held.max_duration, WideDuration::from_millis(300'000));
  EXPECT_EQ(held.start_timeout, WideDuration::from_millis(300'000));
  EXPECT_EQ(held.end_silence, WideDuration::from_millis(800));
  EXPECT_EQ(held.pre_roll, WideDuration::from_millis(2'000));
  EXPECT_TRUE(held.quiet_onset);
  EXPECT_TRUE(held.valid());

  for (const CaptureSettings& s : {wake, held}) {
    EXPECT_EQ(s.mode, 0u);
    EXPECT_EQ(s.min_speech, WideDuration::from_millis(80));
    EXPECT_FLOAT_EQ(s.rms_threshold, 0.015F);
  }
  // A test dictation that carries a wake capture uses the other column; so does the draft's.
  EXPECT_EQ(dictation_capture_settings(true, DictationDestination{Kind::Test}).max_duration, held.max_duration);
  EXPECT_TRUE(dictation_capture_settings(true, DictationDestination{Kind::Test}).quiet_onset);
  EXPECT_FALSE(dictation_capture_settings(true, DictationDestination{Kind::InApp}).quiet_onset);
}

TEST(DictationWorker, TheApplicationLabel) {
  const struct {
    Kind kind;
    FocusedApplication focused;
    std::string label;
  } cases[] = {
      {Kind::InApp, {"org.example", "Mail", std::nullopt}, "Zuv"},
      {Kind::Test, {"org.example", "Mail", std::nullopt}, "Zuv test"},
      {Kind::Normal, {"org.example", "  Mail ", std::nullopt}, "Mail"},
      {Kind::Normal, {" org.example.mail ", std::nullopt, std::nullopt}, "org.example.mail"},
      {Kind::Normal, {std::nullopt, std::nullopt, "Window"}, "Current application"},
      {Kind::Normal, {"org.example", "   ", std::nullopt}, "Current application"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictation_application_label(DictationDestination{c.kind}, c.focused), c.label);
  }
  const FocusedApplication own = dictation_application(DictationDestination{Kind::InApp}, {"x", "y", "z"});
  EXPECT_EQ(own, (FocusedApplication{"com.zuv.desktop", "Zuv", std::nullopt}));
}

TEST(DictationWorker, VocabularyHintsStopAtThirtyTwoAndDuplicatesDoNotCount) {
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 40; ++i) vocabulary.push_back("term" + std::to_string(i));
  vocabulary.insert(vocabulary.begin() + 1, {" term0 ", "", "   "});
  std::vector<std::string> hints{"existing"};
  merge_vocabulary_hints(hints, vocabulary);
  ASSERT_EQ(hints.size(), 32u);
  EXPECT_EQ(hints[1], "term0");
  EXPECT_EQ(hints[2], "term1");
  EXPECT_EQ(hints.back(), "term30");

  const std::vector<PronunciationHint> pronunciations{{"term1", "turm one"}, {"other", "uh"}, {"term2", "turm two"}};
  const auto matching = matching_pronunciations(pronunciations, hints);
  ASSERT_EQ(matching.size(), 2u);
  EXPECT_EQ(matching[0].word, "term1");
  EXPECT_EQ(matching[1].word, "term2");

  CapturedAudio audio;
  audio.samples.assign(16001, 0.0F);
  EXPECT_EQ(captured_duration_seconds(audio), 2u);
  audio.samples.assign(32000, 0.0F);
  audio.format.channels = 2;
  EXPECT_EQ(captured_duration_seconds(audio), 1u);
  audio.samples.clear();
  EXPECT_EQ(captured_duration_seconds(audio), 0u);
}

}  // namespace
}  // namespace zuv::app
