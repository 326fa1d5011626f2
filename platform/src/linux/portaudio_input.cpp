// The audio input layer on PortAudio.
//
// PortAudio scans the devices once, in Pa_Initialize, and keeps device indices valid until the
// matching Pa_Terminate. Every device and stream therefore holds a reference to one shared
// library session; a new enumeration while none is alive initialises PortAudio afresh, so a
// device plugged in or out is seen then. PortAudio's non-callback functions are not
// thread-safe, so each of them runs under one process-wide mutex; callbacks never take it.
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>

#include "zuv/platform/audio_input.hpp"

namespace zuv::platform {
namespace {

std::mutex& pa_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string pa_error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
      return std::string(Pa_GetErrorText(error)) + ": " + info->errorText;
    }
  }
  return Pa_GetErrorText(error);
}

PlatformError pa_failure(PaError error) { return PlatformError{pa_error_text(error), error}; }

// While PortAudio probes its host APIs, ALSA and JACK print their own diagnostics straight to
// the terminal ("cannot find card '0'", "jack server is not running…") on any machine without
// a sound card or a JACK server. Those are expected outcomes of a probe, and PortAudio reports
// what matters through its own errors, so the libraries get handlers that drop their text.
// They are looked up in the already loaded libraries, so a PortAudio built without one of
// them costs nothing and adds no link dependency.
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void drop_jack_message(const char*) {}

void quiet_audio_library_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
      using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
      if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(drop_alsa_message);
      }
      dlclose(alsa);
    }
    for (const char* name : {"libjack.so.0", "libjack.so"}) {
      void* jack = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
      if (jack == nullptr) continue;
      using Setter = void (*)(void (*)(const char*));
      for (const char* symbol : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<Setter>(dlsym(jack, symbol))) set(drop_jack_message);
      }
      dlclose(jack);
      break;
    }
  });
}

// One Pa_Initialize .. Pa_Terminate span. Created and destroyed with pa_mutex held.
class PaSession {
 public:
  PaSession() = default;
  PaSession(const PaSession&) = delete;
  PaSession& operator=(const PaSession&) = delete;
  ~PaSession() { Pa_Terminate(); }
};

// Requires pa_mutex. Reuses the live session, or initialises PortAudio (a fresh device scan).
// The caller must keep the result in a variable declared before its lock, since the last
// reference takes the mutex when it goes.
PlatformResult<std::shared_ptr<PaSession>> acquire_session_locked() {
  static std::weak_ptr<PaSession> current;
  if (auto live = current.lock()) return live;
  quiet_audio_library_diagnostics();
  if (PaError error = Pa_Initialize(); error != paNoError) return std::unexpected(pa_failure(error));
  // The session's destructor may run on any thread; it takes the mutex itself.
  std::shared_ptr<PaSession> session(new PaSession, [](PaSession* s) {
    std::lock_guard lock(pa_mutex());
    delete s;
  });
  current = session;
  return session;
}

struct FormatChoice {
  SampleFormat format;
  PaSampleFormat pa;
};
// Preference order for a device's default format: float first, then the common integer widths.
constexpr FormatChoice kFormats[] = {
    {SampleFormat::F32, paFloat32}, {SampleFormat::I16, paInt16}, {SampleFormat::I32, paInt32},
    {SampleFormat::I24, paInt24},   {SampleFormat::I8, paInt8},   {SampleFormat::U8, paUInt8},
};

std::optional<PaSampleFormat> to_pa_format(SampleFormat format) {
  for (const FormatChoice& choice : kFormats) {
    if (choice.format == format) return choice.pa;
  }
  return std::nullopt;
}

class PaDevice final : public AudioInputDevice {
 public:
  PaDevice(std::shared_ptr<PaSession> session, PaDeviceIndex index, const PaDeviceInfo& info,
           std::string host_api)
      : session_(std::move(session)),
        index_(index),
        name_(info.name != nullptr ? info.name : ""),
        host_api_(std::move(host_api)),
        max_input_channels_(info.maxInputChannels),
        default_sample_rate_(info.defaultSampleRate),
        latency_(info.defaultLowInputLatency) {}

  bool supports_input() const override { return max_input_channels_ > 0; }
  PlatformResult<std::string> id() const override { return host_api_ + ":" + name_; }
  std::string name() const override { return name_; }

