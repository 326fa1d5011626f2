#include "zuv/base/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zuv/base/error.hpp"

namespace zuv {

bool try_fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxPerCall = 256;  // getentropy refuses larger requests
  while (!out.empty()) {
    const std::size_t chunk = std::min(out.size(), kMaxPerCall);
    if (getentropy(out.data(), chunk) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out = out.subspan(chunk);
  }
  return true;
}

void fill_random(std::span<std::uint8_t> out) {
  if (!try_fill_random(out)) fatal("random source unavailable");
}

std::string new_uuid_v4() {
  auto bytes = random_array<16>();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace zuv
