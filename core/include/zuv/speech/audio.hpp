// Audio as it travels between capture, voice activity, recognition and the wake phrase:
// 32-bit float samples with their rate and channel count. Every chunk that leaves the
// microphone input is 16000 Hz mono, the canonical form of all later stages.
#pragma once

#include <cstdint>
#include <vector>

namespace zuv {

struct AudioFormat {
  std::uint32_t sample_rate = 16000;  // samples per second per channel
  std::uint16_t channels = 1;

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

inline constexpr AudioFormat kCanonicalAudioFormat{16000, 1};

struct AudioChunk {
  std::vector<float> samples;  // interleaved by frame when there is more than one channel
  AudioFormat format;
};

}  // namespace zuv
