/*
 * Runs a given number of uncontended or contended take and leave pairs on one of three locks. The
 * locks are file-level objects, so threads that call in with the same contender compete for the
 * same one.
 */
#include "take_and_leave.h"

#include "recursive_lock/recursive_lock.h"

#include <pthread.h>

namespace {

// Keeps the compiler from merging or dropping the pairs.
inline void compiler_fence() { asm volatile("" ::: "memory"); }

template <class Take, class Leave> void repeat(int64_t pairs, Take take, Leave leave)
{
	for (int64_t i = 0; i < pairs; ++i) {
		take();
		compiler_fence();
		leave();
	}
}

recursive_lock::RecursiveLock lock;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t recursive_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

} // namespace

void recursive_lock_bench_take_and_leave(int contender, int64_t pairs)
{
	using namespace recursive_lock_bench;
	// The choice is made once, outside the loop, so its cost is not paid per pair.
	switch (contender) {
	case RECURSIVE_LOCK:
		repeat(
			pairs, [] { lock.lock(); }, [] { lock.unlock(); });
		break;
	case SYSTEM_MUTEX:
		repeat(
			pairs, [] { pthread_mutex_lock(&mutex); }, [] { pthread_mutex_unlock(&mutex); });
		break;
	case SYSTEM_RECURSIVE_MUTEX:
		repeat(
			pairs, [] { pthread_mutex_lock(&recursive_mutex); },
			[] { pthread_mutex_unlock(&recursive_mutex); });
		break;
	}
}
