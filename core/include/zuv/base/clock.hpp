// The clock of stored records: unsigned 64-bit milliseconds since the Unix epoch.
//
// A stored time of 0 reads as "never" elsewhere, so these functions never return 0: a clock
// before the epoch (or exactly at it) gives 1, and a time too large for 64 bits saturates.
#pragma once

#include <chrono>
#include <cstdint>

namespace zuv {

// Milliseconds since the Unix epoch from the wall clock; see unix_time_ms_at.
std::uint64_t unix_time_ms();

// The time point in milliseconds since the epoch, rounded down. Returns 1 for a time point
// before the epoch and 18446744073709551615 when the value does not fit; never 0.
std::uint64_t unix_time_ms_at(std::chrono::system_clock::time_point now);

// The arithmetic of unix_time_ms_at on a time at or after the epoch, split into whole seconds
// and the nanoseconds of the second begun: seconds × 1000 + nanos ÷ 1 000 000 (rounded down).
// Returns 18446744073709551615 when the sum does not fit in 64 bits and 1 instead of 0.
std::uint64_t unix_time_ms_from_parts(std::uint64_t seconds, std::uint32_t subsecond_nanos);

}  // namespace zuv
