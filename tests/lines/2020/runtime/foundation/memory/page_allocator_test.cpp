/*
 * Checks the allocators that hand out whole pages: PageAllocator with its 64 KiB granularity, and
 * LargePageAllocator, which takes units of 2 MiB from it. Requests are rounded up, and the rounded
 * size is what results, totals and leak messages show. Blocks are normally filled with 0x66; the
 * unfilled variant is checked by asking the system which pages were touched.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/memory/large_page_allocator.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"
#include "memory/resident_pages.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

class PageAllocators : public gorvane_test::MemoryGlobals
{};

bool filled_with(const void *p, uint64_t size, unsigned char byte)
{
	for (uint64_t i = 0; i < size; ++i)
		if (static_cast<const unsigned char *>(p)[i] != byte)
			return false;
	return true;
}

TEST_F(PageAllocators, one_byte_takes_a_64_kib_page_filled_with_0x66)
{
	PageAllocator pages("pages");
	const AllocationResult r = pages.allocate_with_result(1, 8);
	EXPECT_EQ(r.size, 0x10000u);
	// 0x10000 is the 64 KiB granularity: even one byte gets an address on such a boundary.
	EXPECT_TRUE(memory_utilities::is_aligned(r.p, 0x10000));
	EXPECT_TRUE(filled_with(r.p, r.size, 0x66));
	EXPECT_EQ(pages.total_allocated(), 0x10000u);
	EXPECT_EQ(pages.allocated_size(r.p), 0x10000u);
	EXPECT_EQ(pages.deallocate(r.p), 0x10000u);
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST_F(PageAllocators, unfilled_pages_are_counted_as_filled_ones_and_left_untouched)
{
	PageAllocator pages("pages");
	const AllocationResult r = pages.alloc_unfilled(1, 0x10000);
	EXPECT_EQ(r.size, 0x10000u);
	EXPECT_TRUE(memory_utilities::is_aligned(r.p, 0x10000));
	EXPECT_EQ(pages.total_allocated(), 0x10000u);
	// Residency tells something only with 4096-byte pages and without huge pages always on;
	// elsewhere just the sizes and counts are checked.
	if (gorvane_test::residency_shows_touches()) {
		const std::vector<bool> resident = gorvane_test::resident_pages(r.p, r.size);
		// 65536 / 4096 = 16 flags. An empty answer from a failed query stops the test here instead
		// of passing as "none resident".
		ASSERT_EQ(resident.size(), r.size / gorvane_test::system_page_size());
		EXPECT_EQ(std::count(resident.begin(), resident.end(), true), 0);
	}
	EXPECT_EQ(pages.deallocate(r.p), 0x10000u);
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST_F(PageAllocators, an_alignment_above_the_granularity_is_a_failed_assertion)
{
	PageAllocator pages("pages");
	// 0x20000 is twice the granularity, which this path cannot promise.
	const std::string text = report_text([&] { pages.allocate(1, 0x20000); });
	EXPECT_NE(text.find("gorvane::PageAllocator::allocate_vmemory"), std::string::npos) << text;
	// With LARGE the unit is 2 MiB, so the higher alignment is allowed and one byte takes
	// 0x200000.
	void *large = pages.allocate_vmemory(nullptr, 1, 0x200000, PageAllocator::LARGE, 0);
	EXPECT_EQ(pages.allocated_size(large), 0x200000u);
	pages.release_vmemory(large, 0x200000);
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST_F(PageAllocators, a_free_range_below_4_gib_never_ends_above_it)
{
	const virtual_memory::Range small = PageAllocator::find_free_address_range(0x100000, 0x10000);
	EXPECT_GE(small.size, 0x100000u);
	// 1 TiB cannot fit below 4 GiB, so the result is smaller than asked for: callers must look at
	// the returned size.
	const virtual_memory::Range huge = PageAllocator::find_free_address_range(uint64_t(1) << 40, 0x10000);
	EXPECT_LE(huge.start + huge.size, 0xffffffffull);
	EXPECT_GE(huge.size, small.size);
	EXPECT_EQ(huge.start % 0x10000, 0u);
	EXPECT_EQ(huge.size % 0x10000, 0u);
}

TEST_F(PageAllocators, large_pages_keep_freed_units_for_reuse_and_release_larger_blocks)
{
	PageAllocator pages("pages");
	{
		LargePageAllocator large(pages, memory_globals::default_allocator());
		void *a = large.allocate(1, 8);
		void *b = large.allocate(1, 8);
		EXPECT_NE(a, b);
		EXPECT_EQ(large.total_allocated(), 0x400000u);
		EXPECT_EQ(large.deallocate(a), 0x200000u);
		// The freed unit was kept, so the next request gets the same address back.
		EXPECT_EQ(large.allocate(1, 8), a);
		const uint64_t before = pages.total_allocated();
		const AllocationResult big = large.allocate_with_result(0x300000, 8);
		EXPECT_EQ(big.size, 0x400000u);
		// 3 MiB round up to two units, but such a block is not counted among the single units:
		// only a and b are.
		EXPECT_EQ(large._pages_allocated.load(), 2u);
		EXPECT_EQ(large.deallocate(big.p), 0x400000u);
		// The larger block went straight back to pages, unlike a freed unit, which would have
		// stayed.
		EXPECT_EQ(pages.total_allocated(), before);
		large.deallocate(a);
		large.deallocate(b);
	}
	// Destroying the large page allocator returns the units it had kept.
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST(PageAllocatorsDeathTest, a_large_page_allocator_destroyed_with_a_unit_out_reports_it)
{
	// At destruction the number of units taken must equal the number back in _pages; one is still
	// out, so the assertion fails. Its parentheses are escaped because the text is a regular
	// expression.
	EXPECT_EXIT(
		{
			memory_globals::init();
			PageAllocator pages("pages");
			LargePageAllocator large(pages, memory_globals::default_allocator());
			large.allocate(1, 8);
		},
		::testing::ExitedWithCode(3),
		"`_pages_allocated.load\\(std::memory_order_relaxed\\) == _pages.size\\(\\)`");
}

TEST(PageAllocatorsDeathTest, a_page_allocator_destroyed_with_pages_out_names_itself)
{
	// The single byte is reported as the whole 64 KiB page it occupied, 65536 bytes.
	EXPECT_EXIT(
		{
			memory_globals::init();
			PageAllocator pages("leaky_pages");
			pages.allocate(1, 8);
		},
		::testing::ExitedWithCode(3), "Memory leak in system `leaky_pages`. 65536 bytes leaked.");
}

} // namespace
} // namespace gorvane
