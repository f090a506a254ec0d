/*
 * Checks an allocator that hands out successive pieces of one fixed buffer shared by its
 * instances. Freeing gives nothing back. The shared offset starts over only when the last living
 * instance is destroyed, which is why each test can count from a fresh start.
 */
#include "foundation/error/crash_allocator.h"

#include <gtest/gtest.h>

using namespace gorvane;

TEST(CrashAllocator, aligns_the_shared_offset_up)
{
	CrashAllocator a;
	char *base = static_cast<char *>(a.allocate(5, 1));
	ASSERT_NE(base, nullptr);
	// Offset 5 rounds up to 8, the next multiple of 8; the result's size stays the 3 bytes asked
	// for.
	AllocationResult r = a.alloc(3, 8);
	EXPECT_EQ(static_cast<char *>(r.p) - base, 8);
	EXPECT_EQ(r.size, 3u);
}

TEST(CrashAllocator, fills_exactly_to_the_end_and_keeps_the_rest_after_a_failure)
{
	CrashAllocator a;
	char *base = static_cast<char *>(a.allocate(0x100, 1));
	ASSERT_NE(base, nullptr);
	uint64_t left = CrashAllocator::BUFFER_SIZE - 0x100;
	// One byte too many must fail without moving the offset, or the exact fill below would not
	// begin at base + 0x100.
	AllocationResult too_big = a.alloc(left + 1, 1);
	EXPECT_EQ(too_big.p, nullptr);
	EXPECT_EQ(too_big.size, left + 1);
	char *last = static_cast<char *>(a.allocate(left, 1));
	EXPECT_EQ(last, base + 0x100);
	EXPECT_EQ(a.allocate(1, 1), nullptr);
}

TEST(CrashAllocator, a_later_small_request_fits_after_a_failed_large_one)
{
	CrashAllocator a;
	EXPECT_EQ(a.allocate(CrashAllocator::BUFFER_SIZE + 1, 1), nullptr);
	EXPECT_NE(a.allocate(64, 8), nullptr);
}

TEST(CrashAllocator, offset_resets_only_when_the_last_instance_dies)
{
	char *start;
	{
		CrashAllocator first;
		start = static_cast<char *>(first.allocate(16, 1));
		{
			CrashAllocator second;
			EXPECT_EQ(second.allocate(16, 1), start + 16);
		}
		EXPECT_EQ(first.allocate(16, 1), start + 32);
	}
	CrashAllocator again;
	EXPECT_EQ(again.allocate(16, 1), start);
}

TEST(CrashAllocator, gives_nothing_back_and_tracks_nothing)
{
	CrashAllocator a;
	void *p = a.allocate(32, 8);
	EXPECT_EQ(a.dealloc(p), 0u);
	EXPECT_EQ(a.allocated_size(p), 0u);
	EXPECT_EQ(a.total_allocated(), 0u);
	EXPECT_FALSE(a.is_temp_allocator());
	EXPECT_STREQ(a.name(), "crash");
}
