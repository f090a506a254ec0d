#pragma once

// What the lock's tests ask of other threads: whether one could take a lock now, and whether a
// thread sleeps.

#include "recursive_lock/recursive_lock.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace recursive_lock_test {

// Whether another thread could take the lock right now.
inline bool free_for_another_thread(recursive_lock::RecursiveLock &lock)
{
	bool taken = false;
	std::thread other([&] {
		taken = lock.try_lock();
		if (taken)
			lock.unlock();
	});
	other.join();
	return taken;
}

// A thread of this process as the kernel reports it: 'R' running or runnable, 'S' asleep, ...; 0
// when it cannot be read.
inline char thread_state(long tid)
{
	std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The name in parentheses may hold anything; the state follows its last ')'.
	const size_t close = text.rfind(')');
	return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

} // namespace recursive_lock_test

namespace recursive_lock_test {

// Waits until the thread has been seen asleep at ten samples in a row, well past any spin (a
// spinning or yielding thread stays runnable); false when that did not happen within a minute.
bool stays_asleep(long tid);

} // namespace recursive_lock_test
