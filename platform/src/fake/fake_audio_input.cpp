#include "zuv/platform/fake_audio_input.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zuv::platform {

namespace {

constexpr SampleFormat kBufferFormats[] = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24, SampleFormat::I32,
    SampleFormat::I64, SampleFormat::U8,  SampleFormat::U16, SampleFormat::U24,
    SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64,
};
static_assert(std::size(kBufferFormats) == std::variant_size_v<SampleBuffer>);

std::size_t buffer_size(const SampleBuffer& buffer) {
  return std::visit([](const auto& v) { return v.size(); }, buffer);
}

// The block [first, first + count) of the buffer as the matching InputBlock alternative.
InputBlock block_of(const SampleBuffer& buffer, std::size_t first, std::size_t count) {
  return std::visit(
      [&](const auto& v) -> InputBlock {
        using T = typename std::decay_t<decltype(v)>::value_type;
        return std::span<const T>(v.data() + first, count);
      },
      buffer);
}

}  // namespace

SampleFormat sample_buffer_format(const SampleBuffer& buffer) { return kBufferFormats[buffer.index()]; }

struct FakeAudioInput::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<FakeInputDevice> devices;
  std::optional<std::string> default_id;
  std::optional<std::string> enumeration_error;
  std::optional<std::string> open_error;
  std::optional<std::string> start_error;
  bool start_stalled = false;
  bool lookup_fault = false;
  FakePlayback playback;
  std::optional<FakeOpenedStream> last_opened;

  // The open stream (at most one is expected; a newer one replaces the older as the target).
  std::uint64_t stream_serial = 0;
  bool stream_open = false;
  bool played = false;
  bool lost = false;
  InputErrorCallback on_error;
};

namespace {

class FakeDevice final : public AudioInputDevice {
 public:
  explicit FakeDevice(FakeInputDevice description) : d_(std::move(description)) {}
  bool supports_input() const override { return d_.supports_input; }
  PlatformResult<std::string> id() const override {
    if (!d_.id_readable) return std::unexpected(PlatformError{"device identifier is unreadable", 0});
    return d_.id;
  }
  std::string name() const override { return d_.name; }
  PlatformResult<InputConfig> default_input_config() const override {
    if (const auto* error = std::get_if<std::string>(&d_.config)) {
      return std::unexpected(PlatformError{*error, 0});
    }
    return std::get<InputConfig>(d_.config);
  }
  const std::string& raw_id() const { return d_.id; }

 private:
  FakeInputDevice d_;
};

class FakeStream final : public AudioInputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioInput::Shared> shared, std::uint64_t serial, FakePlayback playback,
             std::uint16_t channels, InputDataCallback on_data)
      : shared_(std::move(shared)),
        serial_(serial),
        playback_(std::move(playback)),
        channels_(std::max<std::uint16_t>(channels, 1)),
        on_data_(std::move(on_data)) {}

  ~FakeStream() override {
    {
      std::lock_guard lock(shared_->mutex);
      stopping_ = true;
      if (shared_->stream_serial == serial_) {
        shared_->stream_open = false;
        shared_->on_error = nullptr;
      }
    }
    shared_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  PlatformResult<void> start() override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->start_stalled; });
    if (shared_->start_error) return std::unexpected(PlatformError{*shared_->start_error, 0});
    if (!thread_.joinable()) thread_ = std::thread([this] { play(); });
    return {};
  }

 private:
  // Whether delivery must end: the stream is being released or its device was lost.
  bool halted_locked() const { return stopping_ || (shared_->stream_serial == serial_ && shared_->lost); }

  void play() {
    const std::size_t total = buffer_size(playback_.samples);
    const std::size_t block = std::max<std::size_t>(playback_.block_frames, 1) * channels_;
    for (std::size_t first = 0; first < total; first += block) {
      {
        std::lock_guard lock(shared_->mutex);
        if (halted_locked()) return;
      }
      on_data_(block_of(playback_.samples, first, std::min(block, total - first)));
      if (playback_.block_interval.count() > 0) {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, playback_.block_interval, [&] { return halted_locked(); });
      }
    }
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stream_serial == serial_) shared_->played = true;
    }
    shared_->changed.notify_all();
  }

  std::shared_ptr<FakeAudioInput::Shared> shared_;
  std::uint64_t serial_;
  FakePlayback playback_;
  std::size_t channels_;
  InputDataCallback on_data_;
  bool stopping_ = false;  // guarded by shared_->mutex
  std::thread thread_;
};

}  // namespace

