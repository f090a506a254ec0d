#include "foundation/thread/event.h"

#include "test_support/sleeping_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gorvane;

TEST(Event2013, a_manual_event_stays_set_and_an_automatic_one_clears_on_wait)
{
	RawEvent manual(true, true);
	EXPECT_TRUE(manual.wait(0));
	EXPECT_TRUE(manual.is_set());
	manual.reset();
	EXPECT_FALSE(manual.wait(0));
	RawEvent automatic(false, false);
	automatic.set();
	EXPECT_TRUE(automatic.wait(10));
	EXPECT_FALSE(automatic.wait(0));
}

// The set comes once the waiter sleeps in its timed wait. The wait's hour is past the test's time
// limit: a set that does not wake the waiter fails the test, however slow the machine.
TEST(Event2013, a_timed_wait_wakes_on_a_set_from_another_thread)
{
	RawEvent event(true, false);
	std::atomic<bool> returned{false};
	std::thread setter([&, waiter = test_support::current_thread_id()] {
		EXPECT_TRUE(test_support::wait_until_asleep_in(
			waiter, test_support::is_futex_wait, [&] { return bool(returned); }));
		event.set();
	});
	EXPECT_TRUE(event.wait(3600 * 1000));
	returned = true;
	setter.join();
}

TEST(Event2013, wait_for_either_returns_at_once_when_one_is_set)
{
	Event a(true, false, "a"), b(true, true, "b");
	wait_for_either(a, b);
	EXPECT_TRUE(b.is_set());
	// The forwards are cleared again: a new forward is allowed.
	Event c(true, false, "c");
	a.set_forward(&c);
	a.set();
	EXPECT_TRUE(c.is_set());
	a.set_forward(nullptr);
}

// Each event set once the waiter sleeps in the wait, and set at once, racing the start of the
// wait (whichever way that race goes).
TEST(Event2013, wait_for_either_wakes_when_the_other_thread_sets_one)
{
	for (int round = 0; round < 20; ++round) {
		Event a(true, false, "a"), b(true, false, "b");
		Event &chosen = round % 2 ? a : b;
		const bool once_asleep = round < 4;
		std::atomic<bool> returned{false};
		std::thread setter([&, waiter = test_support::current_thread_id()] {
			if (once_asleep) {
				EXPECT_TRUE(test_support::wait_until_asleep_in(
					waiter, test_support::is_futex_wait, [&] { return bool(returned); }));
			}
			chosen.set();
		});
		wait_for_either(a, b);
		returned = true;
		setter.join();
		EXPECT_TRUE(chosen.is_set()) << round;
	}
}

namespace {

void forward_twice()
{
	Event a(true, false, "a");
	Event b(true, false, "b");
	Event c(true, false, "c");
	a.set_forward(&b);
	a.set_forward(&c);
}

} // namespace

TEST(Event2013DeathTest, an_event_forwards_to_one_event_at_a_time)
{
	EXPECT_EXIT(forward_twice(), testing::ExitedWithCode(1),
		"Assertion failed: !\\(e != nullptr && _forward_event != nullptr\\)");
}
