// The wake listener on the real audio stack: a private PulseAudio server with a null sink,
// espeak-ng speech played into it, recorded from its monitor through PortAudio. A scripted
// detector stands in for the spotter (no model ships with this project) and detects at the
// first frame with speech in it. The detection goes through the program's own dictation start
// with the wake hand-off; the started dictation's job comes back to the test, which records on
// with it from the stream the listener opened, and the device is never opened a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "secure_state_fixtures.hpp"
#include "wake_threads.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/wake_listener.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/pulse_server.hpp"
#include "zuv/testing/scripted_wake_detector.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The system's audio host, counting how often a device stream is opened.
class CountingAudioInput final : public platform::AudioInput {
 public:
  explicit CountingAudioInput(std::shared_ptr<platform::AudioInput> inner) : inner_(std::move(inner)) {}

  platform::PlatformResult<std::vector<std::shared_ptr<const platform::AudioInputDevice>>> devices() override {
    return inner_->devices();
  }
  std::shared_ptr<const platform::AudioInputDevice> default_input_device() override {
    return inner_->default_input_device();
  }
  platform::PlatformResult<std::unique_ptr<platform::AudioInputStream>> open_input_stream(
      const platform::AudioInputDevice& device, const platform::StreamConfig& config, platform::SampleFormat format,
      platform::InputDataCallback on_data, platform::InputErrorCallback on_error) override {
    ++opens;
    return inner_->open_input_stream(device, config, format, std::move(on_data), std::move(on_error));
  }

  std::atomic<int> opens{0};

 private:
  std::shared_ptr<platform::AudioInput> inner_;
};

double rms(std::span<const float> samples) {
  double energy = 0.0;
  for (float x : samples) energy += static_cast<double>(x) * x;
  return samples.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(samples.size()));
}

