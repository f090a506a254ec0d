/*
 * Checks that mapped regions are aligned, rounded up and resident, and that unmapping forgets
 * them.
 */
#include "foundation/memory/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <vector>

using namespace gorvane;

TEST(VirtualMemory, map_gives_an_aligned_region_with_every_page_present)
{
	// 70000 is just over one unit of 65536, so the region is rounded up to two, 131072 bytes.
	void *p = virtual_memory::map(70000);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(uintptr_t(p) % virtual_memory::allocation_granularity(), 0u);
	const size_t size = virtual_memory::region_size(p);
	EXPECT_EQ(size, 131072u);
	std::vector<unsigned char> present(size / virtual_memory::page_size());
	// mincore writes one byte per page, whose lowest bit tells whether the page is in memory.
	ASSERT_EQ(mincore(p, size, present.data()), 0);
	for (size_t i = 0; i < present.size(); ++i)
		EXPECT_TRUE(present[i] & 1) << "page " << i;
	EXPECT_TRUE(virtual_memory::unmap(p));
	EXPECT_EQ(virtual_memory::region_size(p), 0u);
	EXPECT_FALSE(virtual_memory::unmap(p));
}

TEST(VirtualMemory, endless_map_and_unmap_keeps_the_side_table_small)
{
	void *held = virtual_memory::map(1);
	for (int i = 0; i < 10000; ++i) {
		void *p = virtual_memory::map(1);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(virtual_memory::region_size(p), 65536u);
		ASSERT_TRUE(virtual_memory::unmap(p));
	}
	EXPECT_EQ(virtual_memory::region_size(held), 65536u);
	// At most two regions are live at a time, so a table that kept an entry for each of the 10001
	// mapped would outgrow this bound.
	EXPECT_LE(virtual_memory::region_table_capacity(), 8192u);
	EXPECT_TRUE(virtual_memory::unmap(held));
}
