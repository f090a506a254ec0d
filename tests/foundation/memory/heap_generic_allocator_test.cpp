#include "foundation/collection/array.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;
using test_support::literal_pattern;

namespace {

bool all_bytes(const void *p, size_t n, unsigned char v)
{
	for (size_t i = 0; i < n; ++i)
		if (((const unsigned char *)p)[i] != v)
			return false;
	return true;
}

std::string checked(HeapAllocator &h)
{
	const char *e = h.check_invariants();
	return e ? e : "";
}

} // namespace

TEST(HeapAllocator, fixed_buffer_needs_more_than_1008_bytes)
{
	alignas(8) static char buffer[2048];
	HeapAllocator ok(nullptr, buffer, 1009, 1);
	EXPECT_EQ(ok.total_allocated(), 1009u);
	EXPECT_EXIT(HeapAllocator(nullptr, buffer, 1008, 1), testing::ExitedWithCode(1),
		literal_pattern("failed to create heap"));
}

TEST(HeapAllocator, fixed_buffer_heap_cannot_grow)
{
	alignas(8) static char buffer[8192];
	HeapAllocator heap(nullptr, buffer, sizeof buffer, 1);
	void *p = heap.allocate(4000, 8);
	EXPECT_EQ(heap.total_allocated(), sizeof buffer);
	EXPECT_EXIT(heap.allocate(6000, 8), testing::ExitedWithCode(1), literal_pattern("Heap cannot grow"));
	heap.deallocate(p);
	SystemAllocator system;
	Array<Allocator *> out(system);
	heap.backing_allocators(out);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0], nullptr);
}

TEST(HeapAllocator, fills_blocks_and_returns_usable_sizes)
{
	PageAllocator page("page");
	HeapAllocator heap("heap", page, 0x200000, true, 1);
	AllocationResult r = heap.alloc(100, 0);
	EXPECT_EQ(uintptr_t(r.p) % 8, 0u);
	EXPECT_EQ(r.size, 104u);
	EXPECT_TRUE(all_bytes(r.p, r.size, 0x66));
	AllocationResult aligned = heap.alloc(100, 16);
	EXPECT_EQ(uintptr_t(aligned.p) % 16, 0u);
	EXPECT_EQ(heap.dealloc(r.p), 104u);
	EXPECT_TRUE(all_bytes((char *)r.p + 16, 104 - 16, 0x77));
	heap.deallocate(aligned.p);
	EXPECT_EQ(checked(heap), "");
}

TEST(HeapAllocator, grows_by_whole_blocks_and_gives_direct_blocks_back)
{
	PageAllocator page("page");
	{
		HeapAllocator heap("heap", page, 0x200000, true, 1);
		uint64_t base = heap.total_allocated();
		// The table of 32768 entries comes from the backing allocator too.
		EXPECT_EQ(base, 0x200000u);
		std::vector<void *> blocks;
		for (int i = 0; i < 30; ++i)
			blocks.push_back(heap.allocate(100 * 1024, 8));
		uint64_t grown = heap.total_allocated();
		EXPECT_GE(grown, base + 0x200000);
		EXPECT_TRUE(heap.owns(blocks.back()));
		EXPECT_TRUE(heap.owns((char *)blocks.back() + 100 * 1024 - 1));

		void *big = heap.allocate(0x300000, 8);
		EXPECT_TRUE(heap.owns(big));
		EXPECT_GT(heap.total_allocated(), grown);
		heap.deallocate(big);
		EXPECT_EQ(heap.total_allocated(), grown);
		EXPECT_FALSE(heap.owns(big));
		for (void *p : blocks)
			heap.deallocate(p);
		EXPECT_EQ(checked(heap), "");
		heap.set_check_leaks(true);
	}
	EXPECT_EQ(page.total_allocated(), 0u);
}

namespace {

// Hands out page blocks and keeps the table of those still out, as the heap's own table must be.
class RecordingBacking : public Allocator
{
public:
	RecordingBacking() : Allocator("recording") {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		AllocationResult r = _page.alloc(size, align);
		_live.push_back({r.p, r.size});
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		for (size_t i = 0; i < _live.size(); ++i)
			if (_live[i].p == p)
				_live.erase(_live.begin() + long(i));
		return _page.dealloc(p);
	}
	uint64_t allocated_size(void *p) override { return _page.allocated_size(p); }
	uint64_t total_allocated() override { return _page.total_allocated(); }

