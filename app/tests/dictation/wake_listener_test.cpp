#include "zuv/app/dictation/wake_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "wake_threads.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/scripted_wake_detector.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ScriptedWakeDetector;

constexpr std::size_t kFrame = capture::kWakeFrameSamples;

// Sample k carries (k + 1) / 10000, so scored frames and handed-over samples say where they
// came from.
float value_of(std::size_t k) { return static_cast<float>(k + 1) / 10000.0F; }
std::size_t index_of(float value) { return static_cast<std::size_t>(value * 10000.0F + 0.5F) - 1; }
std::vector<float> numbered(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t k = 0; k < count; ++k) samples[k] = value_of(k);
  return samples;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A signed-in application with a speech model and a wake model, the wake phrase on, nothing
// blocking: the listener may run. Its services are fakes: the fake audio host, a scripted
// detector, a recording dictation start and threads the fixture joins at the end.
class WakeListener : public ::testing::Test {
 protected:
  struct Handover {
    WakeTicket ticket;
    std::optional<WakeCapture> capture;
    std::optional<wake_control::State> host_at_handover;
  };
  struct Spawned {
    std::string name;
    std::thread::id caller;
    std::thread::id thread;
  };

  WakeListener()
      : dir_(fs::temp_directory_path() / ("zuv-wake-listener-" + new_session_generation())),
        shell_(shell::build_context()) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "ggml-model.bin") << "model";
    host_->set_devices({{.id = "mic", .name = "Built-in microphone"}, {.id = "usb-mic", .name = "USB microphone"}});
    host_->set_default_device("mic");
    {
      auto inner = state_->lock();
      fixtures::set_up_wake_state(*inner, dir_);
      refresh_derived_state(*inner);
    }
    shell_.manage(state_);

    services_->audio = host_;
    services_->load_detector = [this](const fs::path& dir) -> Result<std::unique_ptr<KeywordDetector>> {
      {
        std::lock_guard lock(mutex_);
        loads_.push_back(Clock::now());
      }
      if (before_load_) before_load_();
      if (load_failure_) return fail(*load_failure_);
      return ScriptedWakeDetector::loader<fs::path>(script_, log_)(dir);
    };
    services_->activate = [this](shell::Shell&, WakeTicket ticket, WakeCapture capture) {
      auto host = wake();
      Handover handover{ticket, std::move(capture), host.inspect()};
      if (on_handover_) on_handover_(handover);
      std::lock_guard lock(mutex_);
      handovers_.push_back(std::move(handover));
    };
    services_->now_ms = wake_runtime::now_ms;
    shell_.manage(services_);
    // Listener threads the fixture can join.
    state_->lock()->threads.spawn = [this](std::string_view name,
                                           std::function<void()> body) -> std::expected<void, std::string> {
      if (refuse_spawn_) return std::unexpected(std::string("Resource temporarily unavailable"));
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(body));
      spawned_.push_back({std::string(name), std::this_thread::get_id(), threads_.back().get_id()});
      return {};
    };
  }

  ~WakeListener() override {
    fixtures::stop_wake_and_join(shell_, *state_, mutex_, threads_);
    handovers_.clear();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  WakeHost wake() { return state_->lock()->wake; }
  wake_control::State host_state() { return wake().inspect().value_or(wake_control::State{}); }
  nlohmann::json at(std::string_view pointer) {
    const nlohmann::json doc = frontend_snapshot(*state_->lock());
    const auto* value = resolve_pointer(doc, pointer);
    return value != nullptr ? *value : nlohmann::json("<absent>");
  }
  void put(std::string_view pointer, nlohmann::json value) {
    auto inner = state_->lock();
    set_value(inner->snapshot, pointer, std::move(value));
  }
  // The listener's states as the emitted snapshots showed them, repeats folded.
  std::vector<std::string> shown_states() {
    std::vector<std::string> states;
    for (const auto& event : shell_.events()) {
      if (event.event != kSnapshotEvent) continue;
      const auto doc = nlohmann::json::parse(event.payload);
      const std::string state = doc["wakeListener"]["state"];
      if (states.empty() || states.back() != state) states.push_back(state);
    }
    return states;
  }
  std::size_t spawn_count() {
    std::lock_guard lock(mutex_);
    return spawned_.size();
  }
  std::size_t handover_count() {
    std::lock_guard lock(mutex_);
    return handovers_.size();
  }
  std::vector<Clock::time_point> loads() {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  // A microphone that keeps delivering numbered audio in real time for `seconds`.
  void play_live(std::size_t seconds) {
    host_->set_playback({.samples = numbered(16000 * seconds), .block_frames = kFrame, .block_interval = 20ms});
  }

  fs::path dir_;
  shell::HeadlessShell shell_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<platform::FakeAudioInput> host_ = std::make_shared<platform::FakeAudioInput>();
  std::shared_ptr<WakeListenerServices> services_ = std::make_shared<WakeListenerServices>();
  std::shared_ptr<ScriptedWakeDetector::Log> log_ = std::make_shared<ScriptedWakeDetector::Log>();
  ScriptedWakeDetector::Script script_;
  std::optional<ZuvError> load_failure_;
  std::function<void()> before_load_;
  std::function<void(Handover&)> on_handover_;
  bool refuse_spawn_ = false;

  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<Spawned> spawned_;
  std::vector<Handover> handovers_;
  std::vector<Clock::time_point> loads_;
};

TEST_F(WakeListener, ShowsStartingThenListeningWithTheFirstFrame) {
  play_live(30);
  reconcile_wake(shell_);
  ASSERT_EQ(spawn_count(), 1u);
  EXPECT_EQ(spawned_.front().name, "zuv-wake-listener");
  ASSERT_TRUE(eventually([&] { return wake().phase() == WakePhase::Listening; }));

  EXPECT_EQ(shown_states(), (std::vector<std::string>{"starting", "listening"}));
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "listening"}, {"reason", nullptr}}));
  EXPECT_EQ(at("/status"), "waiting_for_wake_phrase");
  // The frame that marked the listener listening was scored: the device's very first one.
  ASSERT_TRUE(eventually([&] { return !log_->scored().empty(); }));
  EXPECT_EQ(index_of(log_->scored().front()), 0u);
  EXPECT_EQ(host_->last_opened()->device_id, "mic");

  // Reconciling again with nothing changed keeps the one listener.
  reconcile_wake(shell_);
  EXPECT_EQ(spawn_count(), 1u);
  EXPECT_EQ(wake().phase(), WakePhase::Listening);
}

