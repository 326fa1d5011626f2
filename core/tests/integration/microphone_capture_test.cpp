// Real capture: a private PulseAudio server with a null sink, espeak-ng speech played into the
// sink, recorded from the sink's monitor (the server's default source) through PortAudio's ALSA
// "default" device, LiveInput and the SpeechCollector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "zuv/speech/capture.hpp"
#include "zuv/speech/streaming_audio.hpp"
#include "zuv/speech/vad.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/pulse_server.hpp"

extern char** environ;

namespace zuv {
namespace {

using namespace std::chrono_literals;

using testing::on_path;
using testing::PulseServer;
using testing::reap;
using testing::spawn;

TEST(MicrophoneCapture, SpeechPlayedIntoANullSinkIsCollectedAsOneSegment) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  PulseServer pulse;
  const std::string failure = pulse.start();
  ASSERT_EQ(failure, "");
  // This process's PortAudio (through ALSA's pulse plugin) talks to our server only.
  for (const auto& e : pulse.env()) {
    const auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }

  testing::AudioFixtures fixtures;
  const auto wav = fixtures.speech_wav("Please send the quarterly report to the finance team by Friday morning.");
  const auto played = testing::read_wav(wav);
  ASSERT_TRUE(played);
  // The spoken part of the file: from its first to its last audible sample.
  const auto audible = [](float x) { return std::fabs(x) > 0.01f; };
  const auto first = std::find_if(played->samples.begin(), played->samples.end(), audible);
  const auto last = std::find_if(played->samples.rbegin(), played->samples.rend(), audible);
  const double played_s = static_cast<double>(played->samples.rend() - last - (first - played->samples.begin())) /
                          played->sample_rate;

  auto host = platform::make_portaudio_input();
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input) << input.error();
  std::printf("capturing from \"%s\" at %u Hz, %u channels\n", input->device_name().c_str(),
              input->device_format().sample_rate, unsigned{input->device_format().channels});

  SpeechCollectorSettings settings;
  settings.min_speech = 3200;     // 0.2 s
  settings.end_silence = 12800;   // 0.8 s
  settings.pre_roll = 4800;       // 0.3 s
  auto vad = CaptureVad::voice_activity(0.7f);
  ASSERT_TRUE(vad);
  auto collector = SpeechCollector::create(settings, std::move(*vad), std::nullopt);
  ASSERT_TRUE(collector);

  // Half a second of the monitor's silence first, so the speech starts inside the capture.
  const pid_t player = [&] {
    std::this_thread::sleep_for(500ms);
    return spawn({"paplay", "--device=zuv_sink", wav.string()}, pulse.env(), pulse.dir() / "paplay.log");
  }();
  ASSERT_GT(player, 0);

  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto chunk = input->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    if (!*chunk) continue;
    auto observed = collector->observe((*chunk)->samples);
    ASSERT_TRUE(observed) << observed.error();
    ended = *observed;
  }
  reap(player, 5000ms, false);
  ASSERT_TRUE(input->finish_producer());
  ASSERT_TRUE(ended) << "no end of speech within 20 s";

  auto segment = std::move(*collector).finish();
  ASSERT_TRUE(segment) << segment.error();
  // The segment holds the pre-roll, the speech and the closing silence.
  const double speech_s =
      static_cast<double>(segment->size() - settings.pre_roll - settings.end_silence) / 16000.0;
  double energy = 0.0;
  for (float x : *segment) energy += static_cast<double>(x) * x;
  const double rms = std::sqrt(energy / static_cast<double>(segment->size()));
  std::printf("played %.2f s of speech; collected %.2f s of speech (segment %.2f s, rms %.3f)\n", played_s, speech_s,
              static_cast<double>(segment->size()) / 16000.0, rms);
  EXPECT_NEAR(speech_s, played_s, 0.4);
  EXPECT_GT(rms, 0.01);  // real audio, not the monitor's silence
}

