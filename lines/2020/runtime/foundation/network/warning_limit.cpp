/*
 * Spends a fixed number of log places per window, with all state in the caller's WarningLimit. A
 * window that dropped something stays shut after its time is over until take_dropped() fetches the
 * count, so callers must keep asking for it.
 */
#include "foundation/network/warning_limit.h"

namespace gorvane {
namespace warning_limit {

namespace {

void start_window(WarningLimit &limit, double now)
{
	limit._window_start = now;
	limit._logged = 0;
}

} // namespace

bool allow(WarningLimit &limit, double now)
{
	if (now - limit._window_start >= limit.window_seconds) {
		// The count of the last window is told (take_dropped) before a new window starts.
		if (limit._dropped) {
			++limit._dropped;
			return false;
		}
		start_window(limit, now);
	}
	// With per_window 10, the first ten calls of a window pass and the eleventh makes _dropped 1.
	if (limit._logged < limit.per_window) {
		++limit._logged;
		return true;
	}
	++limit._dropped;
	return false;
}

bool has_room(const WarningLimit &limit, double now)
{
	if (now - limit._window_start >= limit.window_seconds)
		return limit._dropped == 0;
	return limit._logged < limit.per_window;
}

bool opens_window(const WarningLimit &limit, double now)
{
	return now - limit._window_start >= limit.window_seconds || limit._logged == 0;
}

uint32_t take_dropped(WarningLimit &limit, double now)
{
	if (limit._dropped == 0 || now - limit._window_start < limit.window_seconds)
		return 0;
	const uint32_t dropped = limit._dropped;
	limit._dropped = 0;
	start_window(limit, now);
	return dropped;
}

} // namespace warning_limit
} // namespace gorvane
