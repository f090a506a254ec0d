/*
 * Runs the slow path of lock(): only a wait that outlasts the spin opens a profiler scope, so
 * short contention is counted but not timed.
 */
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace gorvane {

namespace {
std::atomic<uint64_t> contentions{0};
}

void CriticalSection::lock_contended()
{
	contentions.fetch_add(1, std::memory_order_relaxed);
	if (_lock.spin_lock(critical_section::SPIN_COUNT))
		return;
	profiler::Scope scope(_profiler_token);
	_lock.sleep_lock();
}

uint64_t critical_section::contention_count() { return contentions.load(std::memory_order_relaxed); }

} // namespace gorvane