FakeAudioInput::FakeAudioInput() : shared_(std::make_shared<Shared>()) {}
FakeAudioInput::~FakeAudioInput() = default;

void FakeAudioInput::set_devices(std::vector<FakeInputDevice> devices) {
  std::lock_guard lock(shared_->mutex);
  shared_->devices = std::move(devices);
}
void FakeAudioInput::set_default_device(std::optional<std::string> id) {
  std::lock_guard lock(shared_->mutex);
  shared_->default_id = std::move(id);
}
void FakeAudioInput::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->enumeration_error = std::move(error);
}
void FakeAudioInput::refuse_open(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->open_error = std::move(error);
}
void FakeAudioInput::refuse_start(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->start_error = std::move(error);
}
void FakeAudioInput::stall_start(bool stall) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->start_stalled = stall;
  }
  shared_->changed.notify_all();
}
void FakeAudioInput::throw_on_lookup(bool fault) {
  std::lock_guard lock(shared_->mutex);
  shared_->lookup_fault = fault;
}
void FakeAudioInput::set_playback(FakePlayback playback) {
  std::lock_guard lock(shared_->mutex);
  shared_->playback = std::move(playback);
}

void FakeAudioInput::emit_error(const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stream_open && shared_->on_error) shared_->on_error(text);
}

void FakeAudioInput::vanish() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stream_open || !shared_->last_opened) return;
    const std::string& id = shared_->last_opened->device_id;
    std::erase_if(shared_->devices, [&](const FakeInputDevice& d) { return d.id == id; });
    if (shared_->default_id == id) shared_->default_id.reset();
    shared_->lost = true;
    if (shared_->on_error) shared_->on_error(kFakeDeviceLostText);
  }
  shared_->changed.notify_all();
}

bool FakeAudioInput::wait_until_played(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->played; });
}

bool FakeAudioInput::wait_until_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return !shared_->stream_open; });
}

std::optional<FakeOpenedStream> FakeAudioInput::last_opened() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_opened;
}

bool FakeAudioInput::stream_open() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stream_open;
}

PlatformResult<std::vector<std::shared_ptr<const AudioInputDevice>>> FakeAudioInput::devices() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->lookup_fault) throw std::runtime_error("fake audio layer fault");
  if (shared_->enumeration_error) return std::unexpected(PlatformError{*shared_->enumeration_error, 0});
  std::vector<std::shared_ptr<const AudioInputDevice>> list;
  for (const FakeInputDevice& d : shared_->devices) list.push_back(std::make_shared<FakeDevice>(d));
  return list;
}

std::shared_ptr<const AudioInputDevice> FakeAudioInput::default_input_device() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->lookup_fault) throw std::runtime_error("fake audio layer fault");
  if (!shared_->default_id) return nullptr;
  for (const FakeInputDevice& d : shared_->devices) {
    if (d.id == *shared_->default_id) return std::make_shared<FakeDevice>(d);
  }
  return nullptr;
}

PlatformResult<std::unique_ptr<AudioInputStream>> FakeAudioInput::open_input_stream(
    const AudioInputDevice& device, const StreamConfig& config, SampleFormat format,
    InputDataCallback on_data, InputErrorCallback on_error) {
  const auto* fake = dynamic_cast<const FakeDevice*>(&device);
  if (fake == nullptr) return std::unexpected(PlatformError{"not a fake device", 0});
  std::lock_guard lock(shared_->mutex);
  if (shared_->open_error) return std::unexpected(PlatformError{*shared_->open_error, 0});
  const bool present = std::ranges::any_of(shared_->devices, [&](const FakeInputDevice& d) { return d.id == fake->raw_id(); });
  if (!present) return std::unexpected(PlatformError{"device is not connected", 0});
  if (format != sample_buffer_format(shared_->playback.samples)) {
    return std::unexpected(PlatformError{"fake device plays " +
                                         std::string(sample_format_name(sample_buffer_format(shared_->playback.samples))) +
                                         " samples, not " + std::string(sample_format_name(format)), 0});
  }
  shared_->last_opened = FakeOpenedStream{fake->raw_id(), config, format};
  shared_->stream_serial += 1;
  shared_->stream_open = true;
  shared_->played = false;
  shared_->lost = false;
  shared_->on_error = std::move(on_error);
  return std::make_unique<FakeStream>(shared_, shared_->stream_serial, shared_->playback, config.channels,
                                      std::move(on_data));
}

}  // namespace zuv::platform
