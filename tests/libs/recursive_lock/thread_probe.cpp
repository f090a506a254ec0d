/*
 * Samples a thread's kernel state until it has settled asleep or time runs out.
 */
#include "thread_probe.h"

#include <chrono>

namespace recursive_lock_test {

bool stays_asleep(long tid)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	for (int asleep_in_a_row = 0; std::chrono::steady_clock::now() < deadline;) {
		// Any other state, 0 for an unreadable thread included, starts the count again.
		asleep_in_a_row = thread_state(tid) == 'S' ? asleep_in_a_row + 1 : 0;
		if (asleep_in_a_row == 10)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

} // namespace recursive_lock_test
