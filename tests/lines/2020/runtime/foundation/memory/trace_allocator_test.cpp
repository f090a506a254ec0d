/*
 * Checks that a TraceAllocator passes requests to its backing allocator and counts live blocks by
 * the usable size the backing reports. Blocks taken through the locked calls bypass those counts.
 * Counted blocks must be freed before the trace is destroyed, since a leak ends the process, as
 * the last test shows in a child.
 */
#include <gtest/gtest.h>

#include "foundation/collection/vector.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class TraceAllocators : public gorvane_test::MemoryGlobals
{};

TEST_F(TraceAllocators, count_live_blocks_and_the_usable_size_the_backing_reported)
{
	for (ThreadSafety safety : {ThreadSafety::NOT_SAFE, ThreadSafety::SAFE}) {
		TraceAllocator trace("file_system", memory_globals::default_allocator(), safety);
		const AllocationResult r = trace.allocate_with_result(100, 8);
		ASSERT_NE(r.p, nullptr);
		EXPECT_EQ(trace.allocations(), 1u);
		// The request was for 100 bytes, but the backing's usable size of 112 is what gets
		// counted, returned and later subtracted.
		EXPECT_EQ(trace.total_allocated(), 112u);
		EXPECT_EQ(r.size, 112u);
		EXPECT_EQ(trace.allocated_size(r.p), 112u);
		// A request of zero bytes gives null and leaves the count at 1, as does freeing null.
		const AllocationResult none = trace.allocate_with_result(0, 8);
		EXPECT_EQ(none.p, nullptr);
		EXPECT_EQ(none.size, 0u);
		EXPECT_EQ(trace.deallocate(nullptr), 0u);
		EXPECT_EQ(trace.allocations(), 1u);
		EXPECT_EQ(trace.deallocate(r.p), 112u);
		EXPECT_EQ(trace.allocations(), 0u);
		EXPECT_EQ(trace.total_allocated(), 0u);
		Vector<Allocator *> backing(memory_globals::default_allocator());
		trace.backing_allocators(backing);
		ASSERT_EQ(backing.size(), 1u);
		EXPECT_EQ(backing[0], &memory_globals::default_allocator());
	}
}

TEST_F(TraceAllocators, blocks_taken_under_the_backing_lock_are_not_counted)
{
	alignas(64) static char buffer[1 << 20];
	HeapAllocator heap("trace_backing_heap", buffer, sizeof(buffer), ThreadSafety::SAFE);
	const uint64_t used = heap.used_size();
	{
		TraceAllocator trace("traced", heap, ThreadSafety::SAFE);
		// The lock is held from before the locked allocation until after the matching locked free.
		trace.lock();
		void *p = trace.locked_allocate(64, 16);
		EXPECT_NE(p, nullptr);
		EXPECT_GT(heap.used_size(), used);
		EXPECT_EQ(trace.allocations(), 0u);
		EXPECT_EQ(trace.total_allocated(), 0u);
		trace.locked_deallocate(p);
		trace.unlock();
	}
	// The trace's counts stayed at 0 throughout, so only the heap's own used size can show that
	// the block came back.
	EXPECT_EQ(heap.used_size(), used);
}

// The leak is logged first, then reported as the failed assertion that ends the process.
TEST(TraceAllocatorDeathTest, a_leak_is_logged_by_name_then_ends_the_process)
{
	// In this style the child runs the test binary afresh instead of continuing from a fork. With
	// no fixture here, the child sets up the memory globals itself.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			memory_globals::init();
			TraceAllocator trace("file_system", memory_globals::default_allocator(), ThreadSafety::NOT_SAFE);
			trace.allocate(100, 8);
		},
		::testing::ExitedWithCode(3),
		"\\[TraceAllocator\\] Memory leak in system `file_system`\\. 1 allocations totaling 112 bytes "
		"leaked\\..*Memory leaks in file_system");
}

} // namespace
} // namespace gorvane
