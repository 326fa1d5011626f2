// Microphone input: one open input device whose stream runs on the "zuv-microphone" thread and
// whose audio the owner pulls as 16 kHz mono chunks (LiveInput); the conversions of device
// samples to floats, the streaming normaliser to 16 kHz mono, the channel downmix, the bounded
// sample queue between the audio callback and the owner, and the list of input devices for the
// interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zuv/base/concurrency.hpp"
#include "zuv/base/error.hpp"
#include "zuv/base/spsc_queue.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/audio.hpp"

namespace zuv {

// The exact failure texts of this module. Those ending in ": " are followed by the system's or
// the audio layer's own text.
namespace microphone_errors {
inline constexpr std::string_view kWorkerStartPrefix = "could not start microphone worker: ";
inline constexpr std::string_view kWorkerStoppedBeforeOpening = "microphone worker stopped before opening";
inline constexpr std::string_view kOpenTimedOut = "microphone did not start in time";
inline constexpr std::string_view kEnumeratePrefix = "could not enumerate microphones: ";
inline constexpr std::string_view kDeviceUnavailable = "the selected microphone is no longer available";
inline constexpr std::string_view kNoDefaultDevice = "no default microphone is available";
inline constexpr std::string_view kConfigPrefix = "could not read microphone config: ";
inline constexpr std::string_view kInvalidFormat = "microphone reported an invalid audio format";
inline constexpr std::string_view kDsdUnsupported = "DSD microphone input is not supported";
inline constexpr std::string_view kOpenStreamPrefix = "could not open microphone stream: ";
inline constexpr std::string_view kStartPrefix = "could not start microphone: ";
inline constexpr std::string_view kStreamFailedPrefix = "microphone stream failed: ";
inline constexpr std::string_view kErrorStatePoisoned = "microphone error state was poisoned";
inline constexpr std::string_view kFellBehind = "microphone processing fell behind; retry dictation with the shortcut";
inline constexpr std::string_view kStoppedReturningAudio = "microphone stopped returning audio";
inline constexpr std::string_view kDisconnected = "microphone stream disconnected unexpectedly";
inline constexpr std::string_view kWorkerFailed = "microphone worker failed";
inline constexpr std::string_view kNormalizerFormat =
    "streaming audio format requires a positive sample rate and channel count";
inline constexpr std::string_view kPushAfterFinish = "cannot push audio after the streaming normalizer was finalized";
inline constexpr std::string_view kIncompleteAtFinish = "stream ended with an incomplete interleaved audio frame";
inline constexpr std::string_view kNoChannels = "audio must contain at least one channel";
inline constexpr std::string_view kIncompleteFrame = "interleaved audio contains an incomplete frame";
}  // namespace microphone_errors

// ---- sample conversion --------------------------------------------------------------------

// Device samples to floats in -1..1: signed x / 2^(bits-1), unsigned (x - mid) / mid, f64
// rounded to the nearest f32. The 32- and 64-bit integer forms are computed in double (the
// unsigned offset exactly, in integers) and rounded to float once at the end.
float sample_to_f32(std::int8_t x);
float sample_to_f32(std::int16_t x);
float sample_to_f32(platform::Int24 x);
float sample_to_f32(std::int32_t x);
float sample_to_f32(std::int64_t x);
float sample_to_f32(std::uint8_t x);
float sample_to_f32(std::uint16_t x);
float sample_to_f32(platform::UInt24 x);
float sample_to_f32(std::uint32_t x);
float sample_to_f32(std::uint64_t x);
float sample_to_f32(float x);
float sample_to_f32(double x);

// Every sample of the block converted, in order.
std::vector<float> convert_block(const platform::InputBlock& block);

// ---- normalising and downmixing -----------------------------------------------------------

// Sample-and-hold rate change to 16000 Hz mono, no filtering: every input frame adds 16000 to a
// phase accumulator and, each time the accumulator reaches the source rate, the frame's channel
// mean is emitted once and the rate subtracted. The accumulator and any incomplete frame carry
// over between pushes, so the output does not depend on how the input is cut.
class StreamingAudioNormalizer {
 public:
  // InvalidInput kNormalizerFormat when the rate or the channel count is 0.
  static Result<StreamingAudioNormalizer> create(std::uint32_t sample_rate, std::uint16_t channels);

  // The 16000 Hz mono samples that the new complete frames produce (possibly none).
  // State kPushAfterFinish once finished.
  Result<AudioChunk> push(std::span<const float> samples);
  // State kIncompleteAtFinish while part of a frame is buffered (the normaliser stays
  // unfinished, so more samples can complete it); succeeds again once finished.
  Result<void> finish();

  AudioFormat source_format() const { return {sample_rate_, channels_}; }

