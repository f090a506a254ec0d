/*
 * Wraps Linux and POSIX calls for debugging, clocks, sleeping and thread ids. The break and
 * debugger output both depend on one cached answer about the tracer, so a debugger attached after
 * the first query goes unnoticed.
 */
#include "foundation/utility/system.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace gorvane {
namespace system {

namespace {

bool read_tracer()
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return false;
	char line[256];
	bool traced = false;
	while (std::fgets(line, sizeof line, status)) {
		// The number after these 10 characters is the tracer's process id, 0 when there is none.
		if (std::strncmp(line, "TracerPid:", 10) == 0) {
			traced = std::atoi(line + 10) != 0;
			break;
		}
	}
	std::fclose(status);
	return traced;
}

} // namespace

// Read once: every log line asks, and a file read per line would cost more than the line.
bool debugger_attached()
{
	static const bool attached = read_tracer();
	return attached;
}

void debug_break()
{
	// Without a debugger, SIGTRAP would by default end the process.
	if (debugger_attached())
		std::raise(SIGTRAP);
}

void debugger_output(const char *text)
{
	if (debugger_attached())
		std::fputs(text, stderr);
}

double monotonic_seconds()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void sleep_milliseconds(uint32_t ms)
{
	// Nanoseconds must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
	timespec wait{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// A signal can cut the sleep short; the time left is written back to wait, so the retry sleeps
	// only the remainder.
	while (nanosleep(&wait, &wait) != 0) {
	}
}

LocalTime local_time()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	tm parts;
	localtime_r(&now.tv_sec, &parts);
	return {unsigned(parts.tm_hour), unsigned(parts.tm_min), unsigned(parts.tm_sec),
		unsigned(now.tv_nsec / 1000000)};
}

uint32_t current_thread_id() { return uint32_t(syscall(SYS_gettid)); }

} // namespace system
} // namespace gorvane
