#include "zuv/speech/rolling_asr.hpp"

namespace zuv {

namespace {
constexpr std::size_t kSamplesPerMillisecond = 16;  // 16 kHz
}

Result<std::size_t> milliseconds_to_samples(std::uint32_t milliseconds) {
  if (milliseconds == 0) return fail(ZuvError::invalid_input(std::string(kStreamingZeroDurationMessage)));
  return static_cast<std::size_t>(milliseconds) * kSamplesPerMillisecond;
}

void trim_front(std::vector<float>& buffer, std::size_t keep) {
  if (buffer.size() <= keep) return;
  buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace zuv
