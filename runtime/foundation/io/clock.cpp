/*
 * Subtracts CLOCK_MONOTONIC readings as whole nanoseconds in int64_t, so rounding enters only in
 * the final conversion.
 */
#include "foundation/io/clock.h"

#include <time.h>

namespace gorvane {

double Clock::lap()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	int64_t now = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
	double seconds = double(now - _counter) / 1e9;
	_counter = now;
	return seconds;
}

} // namespace gorvane
