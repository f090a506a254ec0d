#include "foundation/memory/allocator_lock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace gorvane;

namespace {

bool free_for_another_thread(CriticalSection &cs)
{
	bool taken = false;
	std::thread t([&] {
		taken = cs.try_lock();
		if (taken)
			cs.unlock();
	});
	t.join();
	return taken;
}

} // namespace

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
			EXPECT_EQ(!free_for_another_thread(cs), c.locks) << c.flag;
		}
		EXPECT_TRUE(free_for_another_thread(cs)) << c.flag;
	}
}