TEST_F(WakeListener, NoFrameIsScoredWhenSomethingBlocksBeforeTheListenerIsMarked) {
  // The device takes its time to start; meanwhile the user signs out. The first frame then
  // finds the blocker: the listener stops without scoring anything.
  host_->stall_start(true);
  play_live(30);
  reconcile_wake(shell_);
  ASSERT_TRUE(eventually([&] { return host_->last_opened().has_value(); }));
  put("/account/authenticated", false);
  host_->stall_start(false);

  ASSERT_TRUE(eventually([&] { return !host_state().active.has_value(); }));
  EXPECT_TRUE(log_->scored().empty());
  EXPECT_EQ(handover_count(), 0u);
  EXPECT_FALSE(host_state().ready);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "paused"}, {"reason", "signed_out"}}));
  EXPECT_TRUE(host_->wait_until_released(5s));
  EXPECT_EQ(spawn_count(), 1u);
}

TEST_F(WakeListener, ADetectionHandsOverTheOpenInputAndTheSamplesAfterIt) {
  // Blocks of 500 samples arrive as chunks of 320 and 180, so samples of the next frame are
  // queued when the phrase is detected.
  host_->set_playback({.samples = numbered(16000), .block_frames = 500});
  script_ = [](const AudioChunk& frame) -> Result<std::uint16_t> {
    return index_of(frame.samples.front()) == 5 * kFrame ? 1000 : 0;
  };
  // As the dictation start does: claim the detection and hold the desktop while it records.
  std::optional<WakeTicket> listener_ticket;
  bool claimed = false;
  on_handover_ = [&](Handover& handover) {
    auto inner = state_->lock();
    listener_ticket = WakeTicket{inner->wake.inspect()->active->device_id, inner->wake.inspect()->active->cancel,
                                 inner->wake.inspect()->active->generation};
    claimed = inner->wake.claim_detection(handover.ticket);
    ASSERT_TRUE(inner->native.desktop.activate());
  };
  reconcile_wake(shell_);
  ASSERT_TRUE(eventually([&] { return handover_count() == 1; }));
  ASSERT_TRUE(eventually([&] { return !host_state().active.has_value(); }));

  std::lock_guard lock(mutex_);
  Handover& handover = handovers_.front();
  // The hand-over carries the listener's own ticket, which the start can claim once.
  ASSERT_TRUE(listener_ticket);
  EXPECT_EQ(handover.ticket.cancel, listener_ticket->cancel);
  EXPECT_EQ(handover.ticket.generation, listener_ticket->generation);
  EXPECT_EQ(handover.ticket.device_id, std::nullopt);
  EXPECT_TRUE(claimed);
  // The rest after the dictation was already running when the start was called.
  ASSERT_TRUE(handover.host_at_handover);
  EXPECT_TRUE(handover.host_at_handover->resume_not_before.has_value());

  // The queued samples after the detecting frame, then the same open stream goes on.
  ASSERT_TRUE(handover.capture);
  WakeCapture& capture = *handover.capture;
  const std::size_t after = 6 * kFrame;
  ASSERT_FALSE(capture.pre_roll.empty());
  for (std::size_t k = 0; k < capture.pre_roll.size(); ++k) EXPECT_EQ(capture.pre_roll[k], value_of(after + k)) << k;
  std::optional<AudioChunk> next;
  for (int reads = 0; reads < 20 && !next; ++reads) {
    auto chunk = capture.input.next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    if (*chunk && !(*chunk)->samples.empty()) next = std::move(**chunk);
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->samples.front(), value_of(after + capture.pre_roll.size()));
  EXPECT_TRUE(host_->stream_open());

  // The dictation that now runs keeps a new listener from starting.
  EXPECT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "paused"}, {"reason", "dictation_active"}}));
}

