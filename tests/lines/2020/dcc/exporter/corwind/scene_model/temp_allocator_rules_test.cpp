/*
 * Pins down how the export's temporary allocator hands out memory, judging positions by their
 * distance from the first block of the same allocator. Small requests are cut one after another
 * from the inline buffer; one that does not fit goes to the thread's pool, whose id is taken then
 * and given back on destruction. The last test covers refused operations, where report_text()
 * collects the message.
 */
#include <gtest/gtest.h>

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

using namespace gorvane;

// The export's temporary allocator: 256 bytes inline, then pages of the thread's pool.
typedef TempAllocator<256> ExportAllocator;

class ExportAllocatorTest : public MemoryGlobals
{};

long offset(void *base, void *p) { return static_cast<char *>(p) - static_cast<char *>(base); }

// The distance 256 counts as inside, since a request for zero bytes may be answered with the
// buffer's end.
bool is_inline(void *base, void *p) { return offset(base, p) >= 0 && offset(base, p) <= 256; }

TEST_F(ExportAllocatorTest, requests_bump_through_the_buffer_and_spill_to_the_pool)
{
	ExportAllocator ta;
	void *first = ta.allocate(100, 8);
	EXPECT_EQ(offset(first, ta.allocate(100, 8)), 104);
	EXPECT_FALSE(ta.took_id());
	// The second block ends at 204, rounded up to 208; 208 + 100 = 308 passes 256, so this one
	// spills.
	void *third = ta.allocate(100, 8);
	EXPECT_FALSE(is_inline(first, third));
	EXPECT_TRUE(ta.took_id());
	// The spill left the next free place at 208: 48 bytes still fit there.
	EXPECT_EQ(offset(first, ta.allocate(48, 8)), 208);
	EXPECT_EQ(offset(first, ta.allocate(0, 4)), 256);
}

TEST_F(ExportAllocatorTest, alignment_is_at_least_four)
{
	struct Case
	{
		uint32_t align;
		long second_offset;
	};
	// After a one-byte block the next free place is 1, rounded up to the alignment, or to 4 if
	// that is larger.
	const Case cases[] = {{1, 4}, {2, 4}, {4, 4}, {8, 8}, {16, 16}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.align);
		ExportAllocator ta;
		void *first = ta.allocate(1, c.align);
		EXPECT_EQ(offset(first, ta.allocate(1, c.align)), c.second_offset);
	}
}

TEST_F(ExportAllocatorTest, freeing_does_nothing_until_the_allocator_goes)
{
	ExportAllocator ta;
	void *first = ta.allocate(16, 4);
	EXPECT_EQ(ta.deallocate(first), 0u);
	EXPECT_EQ(offset(first, ta.allocate(16, 4)), 16);
	EXPECT_EQ(ta.allocated_size(first), 0u);
	EXPECT_EQ(ta.total_allocated(), 0u);
	EXPECT_TRUE(ta.is_temp_allocator());
}

TEST_F(ExportAllocatorTest, the_pool_id_is_taken_at_the_first_spill_and_wraps_after_the_last)
{
	TempPool &pool = memory_globals::thread_pool();
	pool._next_id = 0xfffffffeu;
	{
		ExportAllocator ta;
		EXPECT_EQ(pool._next_id, 0xfffffffeu);
		// 300 bytes cannot fit in 256, so the id is taken here. The value after 0xfffffffe is 0:
		// 0xffffffff is skipped.
		ta.allocate(300, 8);
		EXPECT_EQ(pool._next_id, 0u);
		ASSERT_EQ(pool._ids.size(), 1u);
		EXPECT_EQ(pool._ids[0], 0xfffffffeu);
	}
	EXPECT_EQ(pool._ids.size(), 0u);
}

TEST_F(ExportAllocatorTest, lock_operations_and_moves_across_allocators_are_reported)
{
	ExportAllocator ta;
	EXPECT_NE(report_text([&] { ta.lock(); }).find("This allocator doesn't have lock/unlock implemented."),
		std::string::npos);
	ExportAllocator other;
	Array<char> here(ta);
	Array<char> there(other);
	EXPECT_NE(report_text([&] {
		here = static_cast<Array<char> &&>(there);
	}).find("Move semantics isn't allowed in objects using temp allocators"),
		std::string::npos);
	// Moving between arrays on one allocator raises no report and carries the element over.
	Array<char> same(ta);
	same.push_back('x');
	EXPECT_EQ(report_text([&] { here = static_cast<Array<char> &&>(same); }), "");
	EXPECT_EQ(here.size(), 1u);
}

} // namespace
} // namespace gorvane_test
