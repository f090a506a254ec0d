/*
 * Checks that the lock is recursive per thread and that a holder releases exactly what it took.
 * The owner cannot see this by trying the lock itself, so the tests ask from another thread
 * between the steps.
 */
#include "foundation/thread/critical_section.h"

#include "support/lock_probe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace gorvane;

using gorvane_test::other_thread_can_lock;

TEST(CriticalSection, is_free_for_others_only_after_as_many_unlocks_as_locks)
{
	CriticalSection cs;
	cs.lock();
	cs.lock();
	// The owner's try succeeds and counts as a third lock, so three unlocks are needed.
	EXPECT_TRUE(cs.try_lock());
	cs.unlock();
	EXPECT_FALSE(other_thread_can_lock(cs));
	cs.unlock();
	EXPECT_FALSE(other_thread_can_lock(cs));
	cs.unlock();
	EXPECT_TRUE(other_thread_can_lock(cs));
}

TEST(CriticalSectionHolder, try_only_on_a_lock_held_elsewhere_holds_nothing)
{
	CriticalSection cs;
	cs.lock();
	std::thread t([&] {
		CriticalSectionHolder holder(cs, true);
		EXPECT_FALSE(holder.held());
		// Unlocking a holder that holds nothing must not touch the other thread's lock.
		holder.unlock();
	});
	t.join();
	// The failed holder released nothing: the lock is still ours alone.
	EXPECT_FALSE(other_thread_can_lock(cs));
	cs.unlock();
	EXPECT_TRUE(other_thread_can_lock(cs));
}

TEST(CriticalSectionHolder, try_only_on_a_free_lock_holds_it)
{
	CriticalSection cs;
	{
		CriticalSectionHolder holder(cs, true);
		EXPECT_TRUE(holder.held());
		EXPECT_FALSE(other_thread_can_lock(cs));
	}
	// The holder's destructor has released the lock.
	EXPECT_TRUE(other_thread_can_lock(cs));
}

TEST(CriticalSectionHolder, unlock_twice_releases_once)
{
	CriticalSection cs;
	cs.lock();
	{
		CriticalSectionHolder holder(cs);
		holder.unlock();
		holder.unlock();
		EXPECT_FALSE(holder.held());
		// The test's own lock from the start is still counted. Had the second unlock released
		// again, the count would be 0 and the probe would succeed.
		EXPECT_FALSE(other_thread_can_lock(cs));
	}
	EXPECT_FALSE(other_thread_can_lock(cs));
	cs.unlock();
	EXPECT_TRUE(other_thread_can_lock(cs));
}

TEST(CriticalSectionHolder, serialises_contending_threads)
{
	static CriticalSection cs;
	long counter = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; ++i) {
				CriticalSectionHolder outer(cs);
				CriticalSectionHolder inner(cs);
				// A plain read and write, so without mutual exclusion updates could be lost and
				// the total fall short of 4 * 20000.
				counter = counter + 1;
			}
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(counter, 80000);
}
