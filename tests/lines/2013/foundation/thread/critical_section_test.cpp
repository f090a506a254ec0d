/*
 * Checks who holds a CriticalSection after nested locks, holders and conditional locks. Most
 * checks ask a second, short-lived thread to try the lock, since the holding thread's own try
 * would succeed and prove nothing. In the missed-try test an owner thread holds the lock while the
 * test's thread tries.
 */
#include "foundation/thread/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gorvane;

namespace {

// Whether another thread could take the lock right now.
bool free_for_another_thread(CriticalSection &cs)
{
	bool taken = false;
	std::thread other([&] {
		taken = cs.try_lock();
		if (taken)
			cs.unlock();
	});
	other.join();
	return taken;
}

} // namespace

TEST(CriticalSection2013, the_holding_thread_may_lock_again)
{
	CriticalSection cs;
	cs.lock();
	EXPECT_TRUE(cs.try_lock());
	cs.unlock();
	EXPECT_FALSE(free_for_another_thread(cs));
	cs.unlock();
	EXPECT_TRUE(free_for_another_thread(cs));
}

TEST(CriticalSection2013, a_holder_released_twice_unlocks_once)
{
	CriticalSection cs;
	cs.lock();
	{
		CriticalSectionHolder hold(cs);
		hold.release();
		// The lock is held twice at first, by lock() and by the holder. One release leaves
		// lock()'s hold; this second one, and the destructor, must not take that too.
		hold.release();
		EXPECT_FALSE(free_for_another_thread(cs));
	}
	EXPECT_FALSE(free_for_another_thread(cs));
	cs.unlock();
	EXPECT_TRUE(free_for_another_thread(cs));
}

TEST(CriticalSection2013, a_try_only_holder_that_missed_does_not_unlock)
{
	CriticalSection cs;
	std::atomic<int> stage{0};
	std::thread owner([&] {
		cs.lock();
		stage = 1;
		// Keeps the lock until the attempt's destructor has run.
		while (stage != 2)
			std::this_thread::yield();
		cs.unlock();
	});
	while (stage != 1)
		std::this_thread::yield();
	{
		CriticalSectionHolder attempt(cs, true);
		EXPECT_FALSE(attempt.holds());
	}
	stage = 2;
	owner.join();
	EXPECT_TRUE(free_for_another_thread(cs));
	CriticalSectionHolder taken(cs, true);
	EXPECT_TRUE(taken.holds());
}

TEST(CriticalSection2013, a_conditional_lock_that_is_not_engaged_does_nothing)
{
	CriticalSection cs;
	{
		ConditionalLock idle(cs, false);
		EXPECT_TRUE(free_for_another_thread(cs));
	}
	{
		ConditionalLock engaged(cs, true);
		EXPECT_FALSE(free_for_another_thread(cs));
	}
	EXPECT_TRUE(free_for_another_thread(cs));
}
