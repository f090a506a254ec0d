// A thread that ends while it holds a lock leaves it held; the next thread started, which glibc
// starts on the ended thread's stack and so on its thread pointer, does not pass for its holder,
// through the program's copy of the lock's code or a plug-in's. glibc's recursive mutex is held
// beside it as the reference.

#include "forked_child.h"
#include "lock_copies.h"
#include "unknown_thread_id_place.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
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

namespace {

// ROUNDS times, through `copy`: a thread takes a lock (twice) and the reference mutex and ends;
// the next thread started neither takes, holds nor leaves either when it runs on the ended
// thread's pointer. The faults, one a line; a fault too when no round met that case.
std::string next_threads_after_ends(const Copy &copy)
{
	std::string faults;
	int met = 0;
	for (int round = 0; round < ROUNDS; ++round) {
		KeptHeld &held = new_kept_held();
		pthread_t ended{};
		bool taken = false;
		std::thread([&] {
			taken = copy.steps->try_lock(held.lock) && copy.steps->try_lock(held.lock) &&
				pthread_mutex_lock(&held.mutex) == 0;
			ended = pthread_self();
		}).join();
		if (!taken)
			return faults + copy.name + ": a free lock was not taken\n";

		bool same_pointer = false, took = false, holds = false, left = false, took_mutex = false;
		std::thread([&] {
			same_pointer = pthread_equal(pthread_self(), ended) != 0;
			took = copy.steps->try_lock(held.lock);
			holds = copy.steps->held_by_caller(held.lock);
			left = copy.steps->unlock(held.lock);
			took_mutex = pthread_mutex_trylock(&held.mutex) == 0;
		}).join();
		if (!same_pointer)
			continue;
		++met;
		const std::string where = std::string(copy.name) + ", round " + std::to_string(round) + ": ";
		if (took_mutex)
			faults += where + "the reference mutex was taken\n";
		if (took || holds || left)
			faults += where + "the next thread took, held or left the lock\n";
	}
	if (met == 0)
		faults += std::string(copy.name) +
			": no thread started on the thread pointer of one that ended; the case is not met\n";
	return faults;
}

} // namespace

// Through the program's copy and a plug-in's; the thread's id read where glibc keeps it, or (where
// that place is not known) asked of the kernel.
TEST(RecursiveLockThreadEnd, a_thread_on_the_pointer_of_one_that_ended_holding_a_lock_is_refused)
{
	const LockSteps *plugin = recursive_lock_test::plugin_steps();
	ASSERT_NE(plugin, nullptr);
	for (const Copy &copy : {Copy{"the program", recursive_lock_test_steps()}, Copy{"the plug-in", plugin}}) {
		const std::string faults = next_threads_after_ends(copy);
		EXPECT_TRUE(faults.empty()) << faults;
		const std::string unknown_place = recursive_lock_test::where_the_thread_id_place_is_unknown(
			[&] { return next_threads_after_ends(copy); });
		EXPECT_TRUE(unknown_place.empty()) << "the place of a thread's id unknown:\n" << unknown_place;
	}
}
