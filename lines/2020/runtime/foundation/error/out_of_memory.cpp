/*
 * Lets the first caller in the process through to log the allocator statistics and, if the memory
 * globals ask for it, show the box; later callers return at once.
 */
#include <atomic>

#include "foundation/collection/array.h"
#include "foundation/error/crash_hooks.h"
#include "foundation/error/deadlock_detector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

namespace {
// Atomic, so two threads running dry at once do not both report.
std::atomic<uint32_t> out_of_memory_count{0};
} // namespace

void out_of_memory()
{
	if (out_of_memory_count.fetch_add(1) + 1 > 1)
		return;
	deadlock_detector::PauseScope pause;
	if (crash_hooks().print_allocator_stats && memory_globals::is_inited()) {
		TempAllocator<16384> ta;
		Array<char> report(ta);
		crash_hooks().print_allocator_stats(report);
		// Ends the collected characters with a terminator, because log_error is handed only a
		// pointer and no length.
		report.push_back(0);
		crash_hooks().log_error("Memory", report.begin());
	}
	if (memory_globals::out_of_memory_box())
		fatal_error_box("Out of memory.\nPlease close all background applications and try again.");
}

} // namespace gorvane
