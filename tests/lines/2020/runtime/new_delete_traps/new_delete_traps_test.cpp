/*
 * Checks operator new with the trap switch off and on.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/memory/override_new.h"

namespace gorvane {
namespace {

TEST(NewDeleteTraps, new_and_delete_are_malloc_and_free_while_the_switch_is_off)
{
	ASSERT_FALSE(new_delete_trap::enabled());
	std::unique_ptr<int[]> block(new int[100]);
	block[99] = 1;
	EXPECT_EQ(block[99], 1);
}

TEST(NewDeleteTrapsDeathTest, new_fires_the_trap_while_the_switch_is_on)
{
	// The statement runs in a child process, so the switch stays off here; the child must exit
	// with code 3 and print the report.
	EXPECT_EXIT(
		{
			new_delete_trap::set_enabled(true);
			int *volatile p = new int(3);
			(void)p;
		},
		::testing::ExitedWithCode(3), "Don't use new!\n\nAt `.*` in function `operator new`");
}

} // namespace
} // namespace gorvane