TEST_F(WakeListener, ADeviceChangeCancelsTheListenerWithoutATicketAndTheNextOneOpensTheNewDevice) {
  play_live(30);
  reconcile_wake(shell_);
  ASSERT_TRUE(eventually([&] { return wake().phase() == WakePhase::Listening; }));
  const auto first = host_state().active;
  ASSERT_TRUE(first);

  put("/settings/inputDeviceId", "usb-mic");
  reconcile_wake(shell_);
  EXPECT_TRUE(first->cancel->load());

  ASSERT_TRUE(eventually([&] { return host_->last_opened() && host_->last_opened()->device_id == "usb-mic"; }));
  ASSERT_TRUE(eventually([&] { return wake().phase() == WakePhase::Listening; }));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(spawned_.size(), 2u);
  // The new listener was started by the old one's last reconciliation, not by the one that
  // saw the change.
  EXPECT_EQ(spawned_[1].caller, spawned_[0].thread);
  EXPECT_EQ(host_state().active->device_id, "usb-mic");
  EXPECT_TRUE(handovers_.empty());
}

TEST_F(WakeListener, MicrophoneFailuresAreRetriedTwiceThenThePhrasePausesWithTheMicrophoneMessage) {
  host_->refuse_open("device busy");
  reconcile_wake(shell_);
  const std::string expected =
      "Wake phrase paused: Zuv cannot access the selected microphone. Use your shortcut, or toggle wake phrase to "
      "retry.";
  ASSERT_TRUE(eventually([&] { return at("/wakeError") == expected; }, 20s));
  ASSERT_TRUE(eventually([&] { return !host_state().active.has_value(); }));

  const auto attempts = loads();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(attempts[1] - attempts[0], 500ms);
  EXPECT_GE(attempts[2] - attempts[1], 2000ms);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "error"}, {"reason", "listener_failed"}}));
  EXPECT_EQ(at("/statusDetail"), expected);
  // While a retry waited the interface kept showing "starting"; nothing ever listened.
  EXPECT_EQ(shown_states(), (std::vector<std::string>{"starting", "error"}));
  EXPECT_EQ(spawn_count(), 1u);

  // The message keeps the listener off until readiness returns.
  reconcile_wake(shell_);
  EXPECT_EQ(spawn_count(), 1u);
  put("/account/authenticated", false);
  reconcile_wake(shell_);
  host_->refuse_open(std::nullopt);
  play_live(30);
  put("/account/authenticated", true);
  reconcile_wake(shell_);
  EXPECT_EQ(at("/wakeError"), nullptr);
  EXPECT_EQ(spawn_count(), 2u);
  EXPECT_TRUE(eventually([&] { return wake().phase() == WakePhase::Listening; }));
}