	// A linear scan over every block out, less the heap's own block table.
	bool holds(const void *p, const void *table) const
	{
		for (const HeapAllocator::Block &b : _live)
			if (b.p != table && (const char *)b.p <= (const char *)p &&
				(const char *)p < (const char *)b.p + b.size)
				return true;
		return false;
	}

	PageAllocator _page{"page"};
	std::vector<HeapAllocator::Block> _live;
};

} // namespace

// Over many blocks, added and given back in any order, owns() answers as a scan of every block
// would: at each block's first and last byte, just outside either edge, inside, and far away.
TEST(HeapAllocator, owns_answers_for_every_block_and_its_edges)
{
	RecordingBacking backing;
	{
		HeapAllocator heap("heap", backing, 0x10000, true, 1);
		const void *table = backing._live[0].p;
		std::vector<void *> big;
		for (int i = 0; i < 400; ++i)
			big.push_back(heap.allocate(0x40000 + 4096 * (i % 7), 8));
		for (size_t i = 0; i < big.size(); i += 3)
			heap.deallocate(big[i]);
		for (int i = 0; i < 100; ++i)
			big.push_back(heap.allocate(0x48000, 8));
		ASSERT_GT(backing._live.size(), 300u);
		int asked = 0, owned = 0;
		auto expect_same = [&](const char *p) {
			EXPECT_EQ(heap.owns((void *)p), backing.holds(p, table)) << (const void *)p;
			++asked;
			owned += backing.holds(p, table) ? 1 : 0;
		};
		const std::vector<HeapAllocator::Block> blocks = backing._live;
		for (const HeapAllocator::Block &b : blocks) {
			const char *start = (const char *)b.p;
			for (const char *p : {start - 1, start, start + 1, start + b.size / 2, start + b.size - 1,
					 start + b.size, start + b.size + 4096})
				expect_same(p);
		}
		int local = 0;
		expect_same((const char *)&local);
		expect_same(nullptr);
		expect_same((const char *)~uintptr_t(0));
		EXPECT_GT(owned, 0);
		EXPECT_LT(owned, asked);
		for (size_t i = 0; i < big.size(); ++i)
			if (i % 3 != 0 || i >= 400)
				heap.deallocate(big[i]);
		EXPECT_EQ(checked(heap), "");
	}
	EXPECT_TRUE(backing._live.empty());
}

// owns() reads the block table without the lock. While another thread adds and removes blocks (each
// directly mapped block comes and goes, and the table shifts around it), it still answers for a
// block that stays and for an address that is never the heap's.
TEST(HeapAllocator, owns_answers_while_another_thread_changes_the_table)
{
	PageAllocator page("page");
	HeapAllocator heap("heap", page, 0x200000, true, 1);
	// The first block nearly full, so that every large request gets a block of its own.
	void *filler = heap.allocate(0x1F0000, 8);
	void *kept = heap.allocate(100, 8);
	const uint64_t blocks_before = heap.total_allocated();
	int local = 0;
	std::atomic<bool> done{false};
	std::thread changer([&] {
		for (int i = 0; i < 60; ++i) {
			void *a = heap.allocate(0x40000 + 4096 * uint64_t(i % 3), 8);
			void *b = heap.allocate(0x40000, 8);
			EXPECT_GT(heap.total_allocated(), blocks_before);
			heap.deallocate(a);
			heap.deallocate(b);
		}
		done = true;
	});
	uint64_t asked = 0;
	do {
		ASSERT_TRUE(heap.owns(kept));
		ASSERT_FALSE(heap.owns(&local));
		++asked;
	} while (!done);
	changer.join();
	EXPECT_GT(asked, 0u);
	EXPECT_EQ(heap.total_allocated(), blocks_before);
	heap.deallocate(kept);
	heap.deallocate(filler);
	EXPECT_EQ(checked(heap), "");
}

