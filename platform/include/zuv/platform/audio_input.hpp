// The audio device input layer: the host's input devices, each device's default input
// configuration, and input streams that hand every block of samples, in the device's own
// sample type, to a data callback. The Linux backend is PortAudio (make_portaudio_input); tests
// use FakeAudioInput (fake_audio_input.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

// A 24-bit sample kept in the low 24 bits of a 32-bit value: Int24 spans -2^23 .. 2^23-1,
// UInt24 spans 0 .. 2^24-1 (mid point 2^23).
struct Int24 {
  std::int32_t value = 0;
};
struct UInt24 {
  std::uint32_t value = 0;
};

enum class SampleFormat {
  I8, I16, I24, I32, I64,
  U8, U16, U24, U32, U64,
  F32, F64,
  DsdU8, DsdU16, DsdU32,  // 1-bit streams packed into 8, 16 or 32 bits; never delivered as samples
};

// Display text of a format, e.g. "i16", "f32", "dsd-u8".
std::string_view sample_format_name(SampleFormat format);

// One block of interleaved samples as the device delivered it; valid only during the callback.
using InputBlock = std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>,
                                std::span<const Int24>, std::span<const std::int32_t>,
                                std::span<const std::int64_t>, std::span<const std::uint8_t>,
                                std::span<const std::uint16_t>, std::span<const UInt24>,
                                std::span<const std::uint32_t>, std::span<const std::uint64_t>,
                                std::span<const float>, std::span<const double>>;

struct InputConfig {
  std::uint32_t sample_rate = 0;  // frames per second
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// The channel count and rate a stream is opened with; the buffer size is always the layer's
// default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  virtual bool supports_input() const = 0;
  // A text that names the device across enumerations; fails when the layer cannot form it.
  virtual PlatformResult<std::string> id() const = 0;
  virtual std::string name() const = 0;
  // Fails when the layer cannot tell the device's configuration (e.g. it has gone away).
  virtual PlatformResult<InputConfig> default_input_config() const = 0;
};

// An open input stream. Releasing it stops the device and waits until no callback runs any more.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Starts delivering blocks. Fails with the layer's text.
  virtual PlatformResult<void> start() = 0;
};

// Called on the layer's own thread for every block; must not block.
using InputDataCallback = std::function<void(const InputBlock&)>;
// Called on the layer's thread with the display text of a stream error.
using InputErrorCallback = std::function<void(const std::string&)>;

// The default host. Every operation may be called from any thread.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Every device the host knows, in the host's order (inputs and outputs). Fails with the
  // host's text when it cannot list them.
  virtual PlatformResult<std::vector<std::shared_ptr<const AudioInputDevice>>> devices() = 0;
  // The default input device; nullptr when there is none.
  virtual std::shared_ptr<const AudioInputDevice> default_input_device() = 0;
  // Opens (does not start) an input stream with exactly this channel count, rate and sample
  // type. Fails with the layer's text, e.g. for a vanished device or an unsupported format.
  virtual PlatformResult<std::unique_ptr<AudioInputStream>> open_input_stream(
      const AudioInputDevice& device, const StreamConfig& config, SampleFormat format,
      InputDataCallback on_data, InputErrorCallback on_error) = 0;
};

// PortAudio on its default host API (ALSA on Linux, which reaches PulseAudio through the ALSA
// "pulse"/"default" devices). Device identifiers are "<host api>:<device name>".
std::shared_ptr<AudioInput> make_portaudio_input();

}  // namespace zuv::platform
