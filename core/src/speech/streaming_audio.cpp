#include "zuv/speech/streaming_audio.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace zuv {

namespace errors = microphone_errors;

namespace {

constexpr std::uint32_t kTargetRate = 16000;

ZuvError platform_error(std::string_view prefix, const std::string& text) {
  return ZuvError::platform(std::string(prefix) + text);
}

}  // namespace

// ---- sample conversion --------------------------------------------------------------------

float sample_to_f32(std::int8_t x) { return static_cast<float>(x) / 128.0f; }
float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
float sample_to_f32(platform::Int24 x) { return static_cast<float>(x.value) / 8388608.0f; }
float sample_to_f32(std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
float sample_to_f32(std::int64_t x) { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); }
float sample_to_f32(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) / 128.0f; }
float sample_to_f32(std::uint16_t x) { return static_cast<float>(static_cast<std::int32_t>(x) - 32768) / 32768.0f; }
float sample_to_f32(platform::UInt24 x) {
  return static_cast<float>(static_cast<std::int32_t>(x.value) - 8388608) / 8388608.0f;
}
float sample_to_f32(std::uint32_t x) {
  return static_cast<float>(static_cast<double>(static_cast<std::int64_t>(x) - 2147483648LL) / 2147483648.0);
}
float sample_to_f32(std::uint64_t x) {
  // x - 2^63 is exact as the two's-complement reinterpretation of x with its top bit flipped.
  const auto centred = static_cast<std::int64_t>(x ^ (std::uint64_t{1} << 63));
  return static_cast<float>(static_cast<double>(centred) / 9223372036854775808.0);
}
float sample_to_f32(float x) { return x; }
float sample_to_f32(double x) { return static_cast<float>(x); }

std::vector<float> convert_block(const platform::InputBlock& block) {
  return std::visit(
      [](const auto& span) {
        std::vector<float> out;
        out.reserve(span.size());
        for (const auto& sample : span) out.push_back(sample_to_f32(sample));
        return out;
      },
      block);
}

// ---- normalising and downmixing -----------------------------------------------------------

StreamingAudioNormalizer::StreamingAudioNormalizer(std::uint32_t sample_rate, std::uint16_t channels)
    : sample_rate_(sample_rate), channels_(channels) {
  partial_.reserve(channels);
}

Result<StreamingAudioNormalizer> StreamingAudioNormalizer::create(std::uint32_t sample_rate, std::uint16_t channels) {
  if (sample_rate == 0 || channels == 0) return fail(ZuvError::invalid_input(std::string(errors::kNormalizerFormat)));
  return StreamingAudioNormalizer(sample_rate, channels);
}

void StreamingAudioNormalizer::take_frame(const float* frame, std::vector<float>& out) {
  float sum = 0.0f;
  for (std::uint16_t c = 0; c < channels_; ++c) sum += frame[c];
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  accumulator_ = accumulator_ > max - kTargetRate ? max : accumulator_ + kTargetRate;
  if (accumulator_ < sample_rate_) return;
  const float value = sum / static_cast<float>(channels_);
  while (accumulator_ >= sample_rate_) {
    out.push_back(value);
    accumulator_ -= sample_rate_;
  }
}

Result<AudioChunk> StreamingAudioNormalizer::push(std::span<const float> samples) {
  if (finished_) return fail(ZuvError::state(std::string(errors::kPushAfterFinish)));
  AudioChunk chunk{{}, kCanonicalAudioFormat};
  // Output length is about input frames x 16000 / rate; reserve one extra for the carry.
  chunk.samples.reserve(static_cast<std::size_t>(
      (static_cast<std::uint64_t>(samples.size() / channels_ + 1) * kTargetRate) / sample_rate_ + 2));
  std::size_t next = 0;
  if (!partial_.empty()) {
    const std::size_t needed = std::min<std::size_t>(channels_ - partial_.size(), samples.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(needed));
    next = needed;
    if (partial_.size() < channels_) return chunk;
    take_frame(partial_.data(), chunk.samples);
    partial_.clear();
  }
  for (; samples.size() - next >= channels_; next += channels_) take_frame(samples.data() + next, chunk.samples);
  partial_.assign(samples.begin() + static_cast<std::ptrdiff_t>(next), samples.end());
  return chunk;
}

