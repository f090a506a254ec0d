#pragma once

// WarningLimit: at most `per_window` warnings in a window of `window_seconds`; the ones beyond are
// counted instead of logged, and their count is told once the window is over. A peer that causes
// a warning per message cannot flood the log (or every console client) that way.

#include <cstdint>

namespace gorvane {

struct WarningLimit
{
	uint32_t per_window = 10;
	double window_seconds = 1.0;

	double _window_start = -1e300;
	uint32_t _logged = 0;
	uint32_t _dropped = 0;
};

namespace warning_limit {
// Whether a warning may be logged at `now` (seconds on a steady clock); counts it as dropped when
// not.
bool allow(WarningLimit &limit, double now);
// Whether allow() would let a warning through at `now`; counts nothing.
bool has_room(const WarningLimit &limit, double now);
// Whether a warning let through at `now` would be the first of its window.
bool opens_window(const WarningLimit &limit, double now);
// The count of warnings dropped in a window that is over (then counting starts again), else 0.
uint32_t take_dropped(WarningLimit &limit, double now);
} // namespace warning_limit

} // namespace gorvane
