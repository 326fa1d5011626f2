// LiveInput against the fake audio layer: every sample format through the real thread, queue
// and normaliser, the open failures, the queue bound, stream errors, the silence limit, stop
// and drain.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/speech/streaming_audio.hpp"

// Counts the mutexes the calling thread locks while counting is on, to show that the audio
// callback's path takes none: a real-time audio thread must never wait for a thread that the
// scheduler has put aside while it held a lock. Every call is forwarded to the C library.
namespace {
thread_local bool t_counting_locks = false;
thread_local int t_locks_taken = 0;
std::atomic<int (*)(pthread_mutex_t*)> g_real_mutex_lock{nullptr};
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  auto real = g_real_mutex_lock.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_real_mutex_lock.store(real, std::memory_order_release);
  }
  if (t_counting_locks) ++t_locks_taken;
  return real(mutex);
}

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioInput;
using platform::FakePlayback;
using platform::SampleBuffer;
using platform::SampleFormat;

std::shared_ptr<FakeAudioInput> host_with_mic(std::uint32_t rate, std::uint16_t channels, FakePlayback playback) {
  auto host = std::make_shared<FakeAudioInput>();
  platform::FakeInputDevice mic;
  mic.id = "mic";
  mic.name = "Test Microphone";
  mic.config = platform::InputConfig{rate, channels, platform::sample_buffer_format(playback.samples)};
  host->set_devices({mic});
  host->set_default_device("mic");
  host->set_playback(std::move(playback));
  return host;
}

FakePlayback f32_blocks(std::size_t blocks, std::size_t block_frames, std::uint16_t channels = 1) {
  FakePlayback playback;
  std::vector<float> samples(blocks * block_frames * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
  playback.samples = std::move(samples);
  playback.block_frames = block_frames;
  return playback;
}

// Reads until `count` samples arrived (or a failure, or 5 s).
Result<std::vector<float>> read_samples(LiveInput& input, std::size_t count) {
  std::vector<float> out;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    auto chunk = input.next_chunk();
    if (!chunk) return fail(chunk.error());
    if (*chunk) {
      EXPECT_EQ((*chunk)->format, kCanonicalAudioFormat);
      out.insert(out.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());
    }
  }
  return out;
}

template <class T>
std::vector<T> pattern(std::size_t count, auto make) {
  std::vector<T> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(make(i));
  return v;
}

SampleBuffer buffer_in(SampleFormat format, std::size_t count) {
  // Values sweep most of each type's range so that scale and offset both matter.
  auto signed_sweep = [](double full) {
    return [full](std::size_t i) { return (static_cast<double>(i % 200) - 100.0) / 101.0 * full; };
  };
  auto unsigned_sweep = [](double full) {
    return [full](std::size_t i) { return static_cast<double>(i % 200) / 200.0 * full; };
  };
  switch (format) {
    case SampleFormat::I8: return pattern<std::int8_t>(count, [&](std::size_t i) { return static_cast<std::int8_t>(signed_sweep(127)(i)); });
    case SampleFormat::I16: return pattern<std::int16_t>(count, [&](std::size_t i) { return static_cast<std::int16_t>(signed_sweep(32767)(i)); });
    case SampleFormat::I24: return pattern<platform::Int24>(count, [&](std::size_t i) { return platform::Int24{static_cast<std::int32_t>(signed_sweep(8388607)(i))}; });
    case SampleFormat::I32: return pattern<std::int32_t>(count, [&](std::size_t i) { return static_cast<std::int32_t>(signed_sweep(2147483647.0)(i)); });
    case SampleFormat::I64: return pattern<std::int64_t>(count, [&](std::size_t i) { return static_cast<std::int64_t>(signed_sweep(9.2e18)(i)); });
    case SampleFormat::U8: return pattern<std::uint8_t>(count, [&](std::size_t i) { return static_cast<std::uint8_t>(unsigned_sweep(255)(i)); });
    case SampleFormat::U16: return pattern<std::uint16_t>(count, [&](std::size_t i) { return static_cast<std::uint16_t>(unsigned_sweep(65535)(i)); });
    case SampleFormat::U24: return pattern<platform::UInt24>(count, [&](std::size_t i) { return platform::UInt24{static_cast<std::uint32_t>(unsigned_sweep(16777215)(i))}; });
    case SampleFormat::U32: return pattern<std::uint32_t>(count, [&](std::size_t i) { return static_cast<std::uint32_t>(unsigned_sweep(4294967295.0)(i)); });
    case SampleFormat::U64: return pattern<std::uint64_t>(count, [&](std::size_t i) { return static_cast<std::uint64_t>(unsigned_sweep(1.8e19)(i)); });
    case SampleFormat::F32: return pattern<float>(count, [&](std::size_t i) { return static_cast<float>(signed_sweep(1.0)(i)); });
    case SampleFormat::F64: return pattern<double>(count, [&](std::size_t i) { return signed_sweep(1.0)(i) + 1e-9; });
    default: break;
  }
  return std::vector<float>{};
}