TEST(WakeListenerOnPortAudio, ADetectionHandsTheOpenStreamToTheDictationWhichRecordsOn) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"}) {
    if (!testing::on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testing::PulseServer pulse;
  ASSERT_EQ(pulse.start(), "");
  pulse.join();

  testing::AudioFixtures fixtures;
  const auto wav = fixtures.speech_wav("Hey Zuv. Move the meeting with the design team to Thursday afternoon, please.");
  const auto played = testing::read_wav(wav);
  ASSERT_TRUE(played);
  const auto audible = [](float x) { return std::fabs(x) > 0.01f; };
  const auto first = std::find_if(played->samples.begin(), played->samples.end(), audible);
  const auto last = std::find_if(played->samples.rbegin(), played->samples.rend(), audible);
  const double played_s = static_cast<double>(played->samples.rend() - last - (first - played->samples.begin())) /
                          played->sample_rate;

  const fs::path dir = fs::temp_directory_path() / ("zuv-wake-portaudio-" + new_session_generation());
  fs::create_directories(dir);
  std::ofstream(dir / "ggml-model.bin") << "model";
  shell::HeadlessShell shell(shell::build_context());
  auto state = std::make_shared<AppState>();
  {
    auto inner = state->lock();
    fixtures::set_up_wake_state(*inner, dir);
    inner->app_data_dir = dir / "data";
    set_value(inner->snapshot, "/onboarding/complete", true);
    refresh_derived_state(*inner);
  }
  // No field has the focus on this empty desktop: the start keeps the capture's failure and the
  // dictation still records.
  platform::set_accessibility_backend(std::make_shared<platform::FakeAccessibility>());
  ASSERT_TRUE(shell.manage(state));

  auto audio = std::make_shared<CountingAudioInput>(platform::make_portaudio_input());
  auto log = std::make_shared<testing::ScriptedWakeDetector::Log>();
  std::mutex mutex;
  std::condition_variable handed;
  std::shared_ptr<DictationJob> job;
  std::vector<std::thread> threads;
  auto services = std::make_shared<WakeListenerServices>(WakeListenerServices::production(audio));
  // The phrase is "heard" at the first frame with speech in it.
  services->load_detector = testing::ScriptedWakeDetector::loader<fs::path>(
      [](const AudioChunk& frame) -> Result<std::uint16_t> { return rms(frame.samples) > 0.02 ? 1000 : 0; }, log);
  ASSERT_TRUE(shell.manage(services));
  {
    auto inner = state->lock();
    inner->threads.spawn = [&](std::string_view, std::function<void()> body) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(body));
      return {};
    };
    // The dictation's thread hands its job to the test, which records with it.
    inner->threads.dictation_body = [&](DictationJob& started) {
      std::lock_guard lock(mutex);
      job = std::make_shared<DictationJob>(std::move(started));
      handed.notify_all();
    };
  }
  std::thread player;
  std::atomic<bool> player_done{false};
  // Whatever happens below: the phrase switched off, every thread joined, the files removed.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    if (player.joinable()) player.join();
    fixtures::stop_wake_and_join(shell, *state, mutex, threads);
    std::lock_guard lock(mutex);
    job.reset();
    platform::set_accessibility_backend(nullptr);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }};

  reconcile_wake(shell);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (state->lock()->wake.phase() != WakePhase::Listening && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(state->lock()->wake.phase(), WakePhase::Listening) << "the listener never heard the monitor";

  player = std::thread([&] {
    std::this_thread::sleep_for(500ms);
    testing::reap(testing::spawn({"paplay", "--device=zuv_sink", wav.string()}, pulse.env(), pulse.dir() / "paplay.log"),
                  20000ms, false);
    std::this_thread::sleep_for(400ms);
    player_done = true;
  });

  std::shared_ptr<DictationJob> started;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(handed.wait_for(lock, 20s, [&] { return job != nullptr; })) << "no dictation started";
    started = job;
  }
  ASSERT_TRUE(started->request.wake_capture.has_value()) << "the dictation did not get the listener's microphone";
  EXPECT_EQ(state->lock()->snapshot["dictationError"], nullptr);
  // The dictation records on from the handed-over stream, as a shortcut dictation would: until
  // the player is done and the recording has gone quiet.
  CaptureSettings settings;
  settings.max_duration = WideDuration::from_millis(60000);
  settings.start_timeout = WideDuration::from_millis(30000);
  settings.min_speech = WideDuration::from_millis(80);
  settings.end_silence = WideDuration::from_millis(800);
  settings.pre_roll = WideDuration::from_millis(300);
  settings.rms_threshold = 0.015F;
  settings.quiet_onset = true;
  std::size_t quiet_run = 0;
  std::size_t forwarded = 0;
  CaptureSinks sinks;
  sinks.recognition = [&](AudioChunk chunk) -> Result<void> {
    forwarded += chunk.samples.size();
    quiet_run = rms(chunk.samples) < 0.005 ? quiet_run + chunk.samples.size() : 0;
    if (player_done && quiet_run >= 6400) started->control->stop();
    return {};
  };
  const int opens_before_dictation = audio->opens.load();
  auto captured = capture_input_with_diagnostics(audio, std::nullopt, settings, *started->control,
                                                 std::move(started->request.wake_capture), sinks);
  player.join();
  ASSERT_TRUE(captured) << captured.error();

  const double captured_s = static_cast<double>(captured->samples.size()) / 16000.0;
  std::printf("played %.2f s of speech; the dictation captured %.2f s from the listener's stream\n", played_s,
              captured_s);
  EXPECT_EQ(opens_before_dictation, 1);
  EXPECT_EQ(audio->opens.load(), 1);  // the dictation never opened the device itself
  // The words after the phrase were recorded: the detection came at the start of the speech,
  // so nearly all of it (less the detecting frame, plus the closing quiet) is in the capture.
  EXPECT_GE(captured_s, played_s - 0.5);
  EXPECT_GT(rms(captured->samples), 0.01);
  EXPECT_FALSE(log->scored().empty());

  // The dictation that runs keeps a new listener off.
  EXPECT_EQ(frontend_snapshot(*state->lock())["wakeListener"]["reason"], "dictation_active");
}

}  // namespace
}  // namespace zuv::app