namespace {

// Page blocks, counted by whether the caller asked for them filled.
class FillCountingBacking : public Allocator
{
public:
	FillCountingBacking() : Allocator("fill_counting") {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		++_filled;
		return _page.alloc(size, align);
	}
	AllocationResult alloc_unfilled(uint64_t size, uint32_t align) override
	{
		++_unfilled;
		return _page.alloc_unfilled(size, align);
	}
	uint64_t dealloc(void *p) override { return _page.dealloc(p); }
	uint64_t allocated_size(void *p) override { return _page.allocated_size(p); }

	PageAllocator _page{"page"};
	int _filled = 0;
	int _unfilled = 0;
};

} // namespace

// The heap and the slot allocator fill every block as they hand it out, so the memory they carve
// blocks from is taken unfilled: a fill of every region first would be a second pass over each byte.
// Their blocks still read 0x66, over segments and directly mapped blocks alike.
TEST(HeapAllocator, regions_are_taken_unfilled_and_blocks_still_read_0x66)
{
	PageAllocator page("page");
	const AllocationResult fresh = page.alloc_unfilled(1, 4);
	EXPECT_EQ(fresh.size, page.page_size());
	EXPECT_TRUE(all_bytes(fresh.p, fresh.size, 0));
	EXPECT_EQ(page.dealloc(fresh.p), page.page_size());

	struct Case
	{
		const char *name;
		uint64_t size;
		int count;
	} const cases[] = {{"slots", 200, 400}, {"segments", 100 * 1024, 30}, {"mapped", 0x300000, 2}};
	for (const Case &c : cases) {
		FillCountingBacking backing;
		{
			HeapAllocator heap("heap", backing, 0x200000, true, 1);
			SlotAllocator slot("slot", backing, 1);
			Allocator &a = c.size < slot.max_size() ? static_cast<Allocator &>(slot) : heap;
			std::vector<AllocationResult> blocks;
			for (int i = 0; i < c.count; ++i) {
				blocks.push_back(a.alloc(c.size, 8));
				EXPECT_TRUE(all_bytes(blocks.back().p, blocks.back().size, 0x66)) << c.name << " " << i;
			}
			for (const AllocationResult &r : blocks)
				a.deallocate(r.p);
		}
		EXPECT_EQ(backing._filled, 0) << c.name;
		EXPECT_GT(backing._unfilled, 3) << c.name;
		EXPECT_EQ(backing._page.total_allocated(), 0u) << c.name;
	}
}

TEST(HeapAllocatorDeathTest, bad_requests_are_fatal)
{
	PageAllocator page("page");
	HeapAllocator heap("heap", page, 0x200000, true, 1);
	EXPECT_EXIT(heap.alloc(0, 8), testing::ExitedWithCode(1), literal_pattern("size > 0"));
	EXPECT_EXIT(
		heap.alloc(8, 12), testing::ExitedWithCode(1), literal_pattern("alignment must be a power of 2"));
	EXPECT_EXIT(
		{
			HeapAllocator leaking("leaking", page, 0x200000, true, 1);
			leaking.set_check_leaks(true);
			leaking.allocate(10, 8);
		},
		testing::ExitedWithCode(1), literal_pattern("total == 0"));
}

namespace {

struct Generic
{
	PageAllocator page{"page"};
	HeapAllocator heap{"heap", page, 0x200000, true, 1};
	SlotAllocator slot{"slot", page, 1};
	GenericAllocator generic{"generic", page, heap, slot, 1};
};

} // namespace

TEST(GenericAllocator, routes_by_size)
{
	Generic g;
	struct Case
	{
		uint64_t size;
		const char *route;
	} cases[] = {{8, "generic_slot"}, {100, "generic_slot"}, {1023, "generic_slot"}, {1024, "generic_heap"},
		{4096, "generic_heap"}, {60000, "generic_page"}, {65536, "generic_page"}, {589825, "generic_heap"},
		{589824, "generic_page"}};
	for (const Case &c : cases) {
		EXPECT_STREQ(g.generic.allocator_for_size(c.size).name(), c.route) << c.size;
		void *p = g.generic.allocate(c.size, 8);
		EXPECT_STREQ(g.generic.allocator_for_pointer(p).name(), c.route) << c.size;
		g.generic.deallocate(p);
	}
	EXPECT_EQ(g.generic.total_allocated(), 0u);
}