TEST(LiveInput, EveryFormatRateAndLayoutArrivesAsSixteenKilohertzMono) {
  const SampleFormat formats[] = {SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24, SampleFormat::I32,
                                  SampleFormat::I64, SampleFormat::U8,  SampleFormat::U16, SampleFormat::U24,
                                  SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};
  const std::uint32_t rates[] = {8000, 16000, 44100, 48000};
  std::size_t index = 0;
  for (SampleFormat format : formats) {
    for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      const std::uint32_t rate = rates[index++ % 4];
      FakePlayback playback;
      playback.samples = buffer_in(format, std::size_t{rate} / 5 * channels);  // 0.2 s
      playback.block_frames = 137 + 400 * (index % 2);  // below and above the 20 ms piece size
      // What the stream must deliver: the whole buffer converted, then normalised at once.
      auto converted = convert_block(std::visit([](const auto& v) -> platform::InputBlock { return std::span(v); }, playback.samples));
      auto expected = StreamingAudioNormalizer::create(rate, channels)->push(converted)->samples;

      auto host = host_with_mic(rate, channels, std::move(playback));
      auto input = LiveInput::open(host, std::nullopt);
      ASSERT_TRUE(input) << input.error();
      const auto opened = host->last_opened();
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->config.sample_rate, rate);
      EXPECT_EQ(opened->config.channels, channels);
      EXPECT_EQ(opened->format, format);
      EXPECT_EQ(input->device_format(), (AudioFormat{rate, channels}));
      EXPECT_EQ(input->device_name(), "Test Microphone");

      auto samples = read_samples(*input, expected.size());
      ASSERT_TRUE(samples) << samples.error();
      EXPECT_EQ(*samples, expected) << platform::sample_format_name(format) << " " << rate << " Hz " << channels << " ch";
    }
  }
}

TEST(LiveInput, OpenFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioInput&)> arrange;
    std::optional<std::string> id;
    std::string message;
  };
  const Case cases[] = {
      {"no default", [](FakeAudioInput& h) { h.set_default_device(std::nullopt); }, std::nullopt,
       "no default microphone is available"},
      {"unplugged", [](FakeAudioInput&) {}, "usb-mic", "the selected microphone is no longer available"},
      {"refused open", [](FakeAudioInput& h) { h.refuse_open("device busy"); }, std::nullopt,
       "could not open microphone stream: device busy"},
      {"refused start", [](FakeAudioInput& h) { h.refuse_start("permission denied"); }, "mic",
       "could not start microphone: permission denied"},
      {"enumeration", [](FakeAudioInput& h) { h.fail_enumeration("no host"); }, "mic",
       "could not enumerate microphones: no host"},
      // The thread dies without reporting: the opener sees the ready channel closed empty.
      {"worker fault", [](FakeAudioInput& h) { h.throw_on_lookup(true); }, std::nullopt,
       "microphone worker stopped before opening"},
  };
  for (const auto& c : cases) {
    auto host = host_with_mic(16000, 1, f32_blocks(1, 320));
    c.arrange(*host);
    auto input = LiveInput::open(host, c.id);
    ASSERT_FALSE(input) << c.name;
    EXPECT_EQ(input.error(), ZuvError::platform(c.message)) << c.name;
    EXPECT_FALSE(host->stream_open()) << c.name;  // nothing left running
  }

  auto dsd = std::make_shared<FakeAudioInput>();
  platform::FakeInputDevice mic;
  mic.id = "dsd";
  mic.config = platform::InputConfig{2822400, 2, SampleFormat::DsdU8};
  dsd->set_devices({mic});
  EXPECT_EQ(LiveInput::open(dsd, std::string("dsd")).error(), ZuvError::platform("DSD microphone input is not supported"));
}

