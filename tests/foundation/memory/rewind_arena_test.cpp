/*
 * Exercises an arena that hands out memory from blocks of a backing allocator, counts what is
 * still out, and makes that memory reusable only at a rewind. The order the code depends on is to
 * allocate, give everything back, rewind, and then allocate again or trim. Giving a pointer back
 * only lowers the live count, and a rewind with a nonzero count is fatal. Where a page allocator
 * lies beneath, its own total is read after the arena's scope to see that the blocks came back.
 */
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/rewind_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace gorvane;

namespace {

const uint64_t BLOCK = 1u << 20;

// Blocks 16 bytes past a page boundary: aligned to 16, as the arena asks, and to nothing larger.
class SixteenAlignedBacking : public Allocator
{
public:
	SixteenAlignedBacking() : Allocator("sixteen_aligned") {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		// The 16 extra bytes pay for the shift, so the caller still gets the size it asked for,
		// and the reported size is lowered by the same 16.
		const AllocationResult r = _page.alloc(size + 16, align);
		return AllocationResult(static_cast<char *>(r.p) + 16, r.size - 16);
	}
	// Null has to be caught before the shift: otherwise the address 16 below null would go to the
	// page allocator as if it were a block.
	uint64_t dealloc(void *p) override { return p ? _page.dealloc(static_cast<char *>(p) - 16) - 16 : 0; }
	uint64_t allocated_size(void *p) override
	{
		return _page.allocated_size(static_cast<char *>(p) - 16) - 16;
	}

private:
	PageAllocator _page{"page"};
};

} // namespace

TEST(RewindArena, a_block_is_aligned_by_its_address_whatever_its_backing_blocks_are)
{
	SixteenAlignedBacking backing;
	RewindArena arena(backing, BLOCK, 1);
	// The block starts 16 bytes past a page boundary, so rounding only the offset inside the block
	// would pass for 8 and 16 and fail from 32 upwards.
	for (uint32_t align : {8u, 16u, 32u, 64u, 256u, 4096u}) {
		void *p = arena.allocate(24, align);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
		arena.deallocate(p);
	}
}

TEST(RewindArena, after_a_rewind_the_same_requests_reuse_the_same_memory)
{
	PageAllocator page("page");
	{
		RewindArena arena(page, BLOCK, 1);
		std::vector<void *> first;
		// These requests add up to 1,298,500 bytes, more than one block of 1,048,576, so the
		// replay below must also move from block to block at the same points.
		for (int i = 0; i < 3000; ++i)
			first.push_back(arena.allocate(100 + i % 700, 8));
		first.push_back(arena.allocate(3 * BLOCK, 16));
		const uint64_t held = arena.total_allocated();
		EXPECT_GE(held, uint64_t(3000 * 100 + 3 * BLOCK));
		EXPECT_EQ(first.size(), arena.live());
		for (void *p : first)
			EXPECT_EQ(0u, arena.dealloc(p)) << "nothing is freed one by one";
		EXPECT_EQ(0u, arena.live());
		arena.rewind();
		for (int i = 0; i < 3000; ++i) {
			void *p = arena.allocate(100 + i % 700, 8);
			ASSERT_EQ(first[size_t(i)], p) << i;
			EXPECT_EQ(0, reinterpret_cast<uintptr_t>(p) % 8);
			EXPECT_EQ(0x66, *static_cast<unsigned char *>(p)) << "every block handed out is filled";
		}
		// The free block was made for 3 * BLOCK, so a request of 2 * BLOCK fits in it and must
		// come back at the same address.
		EXPECT_EQ(first.back(), arena.allocate(2 * BLOCK, 16)) << "a free large block that fits is reused";
		EXPECT_EQ(held, arena.total_allocated()) << "no block was added";
	}
	// The second round was never given back, so the arena's destructor has to return its blocks
	// with allocations still out.
	EXPECT_EQ(0u, page.total_allocated()) << "the arena gives every block back";
}

TEST(RewindArena, a_budget_over_it_counts_every_byte_handed_out)
{
	PageAllocator page("page");
	RewindArena arena(page, BLOCK, 1);
	BudgetAllocator budget(arena);
	// One request of 6000 stays under 10000; only the sum of both, 12000, passes it, although they
	// are never out together.
	budget.start(10000);
	void *a = budget.allocate(6000, 8);
	budget.deallocate(a);
	void *b = budget.allocate(6000, 8);
	EXPECT_EQ(12000u, budget.taken()) << "a block given back is not taken back from the budget";
	EXPECT_TRUE(budget.spent());
	budget.deallocate(b);
	arena.rewind();
}

TEST(RewindArena, trim_gives_back_large_blocks_first_then_standard_ones_from_the_last)
{
	PageAllocator page("page");
	{
		RewindArena arena(page, BLOCK, 1);
		std::vector<void *> out;
		// Eight to a block: five blocks.
		for (int i = 0; i < 40; ++i)
			out.push_back(arena.allocate(BLOCK / 8 - 64, 8));
		// Eight requests take 8 * (131072 - 64) = 1048064 bytes, which leaves 512 bytes of a block
		// for bookkeeping.
		const uint64_t standard = arena.total_allocated();
		EXPECT_EQ(5 * BLOCK, standard);
		out.push_back(arena.allocate(4 * BLOCK, 8));
		EXPECT_GT(arena.total_allocated(), standard + 4 * BLOCK);
		for (void *p : out)
			arena.dealloc(p);
		arena.rewind();
		// The argument is the number of bytes the arena may keep, so keeping the five standard
		// blocks means that the large one must go.
		arena.trim(standard);
		EXPECT_EQ(standard, arena.total_allocated()) << "the large block goes first";
		arena.trim(2 * BLOCK);
		EXPECT_EQ(2 * BLOCK, arena.total_allocated());
		arena.trim(0);
		EXPECT_EQ(0u, arena.total_allocated());
		// The arena works on after it has given everything back.
		void *p = arena.allocate(64, 8);
		EXPECT_NE(nullptr, p);
		arena.dealloc(p);
	}
	EXPECT_EQ(0u, page.total_allocated());
}

TEST(RewindArena, trim_keeps_the_blocks_still_handed_out_of)
{
	PageAllocator page("page");
	RewindArena arena(page, BLOCK, 1);
	void *kept = arena.allocate(BLOCK / 8, 8);
	// Twice the standard size cannot fit beside the first request, so one allocation of each kind
	// of block is out during the trim.
	void *large = arena.allocate(2 * BLOCK, 8);
	const uint64_t held = arena.total_allocated();
	arena.trim(0);
	EXPECT_EQ(held, arena.total_allocated()) << "nothing given back while it is out";
	std::memset(kept, 1, BLOCK / 8);
	std::memset(large, 1, 2 * BLOCK);
	arena.dealloc(large);
	arena.dealloc(kept);
	// The live count is already zero here, yet nothing is trimmed: the rewind is what marks the
	// blocks as free.
	arena.trim(0);
	EXPECT_EQ(held, arena.total_allocated()) << "blocks are free again only after a rewind";
	arena.rewind();
	arena.trim(0);
	EXPECT_EQ(0u, arena.total_allocated());
}

TEST(RewindArenaDeathTest, a_rewind_with_allocations_still_out_is_fatal)
{
	PageAllocator page("page");
	RewindArena arena(page, BLOCK, 1);
	void *p = arena.allocate(64, 8);
	// The fatal rewind runs in a child process, so in this process p is still out afterwards.
	EXPECT_DEATH(arena.rewind(), "rewinding an arena with blocks still out");
	arena.dealloc(p);
}