 private:
  StreamingAudioNormalizer(std::uint32_t sample_rate, std::uint16_t channels);
  void take_frame(const float* frame, std::vector<float>& out);

  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::vector<float> partial_;  // fewer than channels_ samples of the next frame
  std::uint64_t accumulator_ = 0;
  bool finished_ = false;
};

// The mean of each interleaved frame's channels (summed in channel order, in float); one
// channel is copied. InvalidInput kNoChannels for 0 channels, kIncompleteFrame when the sample
// count is not a multiple of the channel count.
Result<std::vector<float>> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// ---- channel ends ---------------------------------------------------------------------------

// The two ends of a bounded Channel, each closing it when it goes away: the receiving end on
// destruction, the sending end when its last copy is destroyed. A receiver thus tells "every
// sender is gone without a message" (Closed) from "nothing yet" (Empty/Timeout), and a sender
// learns that the receiver left (Closed) instead of filling a queue nobody reads.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<Channel<T>> channel) : link_(std::make_shared<Link>(std::move(channel))) {}
  SendStatus try_send(T value) { return link_->channel->try_send(std::move(value)); }

 private:
  struct Link {
    explicit Link(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { channel->close(); }
    std::shared_ptr<Channel<T>> channel;
  };
  std::shared_ptr<Link> link_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  std::optional<T> recv() { return channel_->recv(); }
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return channel_->recv_for(timeout);
  }
  std::expected<T, RecvError> try_recv() { return channel_->try_recv(); }

 private:
  void close() {
    if (channel_) channel_->close();
  }
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> open_channel(std::size_t capacity) {
  auto channel = std::make_shared<Channel<T>>(capacity);
  return {ChannelSender<T>(channel), ChannelReceiver<T>(channel)};
}

// ---- the sample queue ---------------------------------------------------------------------

namespace capture_queue {

// Pieces (not bytes or samples) the queue holds.
inline constexpr std::size_t kCapacity = 500;

using Piece = std::vector<float>;
// Lock-free between the audio callback (the one producer) and the owner (the one consumer): the
// callback must never wait for a reader that holds a lock.
using Sender = SpscSender<Piece>;
using Receiver = SpscReceiver<Piece>;

struct Endpoints {
  Sender sender;
  Receiver receiver;
  std::shared_ptr<std::atomic<bool>> overflow;  // starts false, latched once set
};

Endpoints channel();

// Used by the audio callback only; never waits and takes no lock. Drops the block when the overflow
// flag is set; otherwise sends it in pieces of at most piece_size samples (0 counts as 1). A full
// queue sets the overflow flag and drops the rest of the block; a queue whose receiver is gone
// drops the rest silently.
void send_samples(Sender& sender, std::atomic<bool>& overflow, std::vector<float> samples, std::size_t piece_size);

}  // namespace capture_queue

// ---- device selection and streams ---------------------------------------------------------

// The latest stream error reported by the audio layer, shared by the owner and the layer's
// error callback.
using StreamErrorSlot = Poisonable<std::optional<std::string>>;

// State kErrorStatePoisoned when the slot is poisoned; Platform kStreamFailedPrefix + text while
// a text is stored (it stays, so every later check fails the same way).
Result<void> check_stream_error(StreamErrorSlot& slot);

struct InputSetup {
  std::shared_ptr<const platform::AudioInputDevice> device;
  std::string name;
  platform::StreamConfig config;  // the device's default channel count and rate
  platform::SampleFormat format;  // the device's own sample type
};

// With an identifier, the first input device (in the host's order) whose readable identifier
// equals it byte for byte; without one, the default input device. Fails with Platform
// kEnumeratePrefix + text, kDeviceUnavailable (no fallback to the default), kNoDefaultDevice,
// kConfigPrefix + text, or kInvalidFormat for a rate or channel count of 0.
Result<InputSetup> input_setup(platform::AudioInput& host, const std::optional<std::string>& device_id);

// What the data callback hands each converted block to.
struct DataSink {
  capture_queue::Sender sender;
  std::shared_ptr<std::atomic<bool>> overflow;
  std::size_t piece_size;
  void operator()(std::vector<float> samples) { capture_queue::send_samples(sender, *overflow, std::move(samples), piece_size); }
};

// Opens (does not start) the input stream: each block converted to floats goes to the sink;
// each stream error's text replaces the slot's text (dropped when the slot is poisoned).
// Platform kDsdUnsupported for a DSD format, kOpenStreamPrefix + text when opening fails.
Result<std::unique_ptr<platform::AudioInputStream>> build_stream(platform::AudioInput& host,
                                                                 const platform::AudioInputDevice& device,
                                                                 const platform::StreamConfig& config,
                                                                 platform::SampleFormat format, DataSink sink,
                                                                 std::shared_ptr<StreamErrorSlot> error_slot);

// ---- LiveInput ----------------------------------------------------------------------------

// One open microphone, owned by one thread at a time (movable, never shared). Its stream runs on
// the "zuv-microphone" thread; the audio callback queues 20 ms pieces in the device's own
// format, and the owner's reads normalise them to 16 kHz mono. Releasing it sets the stop flag
// and joins the thread, ignoring a failure of that thread.
class LiveInput {
 public:
  // How long the owner's read waits for a piece, and how long without device audio counts as a
  // dead microphone (measured from the open and then from the last piece).
  static constexpr std::chrono::milliseconds kReadWait{50};
  static constexpr std::chrono::seconds kSilenceLimit{2};
  // How long an open waits for the device to run. A device (or sound server) that never
  // answers must not freeze the dictation start, nor the controls waiting behind it.
  static constexpr std::chrono::milliseconds kOpenLimit{5000};