TEST_F(WakeListener, OtherFailuresPauseAtOnceWithTheirSentence) {
  struct Case {
    const char* name;
    bool real_loader;
    std::optional<ZuvError> load_failure;
    ScriptedWakeDetector::Script script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The real spotter's loader on a directory without a model.
      {"no model files", true, std::nullopt, nullptr,
       "Wake phrase paused: Zuv could not complete this dictation. Use your shortcut, or toggle wake phrase to "
       "retry."},
      {"a model named in the loader's error", false, ZuvError::invalid_input("wake model is corrupt"), nullptr,
       "Wake phrase paused: The selected speech model is unavailable. Use your shortcut, or toggle wake phrase to "
       "retry."},
      {"the detector fails on a frame", false, std::nullopt,
       [](const AudioChunk&) -> Result<std::uint16_t> { return fail(ZuvError::asr("decoder fault")); },
       "Wake phrase paused: Zuv could not recognise that speech. Try again. Use your shortcut, or toggle wake phrase "
       "to retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("/wakeError", nullptr);
    play_live(30);
    const std::size_t loads_before = loads().size();
    services_->load_detector = c.real_loader ? WakeDetectorLoader(wake_runtime::load_detector)
                                             : WakeDetectorLoader([this, &c](const fs::path& dir) {
                                                 {
                                                   std::lock_guard lock(mutex_);
                                                   loads_.push_back(Clock::now());
                                                 }
                                                 if (c.load_failure) return Result<std::unique_ptr<KeywordDetector>>(
                                                     fail(*c.load_failure));
                                                 return ScriptedWakeDetector::loader<fs::path>(c.script, log_)(dir);
                                               });
    reconcile_wake(shell_);
    ASSERT_TRUE(eventually([&] { return at("/wakeError") == c.expected; }));
    ASSERT_TRUE(eventually([&] { return !host_state().active.has_value(); }));
    if (!c.real_loader) {
      EXPECT_EQ(loads().size(), loads_before + 1);  // no retry
    }
    EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "error"}, {"reason", "listener_failed"}}));
  }
}

TEST_F(WakeListener, AFailureOfAListenerThatWasStoppedMeanwhileShowsNothing) {
  // The loader is still busy when the user switches the wake phrase off; its failure then
  // belongs to a stale listener.
  std::mutex gate;
  std::condition_variable opened;
  bool release = false;
  bool loading = false;
  before_load_ = [&] {
    std::unique_lock lock(gate);
    loading = true;
    opened.notify_all();
    opened.wait(lock, [&] { return release; });
  };
  load_failure_ = ZuvError::state("wake detector could not load");
  reconcile_wake(shell_);
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(opened.wait_for(lock, 10s, [&] { return loading; }));
  }
  put("/settings/wakePhraseEnabled", false);
  reconcile_wake(shell_);
  {
    std::lock_guard lock(gate);
    release = true;
  }
  opened.notify_all();
  ASSERT_TRUE(eventually([&] { return !host_state().active.has_value(); }));
  EXPECT_EQ(at("/wakeError"), nullptr);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "off"}, {"reason", nullptr}}));
}

TEST_F(WakeListener, AThreadThatCannotStartShowsItsMessage) {
  refuse_spawn_ = true;
  reconcile_wake(shell_);
  EXPECT_EQ(at("/wakeError"), "Zuv could not start wake phrase detection. Use your keyboard shortcut.");
  EXPECT_FALSE(host_state().active.has_value());
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "error"}, {"reason", "listener_failed"}}));
  EXPECT_EQ(shown_states(), (std::vector<std::string>{"starting", "error"}));
  // Until the user toggles the phrase or readiness returns, reconciling starts nothing.
  refuse_spawn_ = false;
  reconcile_wake(shell_);
  EXPECT_EQ(spawn_count(), 0u);
}

TEST_F(WakeListener, WithoutAWakeModelOrWithThePhraseOffNoListenerStarts) {
  {
    auto inner = state_->lock();
    inner->wake_model_dir.reset();
  }
  reconcile_wake(shell_);
  EXPECT_EQ(spawn_count(), 0u);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "paused"}, {"reason", "runtime_unavailable"}}));

  {
    auto inner = state_->lock();
    inner->wake_model_dir = dir_ / "wake-model";
    set_value(inner->snapshot, "/settings/wakePhraseEnabled", "true");  // only the JSON true counts
  }
  reconcile_wake(shell_);
  EXPECT_EQ(spawn_count(), 0u);
  EXPECT_EQ(at("/wakeListener"), nlohmann::json({{"state", "off"}, {"reason", nullptr}}));
}

