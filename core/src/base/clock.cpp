#include "zuv/base/clock.hpp"

#include <limits>

namespace zuv {

std::uint64_t unix_time_ms() { return unix_time_ms_at(std::chrono::system_clock::now()); }

std::uint64_t unix_time_ms_at(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return 1;
  }
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return unix_time_ms_from_parts(static_cast<std::uint64_t>(seconds.count()),
                                 static_cast<std::uint32_t>(nanos.count()));
}

std::uint64_t unix_time_ms_from_parts(std::uint64_t seconds, std::uint32_t subsecond_nanos) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t millis = 0;
  if (__builtin_mul_overflow(seconds, std::uint64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, std::uint64_t{subsecond_nanos / 1'000'000U}, &millis)) {
    return kMax;
  }
  return millis == 0 ? 1 : millis;
}

}  // namespace zuv
