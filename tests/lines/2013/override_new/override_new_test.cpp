#include "foundation/error/error.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gorvane;

TEST(OverrideNew2013, new_and_delete_work_while_the_guard_is_off)
{
	EXPECT_FALSE(error::new_delete_guard());
	std::unique_ptr<int[]> numbers(new int[100]);
	numbers[99] = 1;
	EXPECT_EQ(numbers[99], 1);
}

TEST(OverrideNew2013DeathTest, new_complains_while_the_guard_is_set)
{
	EXPECT_EXIT(
		{
			error::set_new_delete_guard(true);
			// Kept through a volatile pointer: a compiler may drop a new and delete it can see whole.
			int *volatile p = new int(1);
			delete p;
		},
		testing::ExitedWithCode(1),
		"Assertion failed: !gorvane::error::new_delete_guard\\(\\)\n\nDon't use new!");
}
