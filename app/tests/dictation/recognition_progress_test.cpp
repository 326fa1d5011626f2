#include "zuv/app/dictation/recognition_progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/platform/fake_audio_input.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;

DictationProgress partial(std::string text) { return {DictationProgress::Partial{std::move(text)}}; }

class DictationProgressTest : public fixtures::AppFixture {
 protected:
  DictationProgressTest() {
    auto inner = lock();
    inner->native.desktop.started = true;
    inner->native.desktop.settings.language_id = "en";
    inner->native.desktop.model_ready = true;
    inner->native.set_microphone(PermissionStatus::Allowed);
    inner->native.set_accessibility(PermissionStatus::Allowed);
    inner->native.desktop.activity = DictationActivity::Recording;
    inner->preparing = true;
    refresh_derived_state(*inner);
  }
  std::size_t emitted() { return shell_.events().size(); }
  std::shared_ptr<DictationControl> begin() {
    auto control = lock()->dictation.begin();
    EXPECT_TRUE(control);
    return control.value_or(nullptr);
  }
};

TEST_F(DictationProgressTest, EachEventWritesItsPartAndEmitsTheWholeSnapshot) {
  auto control = begin();
  ASSERT_EQ(at("/status"), kStatusTextPreparing);

  const std::size_t base = emitted();
  apply_dictation_progress(*state_, shell_, control, {DictationProgress::ApplicationLabel{"Text Editor"}});
  EXPECT_EQ(at("/focusedApplication"), "Text Editor");
  apply_dictation_progress(*state_, shell_, control, {DictationProgress::Listening{}});
  EXPECT_FALSE(lock()->preparing);
  EXPECT_EQ(at("/status"), kStatusTextListening);
  apply_dictation_progress(*state_, shell_, control, partial("hello"));
  EXPECT_EQ(at("/partialTranscript"), "hello");
  apply_dictation_progress(*state_, shell_, control, {DictationProgress::Processing{}});
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Processing);
  EXPECT_EQ(at("/status"), kStatusTextProcessing);
  // Processing again cannot move on from processing; the refusal is ignored.
  apply_dictation_progress(*state_, shell_, control, {DictationProgress::Processing{}});
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Processing);

  const auto events = shell_.events();
  ASSERT_EQ(events.size(), base + 5);
  // The emitted payload is the whole snapshot, as it was after the event.
  const auto last_partial = nlohmann::json::parse(events[base + 2].payload);
  EXPECT_EQ(last_partial.at("partialTranscript"), "hello");
  EXPECT_EQ(last_partial.at("focusedApplication"), "Text Editor");
}

TEST_F(DictationProgressTest, LateOrCancelledEventsChangeAndEmitNothing) {
  auto old = begin();
  apply_dictation_progress(*state_, shell_, old, partial("first dictation"));
  lock()->dictation.finish(old);
  auto current = begin();
  const std::size_t base = emitted();

  apply_dictation_progress(*state_, shell_, old, partial("late words"));
  apply_dictation_progress(*state_, shell_, std::make_shared<DictationControl>(), partial("stranger"));
  apply_dictation_progress(*state_, shell_, nullptr, partial("nobody"));
  apply_dictation_progress(*state_, shell_, old, {DictationProgress::Listening{}});
  EXPECT_EQ(at("/partialTranscript"), "first dictation");
  EXPECT_TRUE(lock()->preparing);
  EXPECT_EQ(emitted(), base);

  ASSERT_TRUE(current->cancel());
  apply_dictation_progress(*state_, shell_, current, partial("after the cancel"));
  apply_dictation_progress(*state_, shell_, current, {DictationProgress::Processing{}});
  EXPECT_EQ(at("/partialTranscript"), "first dictation");
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Recording);
  EXPECT_EQ(emitted(), base);
}

