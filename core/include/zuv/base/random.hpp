// Random bytes and identifiers from the operating system's random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zuv {

// Fills `out` from getentropy (at most 256 bytes per call, retried on EINTR). Any other
// failure ends the process through zuv::fatal("random source unavailable"): nothing that
// needs randomness (keys, nonces, identifiers) can go on safely without it.
void fill_random(std::span<std::uint8_t> out);

// The same drawing, for a caller that can report the failure itself: false when the random
// source fails (the bytes of `out` are then unspecified and must not be used).
bool try_fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  fill_random(out);
  return out;
}

// A random UUID version 4: 36 characters, lower-case hex in 8-4-4-4-12 groups.
std::string new_uuid_v4();

}  // namespace zuv
