#include "zuv/speech/streaming_audio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "zuv/platform/fake_audio_input.hpp"

namespace zuv {
namespace {

using platform::Int24;
using platform::SampleFormat;
using platform::UInt24;

// ---- sample conversion --------------------------------------------------------------------

struct ConversionCase {
  const char* name;
  platform::SampleBuffer input;
  std::vector<float> expected;
};

template <class T>
platform::InputBlock block_of(const std::vector<T>& v) {
  return std::span<const T>(v);
}

TEST(SampleConversion, EveryFormatByItsOwnScale) {
  constexpr std::uint64_t two63 = std::uint64_t{1} << 63;
  const ConversionCase cases[] = {
      {"i8", std::vector<std::int8_t>{-128, 0, 64, 127}, {-1.0f, 0.0f, 0.5f, 127.0f / 128.0f}},
      {"i16", std::vector<std::int16_t>{-32768, 0, 16384, 32767}, {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
      {"i24", std::vector<Int24>{{-8388608}, {0}, {4194304}, {8388607}}, {-1.0f, 0.0f, 0.5f, 8388607.0f / 8388608.0f}},
      // 2^31 - 1 over 2^31 rounds to 1 in float.
      {"i32", std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 1 << 30, 2147483647, 1},
       {-1.0f, 0.5f, 1.0f, 0x1p-31f}},
      {"i64", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), std::int64_t{1} << 62, 1},
       {-1.0f, 0.5f, 0x1p-63f}},
      {"u8", std::vector<std::uint8_t>{0, 128, 192, 255}, {-1.0f, 0.0f, 0.5f, 127.0f / 128.0f}},
      {"u16", std::vector<std::uint16_t>{0, 32768, 49152, 65535}, {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
      {"u24", std::vector<UInt24>{{0}, {8388608}, {12582912}}, {-1.0f, 0.0f, 0.5f}},
      {"u32", std::vector<std::uint32_t>{0, 2147483648u, 3221225472u, 2147483649u}, {-1.0f, 0.0f, 0.5f, 0x1p-31f}},
      // The offset is taken exactly: 2^63 + 1 is one step above the middle, not rounded to it.
      {"u64", std::vector<std::uint64_t>{0, two63, two63 + (two63 >> 1), two63 + 1}, {-1.0f, 0.0f, 0.5f, 0x1p-63f}},
      {"f32", std::vector<float>{0.25f, -1.5f, 0.1f}, {0.25f, -1.5f, 0.1f}},
      {"f64", std::vector<double>{0.1, -0.75}, {0.1f, -0.75f}},
  };
  for (const auto& c : cases) {
    const auto block = std::visit([](const auto& v) { return block_of(v); }, c.input);
    EXPECT_EQ(convert_block(block), c.expected) << c.name;
  }
}

// ---- normaliser ---------------------------------------------------------------------------

// The output of a sample-and-hold normaliser over `frames` frames, computed from the closed form:
// output j comes from input frame ceil((j + 1) * rate / 16000) - 1, and n frames give
// floor(n * 16000 / rate) outputs.
std::vector<float> reference_normalised(const std::vector<float>& interleaved, std::uint32_t rate, std::uint16_t channels) {
  const std::uint64_t frames = interleaved.size() / channels;
  const std::uint64_t outputs = frames * 16000 / rate;
  std::vector<float> out;
  for (std::uint64_t j = 0; j < outputs; ++j) {
    const std::uint64_t frame = ((j + 1) * rate + 15999) / 16000 - 1;
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += interleaved[frame * channels + c];
    out.push_back(sum / static_cast<float>(channels));
  }
  return out;
}

std::vector<float> ramp(std::size_t count, float scale = 1e-4f) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<float>(i % 9973) * scale - 0.5f;
  return v;
}

Result<std::vector<float>> push_in_pieces(StreamingAudioNormalizer& n, const std::vector<float>& input,
                                          const std::vector<std::size_t>& cuts) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    auto chunk = n.push(std::span<const float>(input).subspan(at, cut - at));
    if (!chunk) return fail(chunk.error());
    EXPECT_EQ(chunk->format, kCanonicalAudioFormat);
    out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
    at = cut;
  }
  auto last = n.push(std::span<const float>(input).subspan(at));
  if (!last) return fail(last.error());
  out.insert(out.end(), last->samples.begin(), last->samples.end());
  return out;
}