TEST_F(DictationProgressTest, APoisonedStateDropsTheEvent) {
  auto control = begin();
  const nlohmann::json before = at("/partialTranscript");
  try {
    auto guard = lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::size_t base = emitted();
  apply_dictation_progress(*state_, shell_, control, partial("words"));
  EXPECT_EQ(emitted(), base);  // the emit finds the lock poisoned as well
  state_->clear_poison();
  EXPECT_EQ(at("/partialTranscript"), before);
}

// ---- recognition events -------------------------------------------------------------------

struct Recorder {
  std::vector<DictationProgress> seen;
  DictationCallbacks callbacks() {
    DictationCallbacks callbacks;
    callbacks.progress = [this](const DictationProgress& event) { seen.push_back(event); };
    return callbacks;
  }
};

TEST(ReportEventsTest, PartialsInOrderAndTheFirstErrorEndsTheBatch) {
  struct Case {
    const char* name;
    std::vector<StreamingWorkerEvent> events;
    std::vector<DictationProgress> reported;
    std::optional<ZuvError> error;
  };
  const auto text = [](std::string t) { return StreamingWorkerEvent{StreamingWorkerEvent::PartialText{std::move(t)}}; };
  const auto error = [](std::string t) { return StreamingWorkerEvent{StreamingWorkerEvent::WorkerError{std::move(t)}}; };
  const StreamingWorkerEvent final{StreamingWorkerEvent::FinalTranscript{Transcript{"done", "fake", "en"}}};
  const std::vector<Case> cases = {
      {"none", {}, {}, std::nullopt},
      {"two partials in one batch", {text("hel"), text("hello")}, {partial("hel"), partial("hello")}, std::nullopt},
      {"a final transcript is dropped", {text("a"), final, text("b")}, {partial("a"), partial("b")}, std::nullopt},
      {"the first error stops the batch",
       {text("a"), error("ASR error: decoder failed"), text("b"), error("second")},
       {partial("a")},
       ZuvError::asr("ASR error: decoder failed")},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto result = report_events(c.events, recorder.callbacks());
    EXPECT_EQ(recorder.seen, c.reported) << c.name;
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

// A recogniser whose every decode answers "heard N" (N: the samples pushed so far), whose final
// decode notes whether the dictation already reported Processing, and which can be told to fail.
struct Script {
  std::mutex mutex;
  std::size_t pushed = 0;
  bool fail_push = false;
  std::function<bool()> processing_reported;
  std::optional<bool> processing_before_final;
};

class ScriptedSession final : public StreamingAsrSession {
 public:
  explicit ScriptedSession(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Result<std::vector<TranscriptUpdate>> push_audio(const AudioChunk& audio) override {
    std::lock_guard lock(script_->mutex);
    if (script_->fail_push) return fail(ZuvError::asr("decoder failed"));
    script_->pushed += audio.samples.size();
    return std::vector<TranscriptUpdate>{{"heard " + std::to_string(script_->pushed), false}};
  }
  Result<void> ingest_audio(const AudioChunk& audio) override {
    std::lock_guard lock(script_->mutex);
    if (script_->fail_push) return fail(ZuvError::asr("decoder failed"));
    script_->pushed += audio.samples.size();
    return {};
  }
  Result<Transcript> finish() override {
    std::lock_guard lock(script_->mutex);
    if (script_->processing_reported) script_->processing_before_final = script_->processing_reported();
    return Transcript{"final " + std::to_string(script_->pushed), "scripted", "en"};
  }

 private:
  std::shared_ptr<Script> script_;
};

class ScriptedEngine final : public StreamingAsrEngine {
 public:
  explicit ScriptedEngine(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Result<std::unique_ptr<StreamingAsrSession>> start_stream(const ContextSnapshot&, std::stop_token) const override {
    return std::make_unique<ScriptedSession>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

StreamingAsrWorker start_worker(const std::shared_ptr<Script>& script) {
  auto worker = StreamingAsrWorker::with_limits(std::make_unique<ScriptedEngine>(script), ContextSnapshot{},
                                                std::nullopt, kDictationPendingSampleLimit);
  if (!worker) throw std::runtime_error(worker.error().display());
  return std::move(*worker);
}

AudioChunk speech(std::size_t n) { return {std::vector<float>(n, 0.1F), kCanonicalAudioFormat}; }

// Hands `chunk` over, then keeps taking the worker's events the way the sink does until the
// callbacks have seen `text` (the worker decodes on its own thread).
void push_until_reported(StreamingAsrWorker& worker, AudioChunk chunk, Recorder& recorder, const std::string& text) {
  auto callbacks = recorder.callbacks();
  ASSERT_TRUE(push_speech_audio(worker, std::move(chunk), callbacks));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::find(recorder.seen.begin(), recorder.seen.end(), partial(text)) == recorder.seen.end()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no partial " << text;
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(report_events(worker.drain_events(), callbacks));
  }
}

TEST(SpeechSinkTest, PartialsComeBackAndProcessingPrecedesTheFinalDecode) {
  auto script = std::make_shared<Script>();
  Recorder recorder;
  script->processing_reported = [&recorder] {
    return std::find(recorder.seen.begin(), recorder.seen.end(), DictationProgress{DictationProgress::Processing{}}) !=
           recorder.seen.end();
  };
  auto worker = start_worker(script);
  push_until_reported(worker, speech(320), recorder, "heard 320");
  push_until_reported(worker, speech(640), recorder, "heard 960");

  auto transcript = finish_recognition(std::move(worker), recorder.callbacks());
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(transcript->text, "final 960");
  EXPECT_EQ(script->processing_before_final, true);
  EXPECT_EQ(recorder.seen.back(), DictationProgress{DictationProgress::Processing{}});
}

TEST(SpeechSinkTest, AWorkerErrorEndsTheCaptureWithItsAsrMessage) {
  auto script = std::make_shared<Script>();
  script->fail_push = true;
  auto worker = start_worker(script);
  Recorder recorder;
  // The failed decode reaches the sink as an event or as the recorded error of a later push;
  // either way the capture ends with Asr and the worker's text.
  Result<void> pushed;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((pushed = push_speech_audio(worker, speech(320), recorder.callbacks())) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), ZuvError::asr("ASR error: decoder failed"));
  EXPECT_TRUE(recorder.seen.empty());

  // Finishing a worker whose decode failed ends with the same error, however far the failure
  // had travelled when the finish began.
  auto failing = start_worker(script);
  ASSERT_TRUE(failing.push_audio(speech(320)));
  Recorder finishing;
  auto transcript = finish_recognition(std::move(failing), finishing.callbacks());
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error(), ZuvError::asr("ASR error: decoder failed"));
}

// ---- the capture through the application's sinks ------------------------------------------

class DictationCaptureTest : public DictationProgressTest {};

TEST_F(DictationCaptureTest, TheCaptureFeedsRecognitionTheSnapshotAndTheLevel) {
  put("/audioDevices", nlohmann::json::array({{{"id", "mic"}, {"selected", true}}}));
  auto control = begin();
  auto host = std::make_shared<platform::FakeAudioInput>();
  host->set_devices({{.id = "mic", .name = "Test microphone"}});
  host->set_default_device("mic");
  std::vector<float> audio(320 * 12, 0.2F);  // 240 ms of speech
  audio.resize(audio.size() + 320 * 20, 0.0F);  // then 400 ms of silence
  host->set_playback({.samples = audio, .block_frames = 320});

  auto script = std::make_shared<Script>();
  auto worker = start_worker(script);
  auto callbacks = DictationCallbacks::for_dictation(shell_, control, std::chrono::steady_clock::now());
  std::vector<float> levels;
  callbacks.level = [&levels, publish = callbacks.level](float level) {
    levels.push_back(level);
    publish(level);
  };
  ProductionObservability observability;
  CaptureSinks sinks = dictation_capture_sinks(worker, callbacks, observability);
  CaptureSettings settings;
  settings.max_duration = WideDuration::from_millis(60000);
  settings.start_timeout = WideDuration::from_millis(10000);
  settings.min_speech = WideDuration::from_millis(80);
  settings.end_silence = WideDuration::from_millis(300);
  settings.pre_roll = WideDuration::from_millis(250);

  auto captured = capture_input_with_diagnostics(host, std::nullopt, settings, *control, std::nullopt, sinks);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(control->phase(), DictationPhase::Capturing);
  EXPECT_EQ(captured->samples.size(), 320u * 12 + 4800);  // the speech and the closing 300 ms
  EXPECT_FALSE(lock()->preparing);  // Listening reached the snapshot
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), 0.2F);  // the first level went out at once
  EXPECT_EQ(at("/audioDevices/0/level"), levels.back());

  auto transcript = finish_recognition(std::move(worker), callbacks);
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(transcript->text, "final " + std::to_string(captured->samples.size()));
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Processing);
  // Whatever partial came back before the end names a prefix of the forwarded speech.
  // (The fixture reads a missing key as "<absent>": no partial came back in time.)
  const nlohmann::json shown = at("/partialTranscript");
  if (shown.is_string() && shown != "<absent>") {
    EXPECT_TRUE(shown.get<std::string>().starts_with("heard ")) << shown;
  }
}

// ---- the control as the capture sees it ---------------------------------------------------

class ControlCaptureTest : public ::testing::Test {
 protected:
  ControlCaptureTest() : host_(std::make_shared<platform::FakeAudioInput>()) {
    host_->set_devices({{.id = "mic", .name = "Test microphone"}});
    host_->set_default_device("mic");
  }
  WakeCapture wake() {
    auto input = LiveInput::open(host_, std::nullopt);
    EXPECT_TRUE(input);
    return WakeCapture{std::move(*input), {}};
  }
  std::shared_ptr<platform::FakeAudioInput> host_;
};

TEST_F(ControlCaptureTest, EnterCaptureOpensOnlyWhileStarting) {
  DictationControl control;
  int opens = 0;
  EXPECT_EQ(control.enter_capture([&] { return ++opens, false; }), CaptureControl::Entry::OpenFailed);
  EXPECT_EQ(control.phase(), DictationPhase::Starting);
  EXPECT_EQ(control.enter_capture([&] { return ++opens, true; }), CaptureControl::Entry::Capturing);
  EXPECT_EQ(control.phase(), DictationPhase::Capturing);
  EXPECT_EQ(control.enter_capture([&] { return ++opens, true; }), CaptureControl::Entry::NotStarting);
  EXPECT_EQ(opens, 2);

  // A stop issued while the microphone opens waits for the open and then finds it capturing:
  // the words are delivered rather than the dictation being cancelled.
  DictationControl opening;
  std::atomic<bool> in_open{false};
  std::thread stopper;
  opening.enter_capture([&] {
    stopper = std::thread([&] { EXPECT_TRUE(opening.stop()); });
    in_open = true;
    std::this_thread::sleep_for(30ms);
    return true;
  });
  stopper.join();
  EXPECT_EQ(opening.phase(), DictationPhase::Capturing);
  EXPECT_TRUE(opening.stop_requested.load());
  EXPECT_FALSE(opening.cancelled.load());

  DictationControl cancelled;
  ASSERT_TRUE(cancelled.cancel());
  EXPECT_EQ(cancelled.enter_capture([&] { return ++opens, true; }), CaptureControl::Entry::NotStarting);
  EXPECT_EQ(opens, 2);
}

TEST_F(ControlCaptureTest, BindControlStopsAHandedOverMicrophoneWhenCancelled) {
  // Already cancelled: the microphone stops at once.
  {
    DictationControl control;
    ASSERT_TRUE(control.cancel());
    auto capture = wake();
    capture.bind_control(control);
    EXPECT_TRUE(host_->wait_until_released(2s));
  }
  // Live: kept, and a later cancel (or a stop before the capture began) stops it.
  for (const bool by_stop : {false, true}) {
    DictationControl control;
    auto capture = wake();
    capture.bind_control(control);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(host_->stream_open());
    EXPECT_TRUE(by_stop ? control.stop() : control.cancel());
    EXPECT_TRUE(host_->wait_until_released(2s)) << by_stop;
  }
  // A poisoned control cannot keep it: the microphone stops at once.
  {
    DictationControl control;
    try {
      auto guard = control.state.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto capture = wake();
    capture.bind_control(control);
    EXPECT_TRUE(host_->wait_until_released(2s));
    EXPECT_EQ(*control.attached_capture.lock(), nullptr);
  }
}

}  // namespace
}  // namespace zuv::app