TEST(GenericAllocator, counts_route_sizes_and_forgets_freed_page_blocks)
{
	Generic g;
	AllocationResult small = g.generic.alloc(100, 8);
	EXPECT_EQ(small.size, 112u);
	EXPECT_EQ(g.generic.total_allocated(), 112u);
	EXPECT_EQ(g.generic.allocate(0, 8), nullptr);
	EXPECT_EQ(g.generic.total_allocated(), 112u);
	void *page_block = g.generic.allocate(65536, 8);
	EXPECT_EQ(g.generic.total_allocated(), 112u + 65536u);
	EXPECT_EQ(g.generic.dealloc(page_block), 65536u);
	EXPECT_STREQ(g.generic.allocator_for_pointer(page_block).name(), "generic_slot");
	g.generic.deallocate(small.p);
	EXPECT_EQ(g.generic.total_allocated(), 0u);

	SystemAllocator system;
	Array<Allocator *> out(system);
	g.generic.backing_allocators(out);
	ASSERT_EQ(out.size(), 3u);
	EXPECT_STREQ(out[0]->name(), "generic_slot");
	EXPECT_STREQ(out[1]->name(), "generic_heap");
	EXPECT_STREQ(out[2]->name(), "generic_page");
}

// A slot block can lie on a page boundary too (the first slab of a chunk starts on one): it is still
// routed back to the slot allocator, and a page block that was freed is no longer taken for one.
TEST(GenericAllocator, a_slot_block_on_a_page_boundary_stays_a_slot_block)
{
	Generic g;
	std::vector<void *> blocks;
	void *on_boundary = nullptr;
	for (uint64_t size = 8; size < 1024 && !on_boundary; size += 8) {
		blocks.push_back(g.generic.allocate(size, 8));
		if (g.page.on_page_boundary(blocks.back()))
			on_boundary = blocks.back();
	}
	ASSERT_NE(on_boundary, nullptr);
	EXPECT_STREQ(g.generic.allocator_for_pointer(on_boundary).name(), "generic_slot");
	void *page_block = g.generic.allocate(65536, 8);
	EXPECT_TRUE(g.page.on_page_boundary(page_block));
	EXPECT_STREQ(g.generic.allocator_for_pointer(page_block).name(), "generic_page");
	g.generic.deallocate(page_block);
	for (void *p : blocks)
		g.generic.deallocate(p);
	EXPECT_EQ(g.generic.total_allocated(), 0u);
	EXPECT_EQ(g.slot.total_allocated(), 0u);
}

// The slot and heap allocators take the generic allocator's lock while it exists, its own again
// after it; one generic allocator at a time has them.
TEST(GenericAllocator, its_slot_and_heap_allocators_share_its_lock_while_it_exists)
{
	PageAllocator page("page");
	HeapAllocator heap("heap", page, 0x200000, true, 1);
	SlotAllocator slot("slot", page, 1);
	CriticalSection *const slot_own = &slot.section_lock().in_use();
	CriticalSection *const heap_own = &heap.section_lock().in_use();
	EXPECT_NE(slot_own, heap_own);
	{
		GenericAllocator generic("generic", page, heap, slot, 1);
		EXPECT_EQ(&slot.section_lock().in_use(), &heap.section_lock().in_use());
		EXPECT_NE(&slot.section_lock().in_use(), slot_own);
		EXPECT_EXIT(GenericAllocator("second", page, heap, slot, 1), testing::ExitedWithCode(1),
			literal_pattern("Allocator is already a part of another allocator"));
	}
	EXPECT_EQ(&slot.section_lock().in_use(), slot_own);
	EXPECT_EQ(&heap.section_lock().in_use(), heap_own);
	void *p = slot.allocate(16, 8);
	void *q = heap.allocate(16, 8);
	slot.deallocate(p);
	heap.deallocate(q);
}

TEST(GenericAllocatorDeathTest, leak_names_the_route)
{
	EXPECT_EXIT(
		{
			Generic g;
			g.generic.allocate(5000, 8);
		},
		testing::ExitedWithCode(1), literal_pattern("Memory leak in system `generic_heap`. 1 allocations"));
}
