/*
 * Checks an allocator that reserves address ranges below 2 GiB and serves blocks from them, each a
 * power of two in size, at least 64 KiB, and aligned to that size. Larger blocks are split from
 * the top down and freed neighbours merge again. Tests that need memory skip themselves when no
 * range could be reserved, and one reads the process's memory map to see that destruction unmaps
 * the ranges.
 */
#include "foundation/memory/low_address_page_allocator.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace gorvane;
using test_support::literal_pattern;

namespace {

// The reservation pass may get nothing where the process layout forbids low mappings (TSan).
#define SKIP_WITHOUT_RESERVATIONS(a) \
	if ((a).num_reserved() == 0) \
	GTEST_SKIP() << "no low address range could be reserved here"

// Whether any mapping of the process starts below 2 GiB.
bool has_low_mapping()
{
	// Each line of this Linux file begins with a mapping's start and end in hexadecimal, which is
	// what the sscanf below picks out.
	FILE *maps = fopen("/proc/self/maps", "r");
	unsigned long start = 0, end = 0;
	char line[512];
	bool found = false;
	while (fgets(line, sizeof line, maps))
		if (sscanf(line, "%lx-%lx", &start, &end) == 2 && start < 0x80000000ul)
			found = true;
	fclose(maps);
	return found;
}

} // namespace

TEST(LowAddressPageAllocator, blocks_are_low_and_aligned_to_their_size)
{
	LowAddressPageAllocator a("low");
	SKIP_WITHOUT_RESERVATIONS(a);
	struct Case
	{
		uint64_t size;
		// The size is rounded up to the next power of two: 65537 is one byte past 64 KiB and gets
		// 131072, and 1000000 gets 1048576.
		uint64_t block;
	} cases[] = {{1, 65536}, {65536, 65536}, {65537, 131072}, {1000000, 1048576}, {0x1000000, 0x1000000}};
	std::vector<void *> blocks;
	for (const Case &c : cases) {
		AllocationResult r = a.alloc(c.size, 8);
		EXPECT_EQ(r.size, c.block) << c.size;
		EXPECT_LT(uintptr_t(r.p), 0x80000000u);
		EXPECT_EQ(uintptr_t(r.p) % c.block, 0u);
		// The last byte lies in the rounded-up part, so the fill must cover the whole block and
		// not just the requested bytes.
		EXPECT_EQ(((unsigned char *)r.p)[c.block - 1], 0x66);
		EXPECT_EQ(a.allocated_size(r.p), c.block);
		blocks.push_back(r.p);
	}
	uint64_t total = 0;
	for (const Case &c : cases)
		total += c.block;
	EXPECT_EQ(a.total_allocated(), total);
	for (size_t i = 0; i < blocks.size(); ++i)
		EXPECT_EQ(a.dealloc(blocks[i]), cases[i].block);
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(LowAddressPageAllocator, first_block_is_the_highest_of_a_split_reserved_block)
{
	LowAddressPageAllocator a("low");
	SKIP_WITHOUT_RESERVATIONS(a);
	void *p = a.allocate(65536, 8);
	// Some reserved range holds it at its very top.
	bool at_top = false;
	for (uint32_t i = 0; i < a.num_reserved(); ++i) {
		const LowAddressPageAllocator::Range &r = a.reserved(i);
		if ((char *)p + 65536 == r.p + r.size)
			at_top = true;
	}
	EXPECT_TRUE(at_top);
	void *buddy = a.allocate(65536, 8);
	// The first split left the lower half of a 128 KiB block free, and the second request must
	// take that half.
	EXPECT_EQ((char *)buddy, (char *)p - 65536);
	// Both back: they merge, and the next 128 KiB block is exactly their pair.
	a.deallocate(p);
	a.deallocate(buddy);
	void *pair = a.allocate(131072, 8);
	EXPECT_EQ(pair, buddy);
	a.deallocate(pair);
}

TEST(LowAddressPageAllocator, nothing_of_it_stays_mapped_after_destruction)
{
	// An existing low mapping would make the final check fail whatever the allocator does.
	if (has_low_mapping())
		GTEST_SKIP() << "the process already maps memory below 2 GiB";
	{
		LowAddressPageAllocator a("low");
		SKIP_WITHOUT_RESERVATIONS(a);
		// Checked before any block is taken: the reservations alone already appear in the map.
		EXPECT_TRUE(has_low_mapping());
		a.deallocate(a.allocate(1, 1));
	}
	EXPECT_FALSE(has_low_mapping());
}

TEST(LowAddressPageAllocatorDeathTest, impossible_requests_are_fatal)
{
	LowAddressPageAllocator a("low");
	// One byte more than 1 GiB, which is beyond the largest block level.
	EXPECT_EXIT(a.alloc(0x40000001ull, 8), testing::ExitedWithCode(1), literal_pattern("level >= 0"));
	// 4 GiB and more is never served a truncated block.
	EXPECT_EXIT(a.alloc(0x100000000ull, 8), testing::ExitedWithCode(1),
		literal_pattern("Page allocator failed allocating 0 bytes, total 0"));
	// Cut to 32 bits this size would be 0x10000, an ordinary 64 KiB request, so it must be refused
	// on its full value.
	EXPECT_EXIT(a.alloc(0x100010000ull, 8), testing::ExitedWithCode(1), "Page allocator failed allocating");
}