// ---- the blocker and the status, without threads ----------------------------------------------

struct StatusCase {
  const char* name;
  std::function<void(AppStateInner&)> arrange;
  std::optional<WakeListenerBlocker> blocker;
  std::string state;
  std::optional<std::string> reason;
};

// A ready application: signed in, both models, every permission, the phrase on, idle.
void make_ready(AppStateInner& inner) {
  inner.snapshot = initial_snapshot(false, false);
  set_value(inner.snapshot, "/account/authenticated", true);
  set_value(inner.snapshot, "/capabilities/wakePhraseAvailable", true);
  set_value(inner.snapshot, "/capabilities/localDictationAvailable", true);
  set_value(inner.snapshot, "/settings/wakePhraseEnabled", true);
  inner.secure = SecureState::create();
  inner.secure.session = fixtures::session();
  inner.native.desktop.started = true;
  inner.native.desktop.model_ready = true;
  inner.native.desktop.settings.language_id = "en";
  inner.native.desktop.microphone = PermissionStatus::Allowed;
  inner.native.desktop.accessibility = PermissionStatus::Allowed;
  inner.native.desktop.accessibility_required = true;
}

// A recovery text that History keeps in the snapshot and in the protected state alike.
void keep_recovery_in_history(AppStateInner& inner) {
  inner.native.desktop.recoverable_failure = true;
  const nlohmann::json entry = {{"id", "t-1"}, {"text", "call Ada"}, {"deliveryStatus", "not_confirmed"}};
  set_value(inner.snapshot, "/recoveryText", "call Ada");
  set_value(inner.snapshot, "/recoveryTranscriptId", "t-1");
  set_value(inner.snapshot, "/transcripts", nlohmann::json::array({entry}));
  inner.secure.transcripts = nlohmann::json::array({entry});
}

