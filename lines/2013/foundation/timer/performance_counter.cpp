/*
 * Reads the monotonic clock as one count of nanoseconds, which lap_seconds turns into elapsed
 * seconds, and reports the cycle counter and the processor number.
 */
#include "foundation/timer/performance_counter.h"

#include <sched.h>
#include <time.h>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace gorvane {

int64_t performance_counter()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t performance_frequency() { return 1000000000; }

uint64_t cycle_counter()
{
#if defined(__i386__) || defined(__x86_64__)
	return __rdtsc();
#else
	return uint64_t(performance_counter());
#endif
}

uint32_t current_processor()
{
	const int cpu = sched_getcpu();
	return cpu < 0 ? 0 : uint32_t(cpu);
}

double lap_seconds(int64_t &slot)
{
	// One reading ends this lap and starts the next, so no time is lost between laps.
	const int64_t now = performance_counter();
	const double seconds = double(now - slot) / double(performance_frequency());
	slot = now;
	return seconds;
}

} // namespace gorvane