  // PortAudio has no default channel count or sample type: the device gives at most two
  // channels (a stereo microphone stays stereo, a 32-channel virtual device is not opened
  // with 32) and the first sample type of kFormats that it accepts at its default rate.
  PlatformResult<InputConfig> default_input_config() const override {
    if (!supports_input()) return std::unexpected(PlatformError{"device has no input channels", 0});
    if (!(default_sample_rate_ >= 1.0 && default_sample_rate_ < 4294967296.0)) {
      return std::unexpected(PlatformError{"device reports no usable default sample rate", 0});
    }
    InputConfig config;
    config.sample_rate = static_cast<std::uint32_t>(std::lround(default_sample_rate_));
    config.channels = static_cast<std::uint16_t>(std::min(max_input_channels_, 2));
    std::lock_guard lock(pa_mutex());
    PaError last = paSampleFormatNotSupported;
    for (const FormatChoice& choice : kFormats) {
      PaStreamParameters params{index_, config.channels, choice.pa, latency_, nullptr};
      last = Pa_IsFormatSupported(&params, nullptr, default_sample_rate_);
      if (last == paFormatIsSupported) {
        config.sample_format = choice.format;
        return config;
      }
    }
    return std::unexpected(pa_failure(last));
  }

  PaDeviceIndex index() const { return index_; }
  PaTime latency() const { return latency_; }
  const std::shared_ptr<PaSession>& session() const { return session_; }

 private:
  std::shared_ptr<PaSession> session_;
  PaDeviceIndex index_;
  std::string name_;
  std::string host_api_;
  int max_input_channels_;
  double default_sample_rate_;
  PaTime latency_;
};

// What the PortAudio callbacks see. Lives until the stream is closed.
struct CallbackState {
  SampleFormat format;
  int channels;
  InputDataCallback on_data;
  InputErrorCallback on_error;
  std::atomic<bool> closing{false};
  std::vector<Int24> unpacked;  // scratch for packed 24-bit input, touched only by the callback
};

template <class T>
InputBlock typed_block(const void* input, std::size_t count) {
  return std::span<const T>(static_cast<const T*>(input), count);
}

int on_pa_data(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  if (input == nullptr) return paContinue;
  const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(state.channels);
  try {
    switch (state.format) {
      case SampleFormat::F32: state.on_data(typed_block<float>(input, count)); break;
      case SampleFormat::I16: state.on_data(typed_block<std::int16_t>(input, count)); break;
      case SampleFormat::I32: state.on_data(typed_block<std::int32_t>(input, count)); break;
      case SampleFormat::I8: state.on_data(typed_block<std::int8_t>(input, count)); break;
      case SampleFormat::U8: state.on_data(typed_block<std::uint8_t>(input, count)); break;
      case SampleFormat::I24: {
        // paInt24 is packed little-endian, three bytes per sample.
        const auto* bytes = static_cast<const unsigned char*>(input);
        state.unpacked.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          std::uint32_t raw = std::uint32_t{bytes[3 * i]} | (std::uint32_t{bytes[3 * i + 1]} << 8) |
                              (std::uint32_t{bytes[3 * i + 2]} << 16);
          // Sign-extend bit 23.
          state.unpacked[i].value = static_cast<std::int32_t>(raw ^ 0x800000u) - 0x800000;
        }
        state.on_data(std::span<const Int24>(state.unpacked));
        break;
      }
      default: break;  // open_input_stream refuses every other format
    }
  } catch (const std::exception& e) {
    // Nothing may unwind into PortAudio's C thread.
    state.on_error(std::string("audio callback failed: ") + e.what());
  } catch (...) {
    state.on_error("audio callback failed");
  }
  return paContinue;
}

// PortAudio calls this when the stream stops; unless we are closing it, the device stopped on
// its own (disconnected, server gone) and the owner must hear of it.
void on_pa_finished(void* user) {
  auto& state = *static_cast<CallbackState*>(user);
  if (!state.closing.load()) state.on_error("audio device stopped unexpectedly");
}

class PaStreamHandle final : public AudioInputStream {
 public:
  PaStreamHandle(std::shared_ptr<PaSession> session, PaStream* stream, std::unique_ptr<CallbackState> state)
      : session_(std::move(session)), stream_(stream), state_(std::move(state)) {}

