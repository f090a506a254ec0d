/*
 * Pins down the heap allocator's arithmetic and its failure reports. A heap commits memory in
 * units of 2 MiB inside a reserved range, grows when a request does not fit and trims when enough
 * is free at the top; the tests follow this through used_size and the footprint of the underlying
 * space. Cases that end the process run as death tests: the statement executes in a child process,
 * which must exit with code 3 and print the given message.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/mspace.h"
#include "foundation/memory/page_allocator.h"
#include "memory/soak.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;
constexpr uint64_t MIB = 0x100000;

class Heaps : public gorvane_test::MemoryGlobals
{
protected:
	PageAllocator pages{"heap_test_pages"};
};

TEST_F(Heaps, blocks_cost_their_usable_size_plus_8_over_a_fixed_1040)
{
	HeapAllocator heap("heap", pages, ThreadSafety::NOT_SAFE, 0, 64 * MIB, 0);
	EXPECT_EQ(heap.used_size(), 1040u);
	EXPECT_EQ(heap.total_allocated(), 2 * MIB);
	const AllocationResult one = heap.allocate_with_result(1, 1);
	EXPECT_EQ(one.size, 24u);
	// One byte gets 24 usable bytes, and the 8 bytes of bookkeeping make it 32.
	EXPECT_EQ(heap.used_size(), 1040u + 32);
	const struct
	{
		uint32_t asked, aligned_to;
	} aligns[] = {{8, 16}, {16, 16}, {32, 32}, {64, 64}, {4096, 4096}};
	for (const auto &c : aligns) {
		void *p = heap.allocate(100, c.asked);
		EXPECT_EQ(uintptr_t(p) % c.aligned_to, 0u) << c.asked;
		heap.deallocate(p);
	}
	// The space itself rounds an alignment of 24 up to 32, while the heap's allocate reports it,
	// as checked below. This block bypasses the heap, so used_size does not include it.
	EXPECT_EQ(uintptr_t(mspace_memalign(heap.space(), 24, 8)) % 32, 0u);
	EXPECT_EQ(mspace_usable_size(nullptr), 0u);
	heap.deallocate(one.p);
	EXPECT_EQ(heap.used_size(), 1040u);
	EXPECT_EQ(mspace_check(heap.space()), nullptr);
	const std::string text = report_text([&] { heap.allocate(8, 24); });
	EXPECT_NE(text.find("alignment must be a power of 2"), std::string::npos) << text;
}

TEST_F(Heaps, spaces_start_with_2_mib_or_the_capacity_plus_1040_in_units)
{
	HeapAllocator small("small", pages, ThreadSafety::NOT_SAFE, 0, 64 * MIB, 0);
	EXPECT_EQ(mspace_footprint(small.space()), 2 * MIB);
	HeapAllocator larger("larger", pages, ThreadSafety::NOT_SAFE, 4 * MIB, 64 * MIB, 0);
	EXPECT_EQ(mspace_footprint(larger.space()), 4 * MIB); // capacity 2 MiB + 1040, in units
}

TEST_F(Heaps, the_range_grows_in_whole_units_and_owns_only_what_is_committed)
{
	HeapAllocator heap("heap", pages, ThreadSafety::NOT_SAFE, 0, 64 * MIB, 0);
	void *big = heap.allocate(3 * MIB, 16);
	EXPECT_EQ(heap.total_allocated() % (2 * MIB), 0u);
	EXPECT_EQ(heap.total_allocated(), 4 * MIB); // the 2 MiB space grew by one unit
	EXPECT_TRUE(heap.owns(big));
	// The address just past the committed bytes lies in the reserved range, yet does not count as
	// owned.
	EXPECT_FALSE(heap.owns(heap._base + heap.total_allocated()));
	heap.deallocate(big);
}

TEST_F(Heaps, freeing_into_a_large_top_trims_in_units_down_to_the_minimum_footprint)
{
	HeapAllocator heap("heap", pages, ThreadSafety::NOT_SAFE, 0, 64 * MIB, 0);
	void *keep = heap.allocate(64, 16);
	void *big = heap.allocate(5 * MIB, 16);
	// 5 MiB plus the small block and the overhead do not fit in 4 MiB, so the footprint becomes
	// three units.
	EXPECT_EQ(mspace_footprint(heap.space()), 6 * MIB);
	heap.deallocate(big);
	EXPECT_EQ(mspace_footprint(heap.space()), 2 * MIB); // 4 MiB given back
	heap.deallocate(keep);
	EXPECT_EQ(mspace_footprint(heap.space()), 2 * MIB);

	HeapAllocator floor("floor", pages, ThreadSafety::NOT_SAFE, 8 * MIB, 64 * MIB, 0);
	EXPECT_EQ(mspace_footprint(floor.space()), 8 * MIB);
	void *low = floor.allocate(64, 16);
	void *high = floor.allocate(11 * MIB, 16);
	EXPECT_EQ(mspace_footprint(floor.space()), 12 * MIB);
	floor.deallocate(high);
	// Going from 12 to 10 MiB gives back one unit; the footprint does not fall to the starting 8.
	EXPECT_EQ(mspace_footprint(floor.space()), 10 * MIB); // 2 MiB, not 8
	// Fits in the 10 MiB already committed, so neither this request nor its release changes the
	// footprint.
	void *again = floor.allocate(7 * MIB, 16);
	floor.deallocate(again);
	EXPECT_EQ(mspace_footprint(floor.space()), 10 * MIB);
	floor.deallocate(low);
	EXPECT_EQ(mspace_check(floor.space()), nullptr);
}

TEST_F(Heaps, random_allocations_and_frees_keep_blocks_apart_and_filled)
{
	HeapAllocator heap("heap", pages, ThreadSafety::NOT_SAFE, 0, 256 * MIB, 0);
	gorvane_test::SoakOptions o;
	o.smallest = 1;
	o.largest = 70000;
	o.largest_align = 256;
	o.freed_head = 16;
	o.freed_tail = 8;
	o.steps = 8000;
	o.check = [&] { return mspace_check(heap.space()); };
	uint64_t footprint = 0;
	// Freed bytes can be inspected only while the footprint is unchanged since the last call, as
	// trimmed pages may no longer hold them. The first call compares with 0 and so answers false.
	o.freed_bytes_kept = [&] {
		const uint64_t now = mspace_footprint(heap.space());
		const bool same = now == footprint;
		footprint = now;
		return same;
	};
	gorvane_test::soak(heap, o, 109);
	EXPECT_EQ(heap.used_size(), 1040u);
}

TEST_F(Heaps, the_lock_operations_serve_several_requests_under_one_lock)
{
	HeapAllocator heap("locked", pages, ThreadSafety::SAFE, 0, 16 * MIB, 0);
	heap.lock();
	void *a = heap.locked_allocate(100, 16);
	void *b = heap.locked_allocate(200, 16);
	// 100 + 8 bytes round up to 112, a multiple of 16, which leaves 104 usable.
	EXPECT_EQ(heap.locked_deallocate(a), 104u);
	heap.locked_deallocate(b);
	heap.unlock();
	EXPECT_EQ(heap.used_size(), 1040u);
}

TEST(HeapsDeathTest, a_full_buffer_heap_ends_the_process_naming_itself)
{
	// Each block costs 1008 bytes, so nine would need 9072 and the loop ends by then at the
	// latest. The message is matched as printed, including the spelling "commited".
	EXPECT_EXIT(
		{
			alignas(16) static char buffer[8192];
			HeapAllocator heap("tiny_heap", buffer, sizeof buffer, ThreadSafety::NOT_SAFE);
			for (;;)
				heap.allocate(1000, 16);
		},
		::testing::ExitedWithCode(3), "Cannot grow heap for `tiny_heap`, commited: 8192, reserved: 8192");
}

TEST(HeapsDeathTest, a_heap_destroyed_with_live_blocks_reports_the_leak)
{
	// The heap's destructor reports the leak when the block closes: 10 bytes count as 24 usable
	// plus 8, which is 32.
	EXPECT_EXIT(
		{
			memory_globals::init();
			PageAllocator pages("p");
			HeapAllocator heap("leaky_heap", pages, ThreadSafety::NOT_SAFE, 0, 16 * MIB, 0);
			heap.allocate(10, 16);
		},
		::testing::ExitedWithCode(3), "Memory leak in system `leaky_heap`. 32 bytes leaked.");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A commit the system refuses takes the heap's own failure road, not a fault on first touch.
TEST(HeapsDeathTest, a_refused_commit_ends_by_the_heaps_failure_not_a_fault)
{
	EXPECT_EXIT(
		{
			memory_globals::init();
			PageAllocator pages("p");
			HeapAllocator heap("refused_heap", pages, ThreadSafety::NOT_SAFE, 0, 512 * MIB, 0);
			rlimit limit;
			getrlimit(RLIMIT_DATA, &limit);
			limit.rlim_cur = 64 * MIB;
			setrlimit(RLIMIT_DATA, &limit);
			for (;;)
				heap.allocate(MIB, 16);
		},
		::testing::ExitedWithCode(3), "Cannot grow heap for `refused_heap`");
}
#endif

} // namespace
} // namespace gorvane
