// A scriptable audio input layer for tests. It lists the devices it is given and plays a
// buffer in any of the deliverable sample types, rate and channel count, in blocks, on a
// callback thread of its own; it can refuse to list, open or start, report stream errors, and
// lose the device while a stream runs. After its buffer a stream stays open and silent, as a
// stalled device does. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zuv/platform/audio_input.hpp"

namespace zuv::platform {

// Interleaved samples of one type; the alternatives follow InputBlock's order.
using SampleBuffer = std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>,
                                  std::vector<Int24>, std::vector<std::int32_t>,
                                  std::vector<std::int64_t>, std::vector<std::uint8_t>,
                                  std::vector<std::uint16_t>, std::vector<UInt24>,
                                  std::vector<std::uint32_t>, std::vector<std::uint64_t>,
                                  std::vector<float>, std::vector<double>>;

SampleFormat sample_buffer_format(const SampleBuffer& buffer);

struct FakeInputDevice {
  std::string id;
  std::string name;
  bool supports_input = true;
  bool id_readable = true;  // false: id() fails
  // The default input configuration, or the text its reading fails with.
  std::variant<InputConfig, std::string> config = InputConfig{16000, 1, SampleFormat::F32};
};

// What the next stream plays once started.
struct FakePlayback {
  SampleBuffer samples = std::vector<float>{};
  std::size_t block_frames = 320;                // frames per data callback (the last may be shorter)
  std::chrono::microseconds block_interval{0};   // pause after each block
};

// What a stream was opened with.
struct FakeOpenedStream {
  std::string device_id;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
};

class FakeAudioInput final : public AudioInput {
 public:
  FakeAudioInput();
  ~FakeAudioInput() override;

  void set_devices(std::vector<FakeInputDevice> devices);
  // The id of the default input device among set_devices; nullopt: there is none.
  void set_default_device(std::optional<std::string> id);
  // A text makes devices() fail with it; nullopt lists normally.
  void fail_enumeration(std::optional<std::string> error);
  void refuse_open(std::optional<std::string> error);
  void refuse_start(std::optional<std::string> error);
  // true: a stream's start() does not return until this is set back to false, as a device or
  // sound server that never answers.
  void stall_start(bool stall);
  // true: devices() and default_input_device() throw std::runtime_error, as a faulty layer
  // would (for the callers' own fault handling).
  void throw_on_lookup(bool fault);
  // Opening also fails when the requested format differs from the playback buffer's type.
  void set_playback(FakePlayback playback);

  // Reports a stream error to the open stream's error callback (no-op without one).
  void emit_error(const std::string& text);
  // Removes the open stream's device from the list, stops its blocks and reports
  // kFakeDeviceLostText to its error callback.
  void vanish();

  // Waits until the open stream delivered its whole buffer; false on time-out.
  bool wait_until_played(std::chrono::milliseconds timeout);
  // Waits until no stream is open any more; false on time-out.
  bool wait_until_released(std::chrono::milliseconds timeout);
  std::optional<FakeOpenedStream> last_opened() const;
  bool stream_open() const;

  PlatformResult<std::vector<std::shared_ptr<const AudioInputDevice>>> devices() override;
  std::shared_ptr<const AudioInputDevice> default_input_device() override;
  PlatformResult<std::unique_ptr<AudioInputStream>> open_input_stream(
      const AudioInputDevice& device, const StreamConfig& config, SampleFormat format,
      InputDataCallback on_data, InputErrorCallback on_error) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

inline constexpr const char* kFakeDeviceLostText = "fake device was disconnected";

}  // namespace zuv::platform
