/*
 * Keeps the pointer to the installed detector and counts pauses on it. Installing, pausing and
 * unpausing share one lock, while exists() only reads the atomic pointer.
 */
#include "foundation/error/deadlock_detector.h"

#include "foundation/error/error.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {
namespace deadlock_detector {

namespace {
CriticalSection &detector_lock() { return process_section<ProcessSection::DEADLOCK_DETECTOR>(); }
std::atomic<DeadlockDetector *> detector{nullptr};
// The line the report names, fixed so that reports read the same from build to build.
constexpr int UNPAUSE_LINE = 42;
} // namespace

bool exists() { return detector.load(std::memory_order_acquire) != nullptr; }

// Once this returns, no pause or unpause is still using the previous detector, since both touch it
// only under the lock.
void install(DeadlockDetector *d)
{
	CriticalSectionHolder hold(detector_lock());
	detector.store(d, std::memory_order_release);
}

void pause()
{
	CriticalSectionHolder hold(detector_lock());
	if (DeadlockDetector *d = detector.load(std::memory_order_acquire))
		d->holders.fetch_add(1);
}

void unpause()
{
	CriticalSectionHolder hold(detector_lock());
	DeadlockDetector *d = detector.load(std::memory_order_acquire);
	if (!d)
		return;
	d->_ticks_since_unpause = 0;
	// fetch_sub returns the count before the subtraction: 1 leaves 0 and passes, while 0 leaves -1
	// and is reported as an unpause without a pause.
	if (d->holders.fetch_sub(1) - 1 < 0)
		error::report_assert(
			UNPAUSE_LINE, "DeadlockDetector::unpause", __FILE__, "holders >= 0", "Assertion failed");
}

} // namespace deadlock_detector
} // namespace gorvane
