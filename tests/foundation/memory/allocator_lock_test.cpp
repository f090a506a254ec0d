/*
 * Checks that an AllocatorLock keeps its critical section for the length of its scope only when
 * the flag equals 1, using other_thread_can_lock as the probe.
 */
#include "foundation/memory/allocator_lock.h"

#include "support/lock_probe.h"

#include <gtest/gtest.h>

using namespace gorvane;

using gorvane_test::other_thread_can_lock;

TEST(AllocatorLock, locks_only_when_the_flag_is_exactly_one)
{
	struct Case
	{
		uint32_t flag;
		bool locks;
	};
	for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
		CriticalSection cs;
		{
			AllocatorLock lock(c.flag, cs);
			EXPECT_EQ(!other_thread_can_lock(cs), c.locks) << c.flag;
		}
		EXPECT_TRUE(other_thread_can_lock(cs)) << c.flag;
	}
}
