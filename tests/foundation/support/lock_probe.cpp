/*
 * Tries the lock from a new thread, because the lock is recursive and its owner's own try would
 * succeed.
 */
#include "support/lock_probe.h"

#include <thread>

namespace gorvane_test {

bool other_thread_can_lock(gorvane::CriticalSection &cs)
{
	bool taken = false;
	std::thread t([&] {
		taken = cs.try_lock();
		if (taken)
			cs.unlock();
	});
	t.join();
	return taken;
}

} // namespace gorvane_test
