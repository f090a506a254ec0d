#pragma once

// The high-resolution counter that the profiler and the console server time with: a monotonic clock
// in nanoseconds (frequency 1e9), and the processor's cycle counter, which is only passed on.

#include <cstdint>

namespace gorvane {

int64_t performance_counter();
int64_t performance_frequency();
uint64_t cycle_counter();
// The processor the calling thread runs on now.
uint32_t current_processor();
// Seconds since the counter value in `slot`, which then receives the present value.
double lap_seconds(int64_t &slot);

} // namespace gorvane
