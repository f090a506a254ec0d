#include "foundation/memory/counted_arena.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

TEST(CountedArena2013, counts_whole_blocks_and_refuses_past_its_limit)
{
	CountingAllocator backing;
	CountedArena arena(backing);
	arena.set_limit(3 * CountedArena::BLOCK_SIZE);
	void *small = arena.allocate(100, 8);
	std::memset(small, 1, 100);
	EXPECT_EQ(arena.taken(), CountedArena::BLOCK_SIZE);
	// Takes a block of twice the size: the count reaches the limit, not past it.
	void *more = arena.allocate(CountedArena::BLOCK_SIZE - 64, 16);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(more) % 16, 0u);
	EXPECT_EQ(arena.taken(), 3 * CountedArena::BLOCK_SIZE);
	const uint32_t blocks = backing.allocations;
	EXPECT_THROW(arena.allocate(2 * CountedArena::BLOCK_SIZE, 8), AllocationRefused);
	EXPECT_THROW(arena.allocate(UINT32_MAX, 8), AllocationRefused);
	EXPECT_EQ(backing.allocations, blocks) << "a refused request takes nothing";
	EXPECT_EQ(arena.taken(), 3 * CountedArena::BLOCK_SIZE);
	// What is left of the current block still serves.
	EXPECT_NE(arena.allocate(32, 4), nullptr);
}

TEST(CountedArena2013, a_large_request_takes_a_block_of_its_own_and_leaves_the_current_one_serving)
{
	CountingAllocator backing;
	CountedArena arena(backing);
	char *a = static_cast<char *>(arena.allocate(64, 8));
	char *big = static_cast<char *>(arena.allocate(8 * CountedArena::BLOCK_SIZE, 16));
	char *b = static_cast<char *>(arena.allocate(64, 8));
	// The small ones follow each other in the first block.
	EXPECT_EQ(b, a + 64);
	EXPECT_TRUE(big < a || big > b);
	EXPECT_LE(arena.taken(), 10 * CountedArena::BLOCK_SIZE);
}

TEST(CountedArena2013, release_gives_every_block_back_but_a_first_of_the_common_size)
{
	CountingAllocator backing;
	{
		CountedArena arena(backing);
		arena.allocate(100, 8);
		for (int i = 0; i < 40; ++i)
			arena.allocate(CountedArena::BLOCK_SIZE / 2, 8);
		arena.allocate(8 * CountedArena::BLOCK_SIZE, 8);
		EXPECT_GT(arena.taken(), 20 * uint64_t(CountedArena::BLOCK_SIZE));
		EXPECT_EQ(arena.peak(), arena.taken());
		arena.release();
		EXPECT_EQ(arena.taken(), CountedArena::BLOCK_SIZE);
		EXPECT_EQ(backing.allocations - backing.deallocations, 1u);
		// The kept block serves the next piece of work without a new one.
		arena.allocate(1000, 8);
		EXPECT_EQ(backing.allocations - backing.deallocations, 1u);
		EXPECT_GT(arena.peak(), 20 * uint64_t(CountedArena::BLOCK_SIZE));
	}
	// The destructor gave the kept block back too (CountingAllocator checks on destruction).
	EXPECT_EQ(backing.allocations, backing.deallocations);
}