TEST(LiveInput, ADeviceThatNeverStartsFailsTheOpenInTimeAndIsReleasedOnceItReturns) {
  auto host = host_with_mic(16000, 1, f32_blocks(1, 320));
  host->stall_start(true);
  const auto begun = std::chrono::steady_clock::now();
  auto input = LiveInput::open(host, std::nullopt, 300ms);
  const auto waited = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), ZuvError::platform("microphone did not start in time"));
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  EXPECT_TRUE(host->stream_open());  // still inside the layer's start

  // Once the layer answers, the abandoned thread releases the stream by itself.
  host->stall_start(false);
  EXPECT_TRUE(host->wait_until_released(5s));
  auto again = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(read_samples(*again, 320));
}

TEST(LiveInput, TheAudioCallbackPathTakesNoLock) {
  auto queue = capture_queue::channel();
  DataSink sink{queue.sender, queue.overflow, 320};
  const std::vector<std::int16_t> block(1000, 1200);  // pieces of 320, 320, 320 and 40 samples

  t_locks_taken = 0;
  t_counting_locks = true;
  for (int i = 0; i < 126; ++i) {  // 504 pieces: the queue of 500 overflows on the way
    sink(convert_block(std::span<const std::int16_t>(block)));
  }
  t_counting_locks = false;
  EXPECT_EQ(t_locks_taken, 0);
  EXPECT_TRUE(queue.overflow->load());

  std::size_t pieces = 0;
  while (auto piece = queue.receiver.try_recv()) {
    EXPECT_EQ(piece->front(), 1200.0f / 32768.0f);
    ++pieces;
  }
  EXPECT_EQ(pieces, capture_queue::kCapacity);

  // The control: counting sees an ordinary lock on this thread.
  std::mutex mutex;
  t_counting_locks = true;
  { std::lock_guard lock(mutex); }
  t_counting_locks = false;
  EXPECT_EQ(t_locks_taken, 1);
}

TEST(LiveInput, OverflowAfterFiveHundredPieces) {
  for (std::size_t blocks : {500u, 501u}) {
    // 16 kHz mono: a 320-frame block is exactly one 20 ms piece.
    auto host = host_with_mic(16000, 1, f32_blocks(blocks, 320));
    auto input = LiveInput::open(host, std::nullopt);
    ASSERT_TRUE(input);
    ASSERT_TRUE(host->wait_until_played(5s));
    if (blocks == 500) {
      auto drained = input->stop_and_drain();
      ASSERT_TRUE(drained) << drained.error();
      EXPECT_EQ(drained->size(), 500u);
    } else {
      const ZuvError behind = ZuvError::platform("microphone processing fell behind; retry dictation with the shortcut");
      EXPECT_EQ(input->next_chunk().error(), behind);
      EXPECT_EQ(input->next_chunk().error(), behind);
      EXPECT_EQ(input->finish_producer().error(), behind);
    }
  }
}

TEST(LiveInput, LatestStreamErrorIsReportedOnEveryLaterCall) {
  auto host = host_with_mic(16000, 1, f32_blocks(0, 320));
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input);
  host->emit_error("first glitch");
  host->emit_error("second glitch");
  const ZuvError expected = ZuvError::platform("microphone stream failed: second glitch");
  EXPECT_EQ(input->next_chunk().error(), expected);
  EXPECT_EQ(input->next_chunk().error(), expected);
  EXPECT_EQ(input->finish_producer().error(), expected);
  EXPECT_EQ(input->stop_and_drain().error(), expected);
}

