#include "foundation/thread/event.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(Event2013, a_timed_wait_wakes_on_a_set_from_another_thread)
{
	RawEvent event(true, false);
	std::thread setter([&] { event.set(); });
	EXPECT_TRUE(event.wait(10000));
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

TEST(Event2013, wait_for_either_wakes_when_the_other_thread_sets_one)
{
	for (int round = 0; round < 20; ++round) {
		Event a(true, false, "a"), b(true, false, "b");
		std::thread setter([&] {
			std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
			(round % 2 ? a : b).set();
		});
		wait_for_either(a, b);
		setter.join();
		EXPECT_TRUE(a.is_set() || b.is_set());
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
