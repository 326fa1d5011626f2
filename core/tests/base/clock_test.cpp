#include "zuv/base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace zuv {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(UnixTimeMs, ArithmeticRoundsDownSaturatesAndNeverGivesZero) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, 1},                  // exactly the epoch
      {0, 1, 1},                  // 1 ns
      {0, 999'999, 1},            // just under 1 ms
      {0, 1'000'000, 1},          // exactly 1 ms
      {0, 2'999'999, 2},          // rounded down, not to nearest
      {0, 999'999'999, 999},
      {1, 0, 1000},
      {1, 999'999'999, 1999},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      // The largest seconds whose product fits: the sum fits up to the maximum itself.
      {kMax / 1000, 614'999'999, kMax - 1},
      {kMax / 1000, 615'000'000, kMax},
      {kMax / 1000, 616'000'000, kMax},  // overflow in the addition
      {kMax / 1000 + 1, 0, kMax},        // overflow in the multiplication
      {kMax, 999'999'999, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_time_ms_from_parts(c.seconds, c.nanos), c.expected)
        << c.seconds << " s + " << c.nanos << " ns";
  }
}

TEST(UnixTimeMs, TimePointsBeforeOrAtTheEpochGiveOne) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point at;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {epoch - 1ns, 1},
      {epoch - 1500ms, 1},
      {epoch - 24h * 365 * 100, 1},
      {epoch, 1},
      {epoch + 999'999ns, 1},
      {epoch + 1ms, 1},
      {epoch + 2ms + 999'999ns, 2},
      // 2024-01-01T00:00:00.123456Z
      {system_clock::time_point(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1)) + 123'456us,
       1'704'067'200'123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_time_ms_at(c.at), c.expected) << c.at.time_since_epoch().count();
  }
}

TEST(UnixTimeMs, ReadsTheWallClock) {
  const std::uint64_t before = unix_time_ms_at(system_clock::now());
  const std::uint64_t now = unix_time_ms();
  const std::uint64_t after = unix_time_ms_at(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'600'000'000'000U);  // not a constant near 0 or 1
}

}  // namespace
}  // namespace zuv
