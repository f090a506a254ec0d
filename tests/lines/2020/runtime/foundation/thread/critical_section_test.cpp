/*
 * Exercises a lock that its owning thread may take repeatedly: nested locking with another thread
 * asleep on it, a holder built from a null pointer, and four threads incrementing one counter. The
 * contention count is compared with a value read at the start, so contention counted earlier does
 * not matter.
 */
#include "foundation/thread/critical_section.h"

#include "test_support/sleeping_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace gorvane {
namespace {

TEST(CriticalSection2020, the_holder_takes_it_again_without_contention_and_others_wait_for_every_unlock)
{
	CriticalSection cs;
	const uint64_t before = critical_section::contention_count();
	cs.lock();
	// This makes two levels. The holder below adds a third and gives it back at the end of its
	// scope, so two unlocks are still owed.
	cs.lock("again");
	{
		CriticalSectionHolder third(cs);
	}
	EXPECT_EQ(critical_section::contention_count(), before);
	std::atomic<bool> taken{false};
	std::atomic<pid_t> other_id{0};
	std::thread other([&] {
		other_id = test_support::current_thread_id();
		CriticalSectionHolder hold(cs);
		taken = true;
	});
	// The other thread found it held, and waits on, asleep: it counted the contention before it
	// went to sleep.
	while (other_id == 0)
		std::this_thread::yield();
	EXPECT_TRUE(test_support::wait_until_asleep_in(
		other_id, test_support::is_futex_wait, [&] { return bool(taken); }));
	EXPECT_EQ(critical_section::contention_count(), before + 1);
	// One unlock of two wakes nobody: the thread sleeps on the moment it returns.
	cs.unlock();
	test_support::SleepingCall call;
	EXPECT_EQ(test_support::sleeping_call(other_id, call), test_support::CallState::ASLEEP);
	EXPECT_FALSE(taken);
	cs.unlock();
	other.join();
	EXPECT_TRUE(taken);
	EXPECT_EQ(critical_section::contention_count(), before + 1);
}

TEST(CriticalSection2020, a_null_holder_holds_nothing)
{
	CriticalSection cs;
	{
		CriticalSectionHolder nothing(static_cast<CriticalSection *>(nullptr));
	}
	cs.lock();
	cs.unlock();
	std::atomic<bool> taken{false};
	// A level left behind on cs would hang the join instead of failing an expectation.
	std::thread([&] {
		CriticalSectionHolder hold(cs);
		taken = true;
	}).join();
	EXPECT_TRUE(taken);
}

TEST(CriticalSection2020, serialises_contending_threads)
{
	CriticalSection cs;
	long counter = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; ++i) {
				CriticalSectionHolder outer(cs);
				CriticalSectionHolder inner(&cs, "inner");
				// The counter is a plain long, so overlapping threads could lose increments and
				// miss 4 * 20000 = 80000.
				counter = counter + 1;
			}
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(counter, 80000);
}

} // namespace
} // namespace gorvane
