// A thread that ends while it holds a lock leaves it held; the next thread started, which glibc
// starts on the ended thread's stack and so on its thread pointer, does not pass for its holder,
// through the program's copy of the lock's code or a plug-in's. glibc's recursive mutex is held
// beside it as the reference.

#include "lock_copies.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>
#include <vector>

using recursive_lock::RecursiveLock;
using recursive_lock_test::Copy;

namespace {

// Rounds of each case: a thread ends holding, the next one tries.
constexpr int ROUNDS = 20;

// A lock and a mutex a thread ends holding: never left, so never destroyed, each at an address of
// its own (the thread sanitizer keeps its holder by the address).
struct KeptHeld
{
	RecursiveLock lock;
	pthread_mutex_t mutex;
};

KeptHeld &new_kept_held()
{
	static auto *const kept = new std::vector<KeptHeld *>;
	kept->push_back(new KeptHeld);
	pthread_mutexattr_t recursive;
	pthread_mutexattr_init(&recursive);
	pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&kept->back()->mutex, &recursive);
	pthread_mutexattr_destroy(&recursive);
	return *kept->back();
}

} // namespace

TEST(
	RecursiveLockThreadEnd, the_next_thread_on_the_thread_pointer_of_one_that_ended_holding_a_lock_is_refused)
{
	const LockSteps *plugin = recursive_lock_test::plugin_steps();
	ASSERT_NE(plugin, nullptr);
	const Copy copies[] = {{"the program", recursive_lock_test_steps()}, {"the plug-in", plugin}};
	for (const auto &c : copies) {
		int met = 0;
		for (int round = 0; round < ROUNDS; ++round) {
			KeptHeld &held = new_kept_held();
			RecursiveLock &lock = held.lock;
			pthread_mutex_t &mutex = held.mutex;

			pthread_t ended{};
			bool taken = false;
			std::thread([&] {
				taken = c.steps->try_lock(lock) && c.steps->try_lock(lock) && pthread_mutex_lock(&mutex) == 0;
				ended = pthread_self();
			}).join();
			ASSERT_TRUE(taken) << c.name;

			bool same_pointer = false, took = false, holds = false, left = false, took_mutex = false;
			std::thread([&] {
				same_pointer = pthread_equal(pthread_self(), ended) != 0;
				took = c.steps->try_lock(lock);
				holds = c.steps->held_by_caller(lock);
				left = c.steps->unlock(lock);
				took_mutex = pthread_mutex_trylock(&mutex) == 0;
			}).join();
			if (!same_pointer)
				continue;
			++met;
			EXPECT_FALSE(took_mutex) << c.name << ": the reference mutex was taken, round " << round;
			EXPECT_FALSE(took) << c.name << ": round " << round;
			EXPECT_FALSE(holds) << c.name << ": round " << round;
			EXPECT_FALSE(left) << c.name << ": round " << round;
		}
		EXPECT_GT(met, 0)
			<< c.name << ": no thread started on the thread pointer of one that ended; the case is not met";
	}
}