Result<void> StreamingAudioNormalizer::finish() {
  if (finished_) return {};
  if (!partial_.empty()) return fail(ZuvError::state(std::string(errors::kIncompleteAtFinish)));
  finished_ = true;
  return {};
}

Result<std::vector<float>> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 0) return fail(ZuvError::invalid_input(std::string(errors::kNoChannels)));
  if (samples.size() % channels != 0) return fail(ZuvError::invalid_input(std::string(errors::kIncompleteFrame)));
  if (channels == 1) return std::vector<float>(samples.begin(), samples.end());
  std::vector<float> mono;
  mono.reserve(samples.size() / channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += samples[i + c];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

// ---- the sample queue ---------------------------------------------------------------------

namespace capture_queue {

Endpoints channel() {
  auto [sender, receiver] = open_spsc<Piece>(kCapacity);
  return Endpoints{std::move(sender), std::move(receiver), std::make_shared<std::atomic<bool>>(false)};
}

void send_samples(Sender& sender, std::atomic<bool>& overflow, std::vector<float> samples, std::size_t piece_size) {
  if (overflow.load(std::memory_order_acquire)) return;
  piece_size = std::max<std::size_t>(piece_size, 1);
  auto send = [&](Piece piece) {
    switch (sender.try_send(std::move(piece))) {
      case SendStatus::Sent: return true;
      case SendStatus::Full: overflow.store(true, std::memory_order_release); return false;
      case SendStatus::Closed: return false;
    }
    return false;
  };
  if (samples.size() <= piece_size) {
    if (!samples.empty()) send(std::move(samples));
    return;
  }
  for (std::size_t first = 0; first < samples.size(); first += piece_size) {
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(first + piece_size, samples.size()));
    if (!send(Piece(begin, end))) return;
  }
}

}  // namespace capture_queue

// ---- device selection and streams ---------------------------------------------------------

Result<void> check_stream_error(StreamErrorSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) return fail(ZuvError::state(std::string(errors::kErrorStatePoisoned)));
  if (guard->has_value()) return fail(platform_error(errors::kStreamFailedPrefix, **guard));
  return {};
}

Result<InputSetup> input_setup(platform::AudioInput& host, const std::optional<std::string>& device_id) {
  std::shared_ptr<const platform::AudioInputDevice> device;
  if (device_id) {
    auto devices = host.devices();
    if (!devices) return fail(platform_error(errors::kEnumeratePrefix, devices.error().message));
    for (const auto& candidate : *devices) {
      if (!candidate->supports_input()) continue;
      auto id = candidate->id();
      if (id && *id == *device_id) {
        device = candidate;
        break;
      }
    }
    if (!device) return fail(ZuvError::platform(std::string(errors::kDeviceUnavailable)));
  } else {
    device = host.default_input_device();
    if (!device) return fail(ZuvError::platform(std::string(errors::kNoDefaultDevice)));
  }
  std::string name = device->name();
  auto config = device->default_input_config();
  if (!config) return fail(platform_error(errors::kConfigPrefix, config.error().message));
  if (config->sample_rate == 0 || config->channels == 0) {
    return fail(ZuvError::platform(std::string(errors::kInvalidFormat)));
  }
  return InputSetup{std::move(device), std::move(name), platform::StreamConfig{config->channels, config->sample_rate},
                    config->sample_format};
}

Result<std::unique_ptr<platform::AudioInputStream>> build_stream(platform::AudioInput& host,
                                                                 const platform::AudioInputDevice& device,
                                                                 const platform::StreamConfig& config,
                                                                 platform::SampleFormat format, DataSink sink,
                                                                 std::shared_ptr<StreamErrorSlot> error_slot) {
  using platform::SampleFormat;
  if (format == SampleFormat::DsdU8 || format == SampleFormat::DsdU16 || format == SampleFormat::DsdU32) {
    return fail(ZuvError::platform(std::string(errors::kDsdUnsupported)));
  }
  auto on_data = [sink = std::move(sink)](const platform::InputBlock& block) mutable { sink(convert_block(block)); };
  auto on_error = [slot = std::move(error_slot)](const std::string& text) {
    auto guard = slot->lock();
    if (guard.poisoned()) return;  // a poisoned slot already fails every read
    *guard = text;
  };
  auto stream = host.open_input_stream(device, config, format, std::move(on_data), std::move(on_error));
  if (!stream) return fail(platform_error(errors::kOpenStreamPrefix, stream.error().message));
  return std::move(*stream);
}

