#include "recursive_lock/recursive_lock.h"

#include "thread_probe.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using recursive_lock::RecursiveLock;
using recursive_lock_test::free_for_another_thread;
using recursive_lock_test::thread_state;

TEST(RecursiveLock, is_free_for_others_only_after_as_many_unlocks_as_takings)
{
	// Each case takes the lock `depth` times, every other time by try_lock.
	for (int depth : {1, 2, 5}) {
		RecursiveLock lock;
		for (int i = 0; i < depth; ++i) {
			if (i % 2)
				EXPECT_TRUE(lock.try_lock()) << depth;
			else
				lock.lock();
		}
		for (int i = 0; i < depth; ++i) {
			EXPECT_FALSE(free_for_another_thread(lock)) << depth << " " << i;
			EXPECT_TRUE(lock.unlock()) << depth << " " << i;
		}
		EXPECT_TRUE(free_for_another_thread(lock)) << depth;
		EXPECT_FALSE(lock.held_by_caller()) << depth;
	}
}

TEST(RecursiveLock, unlock_by_a_thread_that_does_not_hold_it_does_nothing)
{
	RecursiveLock lock;
	EXPECT_FALSE(lock.unlock());
	lock.lock();
	bool released = true;
	std::thread([&] { released = lock.unlock(); }).join();
	EXPECT_FALSE(released);
	EXPECT_FALSE(free_for_another_thread(lock));
	EXPECT_TRUE(lock.unlock());
	EXPECT_FALSE(lock.unlock());
	EXPECT_TRUE(free_for_another_thread(lock));
}

TEST(RecursiveLock, try_lock_fails_while_another_thread_holds_it_and_succeeds_after)
{
	RecursiveLock lock;
	std::atomic<int> stage{0};
	std::thread holder([&] {
		lock.lock();
		EXPECT_TRUE(lock.try_lock()); // again, by the holder
		stage = 1;
		while (stage != 2)
			std::this_thread::yield();
		lock.unlock();
		stage = 3;
		while (stage != 4)
			std::this_thread::yield();
		lock.unlock();
	});
	while (stage != 1)
		std::this_thread::yield();
	EXPECT_FALSE(lock.try_lock());
	EXPECT_FALSE(lock.spin_lock(100));
	EXPECT_FALSE(lock.held_by_caller());
	stage = 2;
	while (stage != 3)
		std::this_thread::yield();
	EXPECT_FALSE(lock.try_lock()); // still held once
	stage = 4;
	holder.join();
	EXPECT_TRUE(lock.try_lock());
	EXPECT_TRUE(lock.held_by_caller());
	EXPECT_TRUE(lock.unlock());
}

// Every thread takes the lock nested and by try_lock and bumps plain counters under it; with no
// spin every contended taking sleeps in the kernel.
TEST(RecursiveLock, serialises_contending_threads)
{
	for (uint32_t spins : {0u, 40u, recursive_lock::SPIN_COUNT}) {
		RecursiveLock lock;
		long counter = 0, nested = 0;
		std::vector<std::thread> threads;
		for (int t = 0; t < 8; ++t)
			threads.emplace_back([&, t] {
				for (int i = 0; i < 5000; ++i) {
					if ((i + t) % 4 == 0) {
						while (!lock.try_lock())
							std::this_thread::yield();
					} else {
						lock.lock(spins);
					}
					lock.lock(spins);
					++counter;
					nested += lock.held_by_caller();
					lock.unlock();
					lock.unlock();
				}
			});
		for (std::thread &t : threads)
			t.join();
		EXPECT_EQ(counter, 40000) << spins;
		EXPECT_EQ(nested, 40000) << spins;
		EXPECT_TRUE(free_for_another_thread(lock)) << spins;
	}
}

// A holder that keeps the lock a long time: the threads that wait for it sleep in the kernel
// rather than spin, and each gets it once the holder leaves.
TEST(RecursiveLock, waiters_of_a_sleeping_holder_sleep_and_get_it_after)
{
	RecursiveLock lock;
	lock.lock();
	constexpr int WAITERS = 3;
	std::atomic<long> tids[WAITERS] = {};
	std::atomic<int> got{0};
	std::vector<std::thread> waiters;
	for (int w = 0; w < WAITERS; ++w)
		waiters.emplace_back([&, w] {
			tids[w] = long(syscall(SYS_gettid));
			lock.lock();
			got.fetch_add(1);
			lock.unlock();
		});
	// Every waiter seen asleep at ten samples in a row, well past its spin; a spinning or yielding
	// thread stays runnable.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	int asleep_in_a_row = 0;
	while (asleep_in_a_row < 10 && std::chrono::steady_clock::now() < deadline) {
		bool all_asleep = true;
		for (auto &tid : tids)
			all_asleep = all_asleep && tid != 0 && thread_state(tid) == 'S';
		asleep_in_a_row = all_asleep ? asleep_in_a_row + 1 : 0;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_EQ(asleep_in_a_row, 10) << "the waiters did not all sleep";
	EXPECT_EQ(got, 0);
	EXPECT_TRUE(lock.unlock());
	for (std::thread &t : waiters)
		t.join();
	EXPECT_EQ(got, WAITERS);
	EXPECT_TRUE(free_for_another_thread(lock));
}

namespace {

// Taken before any initialiser of the program ran, the lock's own among them, and held into main.
// Constant-initialised and never destroyed: a run that lists the tests ends with it still held.
struct KeptLock
{
	constexpr KeptLock() : lock() {}
	~KeptLock() {}
	union
	{
		RecursiveLock lock;
	};
};
KeptLock taken_before_initialisers;
bool taken_first = false;
[[gnu::constructor(101)]] void take_before_initialisers()
{
	taken_first = taken_before_initialisers.lock.try_lock();
}

} // namespace

TEST(RecursiveLock, a_lock_taken_before_the_initialisers_stays_its_takers)
{
	ASSERT_TRUE(taken_first);
	RecursiveLock &lock = taken_before_initialisers.lock;
	EXPECT_TRUE(lock.held_by_caller());
	EXPECT_FALSE(free_for_another_thread(lock));
	EXPECT_TRUE(lock.unlock());
	EXPECT_TRUE(free_for_another_thread(lock));
}
