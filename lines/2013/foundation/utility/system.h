#pragma once

// The few operating-system services the 2013 core needs beyond locks and memory: the debugger
// (attached when /proc/self/status names a tracer), the monotonic clock, sleeping and local time.

#include <cstdint>

namespace gorvane {
namespace system {

// Whether a debugger was attached when first asked.
bool debugger_attached();
// Stops in the attached debugger; does nothing without one.
void debug_break();
// Text for an attached debugger (stderr while one is attached, nowhere otherwise).
void debugger_output(const char *text);
// Seconds on a clock that never goes back.
double monotonic_seconds();
void sleep_milliseconds(uint32_t ms);
// Local wall-clock time.
struct LocalTime
{
	unsigned hour, minute, second, millisecond;
};
LocalTime local_time();
// The kernel's id of the calling thread.
uint32_t current_thread_id();

} // namespace system
} // namespace gorvane