TEST(StreamingAudioNormalizer, OutputDoesNotDependOnHowTheInputIsCut) {
  std::mt19937 random(7);
  for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
    for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      const auto input = ramp(std::size_t{rate} * channels / 2);  // half a second
      const auto expected = reference_normalised(input, rate, channels);
      // Cut anywhere, also inside a frame.
      std::vector<std::size_t> cuts;
      for (std::size_t at = 0;;) {
        at += std::uniform_int_distribution<std::size_t>(0, 1500)(random);
        if (at >= input.size()) break;
        cuts.push_back(at);
      }
      auto n = StreamingAudioNormalizer::create(rate, channels);
      ASSERT_TRUE(n);
      auto out = push_in_pieces(*n, input, cuts);
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, expected) << rate << " Hz, " << channels << " channels";
      EXPECT_TRUE(n->finish());
    }
  }
}

TEST(StreamingAudioNormalizer, RateEdgeCases) {
  // 48 kHz stereo: 960 frames give 320 samples, the channel mean of every third frame.
  std::vector<float> stereo;
  for (int i = 0; i < 960; ++i) {
    stereo.push_back(static_cast<float>(i) * 0.001f);
    stereo.push_back(static_cast<float>(i) * -0.0005f);
  }
  auto n48 = StreamingAudioNormalizer::create(48000, 2);
  auto out48 = n48->push(stereo);
  ASSERT_TRUE(out48);
  ASSERT_EQ(out48->samples.size(), 320u);
  for (std::size_t j = 0; j < 320; ++j) {
    const std::size_t frame = 3 * j + 2;
    EXPECT_EQ(out48->samples[j], (stereo[2 * frame] + stereo[2 * frame + 1]) / 2.0f);
  }

  // 8 kHz: every frame twice.
  auto n8 = StreamingAudioNormalizer::create(8000, 1);
  EXPECT_EQ(n8->push(std::vector<float>{0.1f, 0.2f, 0.3f})->samples,
            (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));

  // A single 48 kHz frame is too short for an output sample: an empty chunk, not an error.
  auto single = StreamingAudioNormalizer::create(48000, 1);
  auto empty = single->push(std::vector<float>{0.5f});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_EQ(empty->format, kCanonicalAudioFormat);
}

TEST(StreamingAudioNormalizer, FortyFourPointOneKilohertzGivesExactlySixteenThousandPerSecond) {
  auto n = StreamingAudioNormalizer::create(44100, 1);
  const std::vector<float> piece(441, 0.25f);  // 10 ms
  std::size_t total = 0, shortest = SIZE_MAX, longest = 0;
  for (int i = 0; i < 100; ++i) {
    auto chunk = n->push(piece);
    ASSERT_TRUE(chunk);
    total += chunk->samples.size();
    shortest = std::min(shortest, chunk->samples.size());
    longest = std::max(longest, chunk->samples.size());
  }
  EXPECT_EQ(total, 16000u);
  EXPECT_LE(longest - shortest, 1u);
}

TEST(StreamingAudioNormalizer, Failures) {
  for (auto [rate, channels] : {std::pair<std::uint32_t, std::uint16_t>{0, 1}, {16000, 0}}) {
    auto n = StreamingAudioNormalizer::create(rate, channels);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), ZuvError::invalid_input(
                             "streaming audio format requires a positive sample rate and channel count"));
  }

  auto n = StreamingAudioNormalizer::create(16000, 2);
  ASSERT_TRUE(n->push(std::vector<float>{0.5f}));  // half a stereo frame
  EXPECT_EQ(n->finish().error(), ZuvError::state("stream ended with an incomplete interleaved audio frame"));
  auto completed = n->push(std::vector<float>{0.25f});
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->samples, std::vector<float>{0.375f});
  EXPECT_TRUE(n->finish());
  EXPECT_TRUE(n->finish());  // finishing again succeeds
  EXPECT_EQ(n->push(std::vector<float>{0.1f, 0.1f}).error(),
            ZuvError::state("cannot push audio after the streaming normalizer was finalized"));
}

// ---- downmix ------------------------------------------------------------------------------