  ~PaStreamHandle() override {
    state_->closing.store(true);
    std::lock_guard lock(pa_mutex());
    if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  PlatformResult<void> start() override {
    std::lock_guard lock(pa_mutex());
    if (PaError error = Pa_StartStream(stream_); error != paNoError) {
      return std::unexpected(pa_failure(error));
    }
    return {};
  }

 private:
  std::shared_ptr<PaSession> session_;  // declared first: released after the stream is closed
  PaStream* stream_;
  std::unique_ptr<CallbackState> state_;
};

class PortAudioInput final : public AudioInput {
 public:
  PlatformResult<std::vector<std::shared_ptr<const AudioInputDevice>>> devices() override {
    PlatformResult<std::shared_ptr<PaSession>> session;
    std::lock_guard lock(pa_mutex());
    session = acquire_session_locked();
    if (!session) return std::unexpected(session.error());
    PaHostApiIndex host = Pa_GetDefaultHostApi();
    const PaHostApiInfo* host_info = host >= 0 ? Pa_GetHostApiInfo(host) : nullptr;
    if (host_info == nullptr) return std::unexpected(pa_failure(host < 0 ? host : paInternalError));
    std::vector<std::shared_ptr<const AudioInputDevice>> list;
    for (int i = 0; i < host_info->deviceCount; ++i) {
      PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(host, i);
      const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
      if (info == nullptr) continue;
      list.push_back(std::make_shared<PaDevice>(*session, index, *info, host_info->name));
    }
    return list;
  }

  std::shared_ptr<const AudioInputDevice> default_input_device() override {
    PlatformResult<std::shared_ptr<PaSession>> session;
    std::lock_guard lock(pa_mutex());
    session = acquire_session_locked();
    if (!session) return nullptr;
    PaHostApiIndex host = Pa_GetDefaultHostApi();
    const PaHostApiInfo* host_info = host >= 0 ? Pa_GetHostApiInfo(host) : nullptr;
    if (host_info == nullptr || host_info->defaultInputDevice == paNoDevice) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(host_info->defaultInputDevice);
    if (info == nullptr) return nullptr;
    return std::make_shared<PaDevice>(*session, host_info->defaultInputDevice, *info, host_info->name);
  }

  PlatformResult<std::unique_ptr<AudioInputStream>> open_input_stream(
      const AudioInputDevice& device, const StreamConfig& config, SampleFormat format,
      InputDataCallback on_data, InputErrorCallback on_error) override {
    const auto* pa_device = dynamic_cast<const PaDevice*>(&device);
    if (pa_device == nullptr) return std::unexpected(PlatformError{"not a PortAudio device", 0});
    std::optional<PaSampleFormat> pa_format = to_pa_format(format);
    if (!pa_format) {
      return std::unexpected(PlatformError{
          "PortAudio cannot capture " + std::string(sample_format_name(format)) + " samples", 0});
    }
    auto state = std::make_unique<CallbackState>();
    state->format = format;
    state->channels = config.channels;
    state->on_data = std::move(on_data);
    state->on_error = std::move(on_error);

    PaStreamParameters params{pa_device->index(), config.channels, *pa_format, pa_device->latency(), nullptr};
    PaStream* stream = nullptr;
    std::lock_guard lock(pa_mutex());
    // Our default buffer is 20 ms. Left to choose (paFramesPerBufferUnspecified), ALSA's pulse
    // device hands out blocks of a few frames, far too small for per-block speech decisions.
    const unsigned long frames_per_buffer = std::max<unsigned long>(config.sample_rate / 50, 1);
    PaError error = Pa_OpenStream(&stream, &params, nullptr, static_cast<double>(config.sample_rate),
                                  frames_per_buffer, paNoFlag, on_pa_data, state.get());
    if (error != paNoError) return std::unexpected(pa_failure(error));
    if (error = Pa_SetStreamFinishedCallback(stream, on_pa_finished); error != paNoError) {
      Pa_CloseStream(stream);
      return std::unexpected(pa_failure(error));
    }
    return std::make_unique<PaStreamHandle>(pa_device->session(), stream, std::move(state));
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace zuv::platform