// ---- LiveInput ----------------------------------------------------------------------------

namespace {

struct ReadyReport {
  AudioFormat format;
  std::string device_name;
};
using ReadyMessage = std::variant<ReadyReport, ZuvError>;

// The body of "zuv-microphone": set up and start the stream, report once on the ready channel,
// keep the stream until the stop flag is set. Releasing the stream at the end closes the sample
// queue (its sender lives in the stream's data callback); returning closes the ready channel.
void run_microphone(platform::AudioInput& host, const std::optional<std::string>& device_id, DataSink sink,
                    const std::shared_ptr<StreamErrorSlot>& error_slot, const std::atomic<bool>& stop,
                    ChannelSender<ReadyMessage>& ready) {
  auto setup = input_setup(host, device_id);
  if (!setup) {
    ready.try_send(setup.error());
    return;
  }
  sink.piece_size = std::max<std::size_t>(setup->config.sample_rate / 50, 1) * setup->config.channels;
  auto stream = build_stream(host, *setup->device, setup->config, setup->format, std::move(sink), error_slot);
  if (!stream) {
    ready.try_send(stream.error());
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    ready.try_send(platform_error(errors::kStartPrefix, started.error().message));
    return;
  }
  const AudioFormat format{setup->config.sample_rate, setup->config.channels};
  if (ready.try_send(ReadyReport{format, setup->name}) != SendStatus::Sent) return;
  while (!stop.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

LiveInput::LiveInput(capture_queue::Receiver receiver, StreamingAudioNormalizer normalizer, std::string device_name,
                     std::shared_ptr<Flags> flags, std::thread thread)
    : receiver_(std::move(receiver)),
      normalizer_(std::move(normalizer)),
      device_name_(std::move(device_name)),
      last_audio_(std::chrono::steady_clock::now()),
      flags_(std::move(flags)),
      thread_(std::move(thread)) {}

Result<LiveInput> LiveInput::open(std::shared_ptr<platform::AudioInput> host,
                                  std::optional<std::string> device_id,
                                  std::chrono::milliseconds open_limit) {
  auto queue = capture_queue::channel();
  auto flags = std::make_shared<Flags>();
  // The queue's overflow flag lives in Flags so the owner reads one place.
  DataSink sink{std::move(queue.sender), std::shared_ptr<std::atomic<bool>>(flags, &flags->overflow), 0};
  auto [ready_sender, ready_receiver] = open_channel<ReadyMessage>(1);

  std::thread thread;
  try {
    thread = std::thread([host = std::move(host), device_id = std::move(device_id), sink = std::move(sink), flags,
                          ready = std::move(ready_sender)]() mutable {
      set_thread_name("zuv-microphone");
      try {
        run_microphone(*host, device_id, std::move(sink), std::shared_ptr<StreamErrorSlot>(flags, &flags->error_slot),
                       flags->stop, ready);
      } catch (...) {
        flags->worker_failed.store(true, std::memory_order_release);
      }
      // The lambda and with it the ready sender go when the thread ends: an opener still
      // waiting then sees the channel closed without a message.
    });
  } catch (const std::system_error& e) {
    return fail(platform_error(errors::kWorkerStartPrefix, e.code().message()));
  }

  auto stop_and_join = [&] {
    flags->stop.store(true, std::memory_order_release);
    thread.join();
  };
  auto message = ready_receiver.recv_for(open_limit);
  if (!message && message.error() == RecvError::Timeout) {
    // The thread is stuck in the audio layer and cannot be joined now. It holds its own
    // references to everything it uses; when the layer returns it finds the stop flag set or the
    // opener gone, releases the stream and ends.
    flags->stop.store(true, std::memory_order_release);
    thread.detach();
    return fail(ZuvError::platform(std::string(errors::kOpenTimedOut)));
  }
  if (!message) {
    stop_and_join();
    return fail(ZuvError::platform(std::string(errors::kWorkerStoppedBeforeOpening)));
  }
  if (auto* error = std::get_if<ZuvError>(&*message)) {
    stop_and_join();
    return fail(std::move(*error));
  }
  auto& report = std::get<ReadyReport>(*message);
  auto normalizer = StreamingAudioNormalizer::create(report.format.sample_rate, report.format.channels);
  if (!normalizer) {
    stop_and_join();
    return fail(normalizer.error());
  }
  return LiveInput(std::move(queue.receiver), std::move(*normalizer), std::move(report.device_name), std::move(flags),
                   std::move(thread));
}

LiveInput::LiveInput(LiveInput&& other) noexcept = default;

LiveInput& LiveInput::operator=(LiveInput&& other) noexcept {
  if (this != &other) {
    release();
    receiver_ = std::move(other.receiver_);
    normalizer_ = std::move(other.normalizer_);
    pending_ = std::move(other.pending_);
    device_name_ = std::move(other.device_name_);
    last_audio_ = other.last_audio_;
    flags_ = std::move(other.flags_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

LiveInput::~LiveInput() { release(); }

void LiveInput::release() noexcept {
  if (flags_) flags_->stop.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

Result<void> LiveInput::check_failures() {
  if (auto checked = check_stream_error(flags_->error_slot); !checked) return checked;
  if (flags_->overflow.load(std::memory_order_acquire)) return fail(ZuvError::platform(std::string(errors::kFellBehind)));
  return {};
}

Result<std::optional<AudioChunk>> LiveInput::next_chunk() {
  if (auto checked = check_failures(); !checked) return fail(checked.error());
  if (!pending_.empty()) {
    AudioChunk chunk = std::move(pending_.front());
    pending_.pop_front();
    return chunk;
  }
  auto piece = receiver_.recv_for(kReadWait);
  if (piece) {
    last_audio_ = std::chrono::steady_clock::now();
    auto chunk = normalizer_.push(*piece);
    if (!chunk) return fail(chunk.error());
    return std::optional<AudioChunk>(std::move(*chunk));
  }
  if (piece.error() == RecvError::Closed) return fail(ZuvError::platform(std::string(errors::kDisconnected)));
  if (std::chrono::steady_clock::now() - last_audio_ < kSilenceLimit) return std::optional<AudioChunk>();
  return fail(ZuvError::platform(std::string(errors::kStoppedReturningAudio)));
}

Result<void> LiveInput::finish_producer() {
  flags_->stop.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    thread_.join();
    if (flags_->worker_failed.load(std::memory_order_acquire)) {
      return fail(ZuvError::platform(std::string(errors::kWorkerFailed)));
    }
  }
  return check_failures();
}

Result<std::vector<AudioChunk>> LiveInput::stop_and_drain() {
  if (auto finished = finish_producer(); !finished) return fail(finished.error());
  std::vector<AudioChunk> chunks(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  while (auto piece = receiver_.try_recv()) {
    auto chunk = normalizer_.push(*piece);
    if (!chunk) return fail(chunk.error());
    chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

void LiveInput::prepend_pending(std::vector<AudioChunk> chunks) {
  pending_.insert(pending_.begin(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
}

// ---- input devices for the interface ------------------------------------------------------

void to_json(nlohmann::json& out, const NativeAudioDevice& device) {
  out = nlohmann::json{{"id", device.id}, {"name", device.name}, {"state", device.state}, {"selected", device.selected}};
}

std::vector<NativeAudioDevice> enumerate_input_devices(platform::AudioInput& host,
                                                       const std::optional<std::string>& selected_id) {
  std::optional<std::string> default_id;
  if (auto device = host.default_input_device()) {
    if (auto id = device->id()) default_id = std::move(*id);
  }
  const std::optional<std::string>& wanted = selected_id ? selected_id : default_id;
  std::vector<NativeAudioDevice> list;
  auto devices = host.devices();
  if (!devices) return list;
  for (const auto& device : *devices) {
    if (!device || !device->supports_input()) continue;
    auto id = device->id();
    if (!id) continue;
    const bool selected = wanted.has_value() && *id == *wanted;
    list.push_back(NativeAudioDevice{std::move(*id), device->name(), "available", selected});
  }
  if (!list.empty() && std::ranges::none_of(list, &NativeAudioDevice::selected)) list.front().selected = true;
  return list;
}

}  // namespace zuv