  // Opens `device_id` (nullopt: the default input device) on `host` and blocks until the
  // microphone thread reports that the stream runs or failed, at most `open_limit`. Fails with
  // Platform kWorkerStartPrefix + text, kWorkerStoppedBeforeOpening, kOpenTimedOut (the thread
  // is then left to finish on its own: it releases whatever it opened once the layer returns),
  // any error of input_setup or build_stream, kStartPrefix + text, or the normaliser's error.
  static Result<LiveInput> open(std::shared_ptr<platform::AudioInput> host,
                                std::optional<std::string> device_id,
                                std::chrono::milliseconds open_limit = kOpenLimit);

  LiveInput(LiveInput&& other) noexcept;
  LiveInput& operator=(LiveInput&& other) noexcept;
  LiveInput(const LiveInput&) = delete;
  LiveInput& operator=(const LiveInput&) = delete;
  ~LiveInput();

  // The first pending chunk, else the next piece normalised (possibly an empty chunk), else
  // nullopt when no piece came within kReadWait. Fails with check_stream_error's errors,
  // Platform kFellBehind after an overflow, kStoppedReturningAudio when no piece came for
  // kSilenceLimit, kDisconnected once the microphone thread has ended, or the normaliser's error.
  Result<std::optional<AudioChunk>> next_chunk();

  // Stops the device, joins the microphone thread (Platform kWorkerFailed when it ended by a
  // fault), then fails like next_chunk on a stream error or an overflow. May be called again.
  Result<void> finish_producer();

  // finish_producer, then every pending chunk and every piece still queued (normalised in
  // arrival order, empty chunks included). On a normaliser error nothing is returned.
  Result<std::vector<AudioChunk>> stop_and_drain();

  // Puts 16 kHz mono chunks, in this order, before anything already pending.
  void prepend_pending(std::vector<AudioChunk> chunks);

  // Finishes the normaliser (State kIncompleteAtFinish with a trailing partial frame).
  Result<void> finish_normalizer() { return normalizer_.finish(); }

  const std::string& device_name() const { return device_name_; }
  AudioFormat device_format() const { return normalizer_.source_format(); }
  // The microphone thread's stop flag, shared: setting it stops the device as finish_producer
  // would, from any thread (a cancelled dictation stops a handed-over microphone this way).
  std::shared_ptr<std::atomic<bool>> stop_flag() const {
    return flags_ ? std::shared_ptr<std::atomic<bool>>(flags_, &flags_->stop) : nullptr;
  }

 private:
  struct Flags {
    std::atomic<bool> stop{false};
    std::atomic<bool> overflow{false};
    std::atomic<bool> worker_failed{false};
    StreamErrorSlot error_slot;
  };

  LiveInput(capture_queue::Receiver receiver, StreamingAudioNormalizer normalizer, std::string device_name,
            std::shared_ptr<Flags> flags, std::thread thread);
  void release() noexcept;
  Result<void> check_failures();

  capture_queue::Receiver receiver_;
  StreamingAudioNormalizer normalizer_;
  std::deque<AudioChunk> pending_;
  std::string device_name_;
  std::chrono::steady_clock::time_point last_audio_;
  std::shared_ptr<Flags> flags_;
  std::thread thread_;
};

// ---- input devices for the interface ------------------------------------------------------

struct NativeAudioDevice {
  std::string id;
  std::string name;
  std::string state = "available";
  bool selected = false;

  friend bool operator==(const NativeAudioDevice&, const NativeAudioDevice&) = default;
};

// {"id", "name", "state", "selected"}.
void to_json(nlohmann::json& out, const NativeAudioDevice& device);

// Every input device with a readable identifier, in the host's order. An entry is selected when
// its id equals `selected_id`, or, without one, the default input device's id; when none is,
// the first entry is. A host that cannot list its devices gives an empty list.
std::vector<NativeAudioDevice> enumerate_input_devices(platform::AudioInput& host,
                                                       const std::optional<std::string>& selected_id);

}  // namespace zuv