TEST(WakeListenerBlockerTest, TheFirstRuleThatAppliesDecidesTheBlockerAndTheStatus) {
  using B = WakeListenerBlocker;
  const auto signed_out = [](AppStateInner& s) { set_value(s.snapshot, "/account/authenticated", false); };
  const auto no_wake_model = [](AppStateInner& s) { set_value(s.snapshot, "/capabilities/wakePhraseAvailable", false); };
  const auto not_started = [](AppStateInner& s) { s.native.desktop.started = false; };
  const auto language = [](AppStateInner& s) { s.native.desktop.settings.language_id = "fr"; };
  const auto microphone = [](AppStateInner& s) { s.native.desktop.microphone = PermissionStatus::Denied; };
  const auto accessibility = [](AppStateInner& s) { s.native.desktop.accessibility = PermissionStatus::Denied; };
  const auto no_speech_model = [](AppStateInner& s) { s.native.desktop.model_ready = false; };
  const auto recovery = [](AppStateInner& s) { s.native.desktop.recoverable_failure = true; };
  const auto recording = [](AppStateInner& s) { s.native.desktop.activity = DictationActivity::Recording; };
  const auto no_local = [](AppStateInner& s) { set_value(s.snapshot, "/capabilities/localDictationAvailable", false); };
  const auto both = [](auto a, auto b) { return [a, b](AppStateInner& s) { a(s); b(s); }; };
  const auto nothing = [](AppStateInner&) {};

  const std::vector<StatusCase> cases = {
      {"ready and idle", nothing, std::nullopt, "paused", "runtime_unavailable"},
      {"switched off, whatever blocks", both(signed_out, [](AppStateInner& s) {
         set_value(s.snapshot, "/settings/wakePhraseEnabled", false);
       }), B::SignedOut, "off", std::nullopt},
      {"signed out", signed_out, B::SignedOut, "paused", "signed_out"},
      {"authenticated without a session", [](AppStateInner& s) { s.secure.session.reset(); }, B::SignedOut, "paused",
       "signed_out"},
      {"signed out before no wake model", both(signed_out, no_wake_model), B::SignedOut, "paused", "signed_out"},
      {"no wake model before starting", both(no_wake_model, not_started), B::RuntimeUnavailable, "paused",
       "runtime_unavailable"},
      {"starting", not_started, B::Starting, "paused", "starting"},
      {"language before microphone", both(language, microphone), B::UnsupportedLanguage, "paused",
       "unsupported_language"},
      {"microphone before accessibility", both(microphone, accessibility), B::MicrophonePermission, "paused",
       "microphone_permission"},
      {"accessibility before speech model", both(accessibility, no_speech_model), B::AccessibilityPermission,
       "paused", "accessibility_permission"},
      {"no speech model", no_speech_model, B::ModelUnavailable, "paused", "model_unavailable"},
      {"recovery only kept here", recovery, B::RecoveryPending, "paused", "recovery_pending"},
      {"recovery kept in History", keep_recovery_in_history, std::nullopt, "paused", "runtime_unavailable"},
      {"recovery in History but the stored copy differs", [](AppStateInner& s) {
         keep_recovery_in_history(s);
         (*s.secure.transcripts)[0]["text"] = "call Bob";
       }, B::RecoveryPending, "paused", "recovery_pending"},
      {"recovery kept in History, no local dictation", both(keep_recovery_in_history, no_local), B::ModelUnavailable,
       "paused", "model_unavailable"},
      {"a dictation listening", recording, B::DictationActive, "paused", "dictation_active"},
      {"a dictation processing", [](AppStateInner& s) { s.native.desktop.activity = DictationActivity::Processing; },
       B::DictationActive, "paused", "dictation_active"},
      {"a dictation before a withdrawn permission", both(recording, microphone), B::DictationActive, "paused",
       "dictation_active"},
      {"ready without local dictation", no_local, B::ModelUnavailable, "paused", "model_unavailable"},
      {"a blocker before a failure message", both(signed_out, [](AppStateInner& s) {
         set_value(s.snapshot, "/wakeError", "Wake phrase paused: …");
       }), B::SignedOut, "paused", "signed_out"},
      {"a failure message", [](AppStateInner& s) { set_value(s.snapshot, "/wakeError", "Wake phrase paused: …"); },
       std::nullopt, "error", "listener_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppStateInner inner;
    make_ready(inner);
    c.arrange(inner);
    EXPECT_EQ(wake_listener_blocker(inner), c.blocker);
    EXPECT_EQ(wake_listener_status(inner), (WakeListenerStatus{c.state, c.reason}));
  }
}

TEST(WakeListenerBlockerTest, TheStatusFollowsTheListenersPhase) {
  AppStateInner inner;
  make_ready(inner);
  EXPECT_EQ(wake_listener_status(inner), (WakeListenerStatus{"paused", "runtime_unavailable"}));
  auto ticket = inner.wake.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(wake_listener_status(inner), (WakeListenerStatus{"starting", std::nullopt}));
  ASSERT_TRUE(inner.wake.mark_listening(*ticket));
  EXPECT_EQ(wake_listener_status(inner), (WakeListenerStatus{"listening", std::nullopt}));
  inner.wake.stop();
  EXPECT_EQ(wake_listener_status(inner), (WakeListenerStatus{"paused", "runtime_unavailable"}));
}

TEST(WakeListenerBlockerTest, ReasonsAreTheInterfacesWords) {
  const std::vector<std::pair<WakeListenerBlocker, std::string_view>> reasons = {
      {WakeListenerBlocker::SignedOut, "signed_out"},
      {WakeListenerBlocker::ModelUnavailable, "model_unavailable"},
      {WakeListenerBlocker::MicrophonePermission, "microphone_permission"},
      {WakeListenerBlocker::AccessibilityPermission, "accessibility_permission"},
      {WakeListenerBlocker::RecoveryPending, "recovery_pending"},
      {WakeListenerBlocker::DictationActive, "dictation_active"},
      {WakeListenerBlocker::UnsupportedLanguage, "unsupported_language"},
      {WakeListenerBlocker::RuntimeUnavailable, "runtime_unavailable"},
      {WakeListenerBlocker::Starting, "starting"},
  };
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(reasons[i].first), i);
    EXPECT_EQ(wake_listener_blocker_reason(reasons[i].first), reasons[i].second);
  }
}

TEST(WakePausedMessageTest, TheDictationSentenceWithoutItsFullStop) {
  EXPECT_EQ(wake_paused_message(ZuvError::platform("could not open microphone stream: busy")),
            "Wake phrase paused: Zuv cannot access the selected microphone. Use your shortcut, or toggle wake phrase to "
            "retry.");
  EXPECT_EQ(wake_paused_message(ZuvError::state("wake joiner is missing at /x")),
            "Wake phrase paused: Zuv could not complete this dictation. Use your shortcut, or toggle wake phrase to "
            "retry.");
}

}  // namespace
}  // namespace zuv::app
