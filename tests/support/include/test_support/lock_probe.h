#pragma once

// Whether a lock is held, seen from outside: a thread of its own tries it and lets go at once. For
// any lock with try_lock() and unlock(), of whatever revision.

#include <thread>

namespace test_support {

// True when another thread can take `lock` right now (it is released again before this returns).
template <class Lock> bool other_thread_can_lock(Lock &lock)
{
	bool taken = false;
	std::thread([&] {
		taken = lock.try_lock();
		if (taken)
			lock.unlock();
	}).join();
	return taken;
}

} // namespace test_support