TEST(DownmixToMono, MeansFramesAndRejectsBadShapes) {
  EXPECT_EQ(*downmix_to_mono(std::vector<float>{0.1f, 0.2f}, 1), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(*downmix_to_mono(std::vector<float>{0.5f, -0.25f, 1.0f, 1.0f}, 2), (std::vector<float>{0.125f, 1.0f}));
  EXPECT_EQ(*downmix_to_mono(std::vector<float>{0.3f, 0.3f, 0.3f}, 3), std::vector<float>{(0.3f + 0.3f + 0.3f) / 3.0f});
  EXPECT_TRUE(downmix_to_mono({}, 2)->empty());
  EXPECT_EQ(downmix_to_mono(std::vector<float>{0.1f}, 0).error(),
            ZuvError::invalid_input("audio must contain at least one channel"));
  EXPECT_EQ(downmix_to_mono(std::vector<float>{0.1f, 0.2f, 0.3f}, 2).error(),
            ZuvError::invalid_input("interleaved audio contains an incomplete frame"));
}

// ---- capture queue ------------------------------------------------------------------------

std::vector<capture_queue::Piece> drain(capture_queue::Receiver& receiver) {
  std::vector<capture_queue::Piece> pieces;
  while (auto piece = receiver.try_recv()) pieces.push_back(std::move(*piece));
  return pieces;
}

TEST(CaptureQueue, CutsBlocksIntoPiecesInOrder) {
  auto q = capture_queue::channel();
  capture_queue::send_samples(q.sender, *q.overflow, {1, 2, 3, 4, 5}, 2);
  capture_queue::send_samples(q.sender, *q.overflow, {6, 7}, 0);  // 0 counts as 1
  EXPECT_THAT(drain(q.receiver), ::testing::ElementsAre(std::vector<float>{1, 2}, std::vector<float>{3, 4},
                                                        std::vector<float>{5}, std::vector<float>{6},
                                                        std::vector<float>{7}));
  EXPECT_FALSE(q.overflow->load());
}

TEST(CaptureQueue, OverflowAfterFiveHundredPiecesIsLatched) {
  auto q = capture_queue::channel();
  for (int i = 0; i < 500; ++i) capture_queue::send_samples(q.sender, *q.overflow, {static_cast<float>(i)}, 1);
  EXPECT_FALSE(q.overflow->load());
  // The 501st piece overflows; the rest of its block is dropped.
  capture_queue::send_samples(q.sender, *q.overflow, {500, 501}, 1);
  EXPECT_TRUE(q.overflow->load());
  auto pieces = drain(q.receiver);
  ASSERT_EQ(pieces.size(), 500u);
  EXPECT_EQ(pieces.back(), std::vector<float>{499});
  // Room again, but every later block is dropped.
  capture_queue::send_samples(q.sender, *q.overflow, {1}, 1);
  EXPECT_TRUE(drain(q.receiver).empty());
}

TEST(CaptureQueue, EndsCloseTheChannel) {
  {
    auto q = capture_queue::channel();
    capture_queue::send_samples(q.sender, *q.overflow, {1}, 1);
    { auto gone = std::move(q.sender); }
    EXPECT_EQ(q.receiver.try_recv().value(), std::vector<float>{1});  // queued pieces survive
    EXPECT_EQ(q.receiver.try_recv().error(), RecvError::Closed);
  }
  {
    auto q = capture_queue::channel();
    { auto gone = std::move(q.receiver); }
    capture_queue::send_samples(q.sender, *q.overflow, {1, 2, 3}, 1);  // dropped silently
    EXPECT_FALSE(q.overflow->load());
  }
}

// ---- stream error slot ----------------------------------------------------------------------

TEST(CheckStreamError, LatestTextStaysAndPoisonIsReported) {
  StreamErrorSlot slot;
  EXPECT_TRUE(check_stream_error(slot));
  *slot.lock() = "first";
  *slot.lock() = "second";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(check_stream_error(slot).error(), ZuvError::platform("microphone stream failed: second"));

  StreamErrorSlot poisoned;
  try {
    auto guard = poisoned.lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(check_stream_error(poisoned).error(), ZuvError::state("microphone error state was poisoned"));
}

// ---- device selection ---------------------------------------------------------------------

platform::FakeInputDevice device(std::string id, std::string name, platform::InputConfig config = {48000, 2, SampleFormat::I16}) {
  platform::FakeInputDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.config = config;
  return d;
}

class DeviceSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto output = device("out", "Speakers");
    output.supports_input = false;
    auto unreadable = device("mic", "Unreadable");
    unreadable.id_readable = false;
    host.set_devices({output, unreadable, device("mic", "USB Microphone"), device("mic", "Second of the same id"),
                      device("builtin", "Built-in Microphone", {44100, 1, SampleFormat::F32})});
    host.set_default_device("builtin");
  }
  platform::FakeAudioInput host;
};