TEST(LiveInput, VanishedDeviceFailsAndIsNotReplacedByTheDefault) {
  auto host = host_with_mic(16000, 1, f32_blocks(0, 320));
  {
    auto input = LiveInput::open(host, std::string("mic"));
    ASSERT_TRUE(input);
    host->vanish();
    EXPECT_EQ(input->next_chunk().error(), ZuvError::platform("microphone stream failed: fake device was disconnected"));
  }
  EXPECT_TRUE(host->wait_until_released(1s));
  host->set_default_device(std::nullopt);
  EXPECT_EQ(LiveInput::open(host, std::string("mic")).error(),
            ZuvError::platform("the selected microphone is no longer available"));
}

TEST(LiveInput, NoDeviceAudioFailsAfterTwoSeconds) {
  auto host = host_with_mic(16000, 1, f32_blocks(0, 320));  // a stalled device
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input);
  const auto opened = std::chrono::steady_clock::now();
  int nones = 0;
  Result<std::optional<AudioChunk>> chunk;
  while ((chunk = input->next_chunk()) && !*chunk) ++nones;
  const auto elapsed = std::chrono::steady_clock::now() - opened;
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error(), ZuvError::platform("microphone stopped returning audio"));
  EXPECT_GE(elapsed, 1950ms);
  EXPECT_LT(elapsed, 2500ms);
  EXPECT_GE(nones, 30);  // one 50 ms wait per call
}

TEST(LiveInput, PendingChunksComeFirstAndStopAndDrainReturnsEverything) {
  auto host = host_with_mic(48000, 2, f32_blocks(10, 960, 2));
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input);
  ASSERT_TRUE(host->wait_until_played(5s));
  const AudioChunk a{{0.1f}, kCanonicalAudioFormat}, b{{0.2f}, kCanonicalAudioFormat}, c{{0.3f}, kCanonicalAudioFormat};
  input->prepend_pending({a, b});
  input->prepend_pending({c});

  auto first = input->next_chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->samples, c.samples);

  auto drained = input->stop_and_drain();
  ASSERT_TRUE(drained) << drained.error();
  EXPECT_FALSE(host->stream_open());
  // a, b, then ten 20 ms device pieces (one per 960-frame block), 320 samples each.
  ASSERT_EQ(drained->size(), 12u);
  EXPECT_EQ((*drained)[0].samples, a.samples);
  EXPECT_EQ((*drained)[1].samples, b.samples);
  for (std::size_t i = 2; i < drained->size(); ++i) EXPECT_EQ((*drained)[i].samples.size(), 320u) << i;
  EXPECT_TRUE(input->finish_normalizer());

  // The microphone thread has ended: a further read finds the queue closed.
  EXPECT_EQ(input->next_chunk().error(), ZuvError::platform("microphone stream disconnected unexpectedly"));
  EXPECT_TRUE(input->finish_producer());  // may be called again
}

TEST(LiveInput, APieceTooShortForAnOutputSampleGivesAnEmptyChunk) {
  auto host = host_with_mic(48000, 1, f32_blocks(1, 1));
  auto input = LiveInput::open(host, std::nullopt);
  ASSERT_TRUE(input);
  Result<std::optional<AudioChunk>> chunk;
  while ((chunk = input->next_chunk()) && !*chunk) {
  }
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_TRUE((*chunk)->samples.empty());
}

TEST(LiveInput, ReleaseAndMoveStopTheRightStream) {
  auto host = host_with_mic(16000, 1, f32_blocks(5, 320));
  {
    auto input = LiveInput::open(host, std::nullopt);
    ASSERT_TRUE(input);
    LiveInput moved = std::move(*input);  // a new owner keeps the same running stream
    EXPECT_TRUE(host->stream_open());
    auto samples = read_samples(moved, 1600);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 1600u);
  }
  EXPECT_FALSE(host->stream_open());  // released: stop flag set and thread joined
}

}  // namespace
}  // namespace zuv
