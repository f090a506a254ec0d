/*
 * Holds the process's one table of crash hooks and the plain stderr defaults for some of them.
 * crash_hooks() returns the table by writable reference, so a unit replaces a hook by assigning
 * its member, and later calls through the table use the new one.
 */
#include "foundation/error/crash_hooks.h"

#include "foundation/error/error_report.h"
#include "foundation/memory/allocator_stats.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace gorvane {

namespace crash_hooks_defaults {

void report(unsigned kind, const char *message, const char *text, const void *, unsigned)
{
	const char *system = kind == 0 ? "Lua Error" : "Crash";
	// The full text wins over the bare message; either may be null.
	const char *body = text ? text : message ? message : "Empty message";
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	tm local;
	localtime_r(&now.tv_sec, &local);
	std::fprintf(stderr, "%02u:%02u:%02u.%03u <<%s>>%s<</%s>>\n", unsigned(local.tm_hour),
		unsigned(local.tm_min), unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000), system, body,
		system);
	std::fflush(stderr);
}

void log_error(const char *system, const char *text)
{
	std::fprintf(stderr, "error:   [%s] %s\n", system ? system : "", text ? text : "");
	std::fflush(stderr);
}

} // namespace crash_hooks_defaults

namespace {
void print_allocator_stats(Array<char> &out) { allocator_stats::print_stats(out, nullptr); }
} // namespace

CrashHooks &crash_hooks()
{
	// The entries follow the member order of CrashHooks. The null ones are both console hooks, the
	// id-string flush and exit, so callers must test those before calling.
	static CrashHooks hooks = {error_report::call_crash_decorator_callbacks, nullptr, nullptr, nullptr,
		crash_hooks_defaults::log_error, print_allocator_stats, nullptr};
	return hooks;
}

} // namespace gorvane