TEST_F(DeviceSelection, PicksTheFirstReadableInputWithTheExactId) {
  auto setup = input_setup(host, std::string("mic"));
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->name, "USB Microphone");
  EXPECT_EQ(setup->config.sample_rate, 48000u);
  EXPECT_EQ(setup->config.channels, 2);
  EXPECT_EQ(setup->format, SampleFormat::I16);

  auto by_default = input_setup(host, std::nullopt);
  ASSERT_TRUE(by_default);
  EXPECT_EQ(by_default->name, "Built-in Microphone");
  EXPECT_EQ(by_default->format, SampleFormat::F32);
}

TEST_F(DeviceSelection, Failures) {
  // An unplugged device is not replaced by the default one; ids compare byte for byte.
  for (const char* id : {"unplugged", "out", "MIC", "mic "}) {
    EXPECT_EQ(input_setup(host, std::string(id)).error(),
              ZuvError::platform("the selected microphone is no longer available"))
        << id;
  }
  host.set_default_device(std::nullopt);
  EXPECT_EQ(input_setup(host, std::nullopt).error(), ZuvError::platform("no default microphone is available"));

  host.fail_enumeration("host is gone");
  EXPECT_EQ(input_setup(host, std::string("mic")).error(),
            ZuvError::platform("could not enumerate microphones: host is gone"));
  host.fail_enumeration(std::nullopt);

  auto broken = device("broken", "Broken");
  broken.config = std::string("no configuration");
  host.set_devices({broken, device("zero-rate", "Zero", {0, 1, SampleFormat::F32}),
                    device("zero-channels", "Zero", {16000, 0, SampleFormat::F32})});
  EXPECT_EQ(input_setup(host, std::string("broken")).error(),
            ZuvError::platform("could not read microphone config: no configuration"));
  for (const char* id : {"zero-rate", "zero-channels"}) {
    EXPECT_EQ(input_setup(host, std::string(id)).error(),
              ZuvError::platform("microphone reported an invalid audio format"));
  }
}

TEST_F(DeviceSelection, BuildStreamRefusesDsdAndReportsOpenFailures) {
  auto setup = input_setup(host, std::string("mic"));
  ASSERT_TRUE(setup);
  auto q = capture_queue::channel();
  auto slot = std::make_shared<StreamErrorSlot>();
  for (auto dsd : {SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32}) {
    auto stream = build_stream(host, *setup->device, setup->config, dsd, DataSink{q.sender, q.overflow, 1}, slot);
    EXPECT_EQ(stream.error(), ZuvError::platform("DSD microphone input is not supported"));
  }
  host.refuse_open("device busy");
  auto stream = build_stream(host, *setup->device, setup->config, SampleFormat::F32, DataSink{q.sender, q.overflow, 1}, slot);
  EXPECT_EQ(stream.error(), ZuvError::platform("could not open microphone stream: device busy"));
}

TEST_F(DeviceSelection, EnumerationForTheInterface) {
  auto ids = [](const std::vector<NativeAudioDevice>& list) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& d : list) out.emplace_back(d.id, d.selected);
    return out;
  };
  using Entries = std::vector<std::pair<std::string, bool>>;
  // Without a preference the default device is selected; outputs and unreadable ids are left out.
  EXPECT_EQ(ids(enumerate_input_devices(host, std::nullopt)),
            (Entries{{"mic", false}, {"mic", false}, {"builtin", true}}));
  EXPECT_EQ(ids(enumerate_input_devices(host, std::string("mic"))),
            (Entries{{"mic", true}, {"mic", true}, {"builtin", false}}));
  // A preference that matches nothing selects the first entry.
  EXPECT_EQ(ids(enumerate_input_devices(host, std::string("gone"))),
            (Entries{{"mic", true}, {"mic", false}, {"builtin", false}}));
  host.set_default_device(std::nullopt);
  EXPECT_EQ(ids(enumerate_input_devices(host, std::nullopt)),
            (Entries{{"mic", true}, {"mic", false}, {"builtin", false}}));
  host.fail_enumeration("host is gone");
  EXPECT_TRUE(enumerate_input_devices(host, std::nullopt).empty());
}

TEST(NativeAudioDevice, SerialisesWithExactlyFourKeys) {
  const nlohmann::json json = NativeAudioDevice{"ALSA:default", "default", "available", true};
  EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"ALSA:default","name":"default","state":"available","selected":true})"));
}

}  // namespace
}  // namespace zuv
