#pragma once

// Clock: a stopwatch over the monotonic counter. lap() returns the seconds since the previous lap
// and restarts; a clock is started by one lap whose result is ignored.

#include <cstdint>

namespace gorvane {

struct Clock
{
	double lap();

	int64_t _counter = 0;
};

} // namespace gorvane