TEST(MicrophoneCapture, UnloadingTheSoundDeviceMidCaptureFailsWithAMicrophoneError) {
  for (const char* tool : {"pulseaudio", "pactl"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  PulseServer pulse;
  const std::string failure = pulse.start();
  ASSERT_EQ(failure, "");
  for (const auto& e : pulse.env()) {
    const auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }

  auto input = std::make_unique<Result<LiveInput>>(
      LiveInput::open(platform::make_portaudio_input(), std::nullopt));
  ASSERT_TRUE(*input) << input->error();
  LiveInput& live = **input;
  // The monitor's silence flows: the capture runs.
  std::size_t received = 0;
  const auto warm_up = std::chrono::steady_clock::now() + 10s;
  while (received < 8000 && std::chrono::steady_clock::now() < warm_up) {
    auto chunk = live.next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    if (*chunk) received += (*chunk)->samples.size();
  }
  ASSERT_GE(received, 8000u);

  // The sink and with it the source being recorded go away, as an unplugged device does.
  ASSERT_TRUE(pulse.run("pactl unload-module module-null-sink"));
  const auto lost_at = std::chrono::steady_clock::now();
  Result<std::optional<AudioChunk>> chunk;
  while ((chunk = live.next_chunk()) && std::chrono::steady_clock::now() - lost_at < 15s) {
  }
  const auto noticed = std::chrono::steady_clock::now() - lost_at;
  ASSERT_FALSE(chunk) << "the capture went on for 15 s without its device";
  std::printf("device loss reported after %.2f s: %s\n",
              std::chrono::duration<double>(noticed).count(), chunk.error().display().c_str());
  EXPECT_EQ(chunk.error().kind, ZuvError::Kind::Platform);
  const std::string& message = chunk.error().message;
  EXPECT_TRUE(message.starts_with("microphone stream failed: ") ||
              message == "microphone stopped returning audio" ||
              message == "microphone stream disconnected unexpectedly")
      << message;
  EXPECT_LE(noticed, 2500ms);  // at the latest when no audio came for 2 s
  // Every later read fails the same way.
  EXPECT_EQ(live.next_chunk().error().kind, ZuvError::Kind::Platform);

  // Stopping and releasing the dead stream must not hang either.
  std::atomic<bool> released{false};
  std::thread release([&] {
    (void)live.finish_producer();
    input.reset();
    released = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!released && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (!released) {
    release.detach();
    FAIL() << "releasing the lost device did not return within 10 s";
  }
  release.join();
}

// A dictation's control as the capture sees it: starts in Starting, stops when asked.
class StopOnlyControl final : public CaptureControl {
 public:
  Entry enter_capture(const std::function<bool()>& open) override {
    std::lock_guard lock(mutex_);
    if (!starting_) return Entry::NotStarting;
    if (!open()) return Entry::OpenFailed;
    starting_ = false;
    return Entry::Capturing;
  }
  bool capture_stop_requested() const override { return stop.load(); }
  bool capture_cancelled() const override { return false; }
  void attach_capture_stop(std::shared_ptr<std::atomic<bool>>) override {}

  std::atomic<bool> stop{false};

 private:
  std::mutex mutex_;
  bool starting_ = true;
};

TEST(MicrophoneCapture, TheCaptureLoopRecordsSpokenWordsAndDrainsOnAnExplicitStop) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng", "sox"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  PulseServer pulse;
  const std::string failure = pulse.start();
  ASSERT_EQ(failure, "");
  for (const auto& e : pulse.env()) {
    const auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }

  testing::AudioFixtures fixtures;
  const auto wav = fixtures.speech_wav("Move the meeting with the design team to Thursday afternoon, please.");
  const auto played = testing::read_wav(wav);
  ASSERT_TRUE(played);
  const auto audible = [](float x) { return std::fabs(x) > 0.01f; };
  const auto first = std::find_if(played->samples.begin(), played->samples.end(), audible);
  const auto last = std::find_if(played->samples.rbegin(), played->samples.rend(), audible);
  const double played_s = static_cast<double>(played->samples.rend() - last - (first - played->samples.begin())) /
                          played->sample_rate;

  // As a shortcut dictation runs: silence never ends it, the user's stop does.
  CaptureSettings settings;
  settings.max_duration = WideDuration::from_millis(60000);
  settings.start_timeout = WideDuration::from_millis(30000);
  settings.min_speech = WideDuration::from_millis(80);
  settings.end_silence = WideDuration::from_millis(800);
  settings.pre_roll = WideDuration::from_millis(300);
  settings.rms_threshold = 0.015F;
  settings.quiet_onset = true;

  StopOnlyControl control;
  std::atomic<bool> player_done{false};
  std::size_t forwarded = 0;
  std::size_t forwarded_at_stop = 0;
  std::vector<CaptureDiagnostics> diagnostics;
  CaptureSinks sinks;
  std::size_t quiet_run = 0;  // trailing samples of the forwarded audio below speech level
  sinks.recognition = [&](AudioChunk chunk) -> Result<void> {
    forwarded += chunk.samples.size();
    double energy = 0.0;
    for (float x : chunk.samples) energy += static_cast<double>(x) * x;
    const bool quiet = std::sqrt(energy / static_cast<double>(std::max<std::size_t>(chunk.samples.size(), 1))) < 0.005;
    quiet_run = quiet ? quiet_run + chunk.samples.size() : 0;
    // The stop comes once the player is done and the recording itself has gone quiet, so that a
    // player or sound server slowed down by a busy machine cannot cut the words short.
    if (player_done && quiet_run >= 6400 && !control.stop) {
      // The user stops while the hand-over is slow: the audio that arrives meanwhile waits in
      // the microphone's queue and must still reach recognition.
      control.stop = true;
      forwarded_at_stop = forwarded;
      std::this_thread::sleep_for(400ms);
    }
    return {};
  };
  sinks.diagnostics = [&](const CaptureDiagnostics& d) { diagnostics.push_back(d); };

  std::thread player([&] {
    std::this_thread::sleep_for(700ms);
    const pid_t pid = spawn({"paplay", "--device=zuv_sink", wav.string()}, pulse.env(), pulse.dir() / "paplay.log");
    reap(pid, 20000ms, false);
    std::this_thread::sleep_for(400ms);
    player_done = true;
  });
  auto captured =
      capture_input_with_diagnostics(platform::make_portaudio_input(), std::nullopt, settings, control, std::nullopt, sinks);
  player.join();
  ASSERT_TRUE(captured) << captured.error();

  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].completion, CaptureEnd::ExplicitStop);
  const double segment_s = static_cast<double>(captured->samples.size()) / 16000.0;
  const double drained_s = static_cast<double>(forwarded - forwarded_at_stop) / 16000.0;
  std::printf("played %.2f s of speech; segment %.2f s (pre-roll 0.30 s); %.2f s drained after the stop\n",
              played_s, segment_s, drained_s);
  EXPECT_EQ(forwarded, captured->samples.size());  // all of the segment reached recognition
  // Audio queued during the slow hand-over (0.4 s, less what the sound server still held when
  // the device stopped) was drained, not lost; without the drain nothing would follow the stop.
  EXPECT_GE(drained_s, 0.15);
  // The segment holds the pre-roll, the speech, and the pause until the stop (at least 0.4 s of
  // quiet, then one slow hand-over and the device's latency).
  const double speech_and_tail_s = segment_s - 0.3;
  EXPECT_GE(speech_and_tail_s, played_s - 0.4);
  EXPECT_LE(speech_and_tail_s, played_s + 2.0);
  double energy = 0.0;
  for (float x : captured->samples) energy += static_cast<double>(x) * x;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(captured->samples.size())), 0.01);
}

}  // namespace
}  // namespace zuv
