/*
 * Exercises the general-purpose allocator, which passes each request to a slot, heap or page
 * allocator, and the arena, which carves requests out of larger blocks. Routing is checked with
 * private instances, so the expected owner can be compared by address. The soak and the threaded
 * test use the global default allocator instead and expect its live counts to return to zero.
 */
#include <gtest/gtest.h>

#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "memory/soak.h"
#include "support/memory_globals_fixture.h"

#include <random>
#include <thread>
#include <vector>

namespace gorvane {
namespace {

class GenericAndArena : public gorvane_test::MemoryGlobals
{};

TEST_F(GenericAndArena, requests_are_routed_by_size_and_freed_to_their_owner)
{
	// The declaration order matters: slots and heap draw on pages, and generic on all three, so
	// destruction in reverse order takes the users down first.
	PageAllocator pages("g_pages");
	SlotAllocator slots("g_slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	HeapAllocator heap("g_heap", pages, ThreadSafety::NOT_SAFE, 0, 0x4000000, 0);
	GenericAllocator generic("g", pages, heap, slots, ThreadSafety::SAFE);
	const struct
	{
		uint64_t size;
		uint32_t align;
		Allocator *expected;
	} cases[] = {
		{500, 8, &slots}, {60000, 8, &pages}, {40000, 8, &heap}, {1000, 2048, &heap}, {1048576, 16, &pages}};
	std::vector<void *> blocks;
	// Taken as a baseline, because the allocators may hold memory before the first request.
	const uint64_t total = generic.total_allocated();
	for (const auto &c : cases) {
		EXPECT_EQ(&generic.route(c.size, c.align), c.expected) << c.size;
		blocks.push_back(generic.allocate(c.size, c.align));
		EXPECT_EQ(&generic.owner(blocks.back()), c.expected) << c.size;
	}
	for (void *p : blocks)
		generic.deallocate(p);
	EXPECT_EQ(generic._size, 0u);
	EXPECT_EQ(generic._page_bytes, 0u);
	EXPECT_EQ(generic.total_allocated(), total);
}

TEST_F(GenericAndArena, the_default_allocator_survives_a_soak_over_all_three_owners)
{
	gorvane_test::SoakOptions o;
	o.smallest = 1;
	// Sizes from 1 to 100000 span the requests that go to slots, heap and pages.
	o.largest = 100000;
	o.largest_align = 64;
	o.freed_head = 16;
	o.freed_tail = 8;
	o.steps = 1500;
	// A page block's bytes go back to the system when it is freed: check none.
	o.freed_bytes_kept = [] { return false; };
	GenericAllocator &a = static_cast<GenericAllocator &>(memory_globals::default_allocator());
	gorvane_test::soak(a, o, 110);
	EXPECT_EQ(a._size, 0u);
	EXPECT_EQ(a._page_bytes, 0u);
}

// Eight threads allocate and free at random through the default allocator at once; every block keeps
// its owner's mark, and the counts of live bytes end at zero.
TEST_F(GenericAndArena, eight_threads_churn_the_default_allocator_back_to_zero)
{
	GenericAllocator &a = static_cast<GenericAllocator &>(memory_globals::default_allocator());
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&a, t] {
			std::mt19937 random(t);
			std::vector<std::pair<unsigned char *, uint64_t>> live;
			for (int i = 0; i < 4000; ++i) {
				// About one request in four is 1024 to 71023 bytes and the rest are 1 to 1023, so
				// the threads meet in different owners.
				const uint64_t size = random() % 4 == 0 ? 1024 + random() % 70000 : 1 + random() % 1023;
				unsigned char *p = static_cast<unsigned char *>(a.allocate(size, 8));
				// Marks both ends with the thread's number; a block handed to two threads would
				// show the wrong mark when freed. For size 1 both are the same byte.
				p[0] = p[size - 1] = static_cast<unsigned char>(t);
				live.emplace_back(p, size);
				if (random() % 2 == 0) {
					const size_t k = random() % live.size();
					EXPECT_EQ(live[k].first[0], t);
					EXPECT_EQ(live[k].first[live[k].second - 1], t);
					a.deallocate(live[k].first);
					// Fills the gap with the last entry, so removal needs no shifting; order in
					// the list does not matter.
					live[k] = live.back();
					live.pop_back();
				}
			}
			for (auto &block : live)
				a.deallocate(block.first);
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(a._size, 0u);
	EXPECT_EQ(a._page_bytes, 0u);
}

TEST_F(GenericAndArena, an_arena_serves_small_requests_from_one_block_and_frees_the_newest_early)
{
	PageAllocator pages("a_pages");
	{
		ArenaAllocator arena("arena", pages, 0x20000, ThreadSafety::SAFE);
		void *first = arena.allocate(100, 8);
		for (int i = 0; i < 100; ++i)
			arena.allocate(64, 16);
		// The requests add up to 100 + 100 * 64 = 6500 bytes, so a single block of 0x20000 holds
		// them.
		EXPECT_EQ(arena.total_allocated(), 0x20000u);
		void *newest = arena.allocate(48, 16);
		EXPECT_EQ(arena.deallocate(newest), 48u);
		EXPECT_EQ(arena.allocate(48, 16), newest);
		const uint64_t used = arena.used_size();
		// Not the newest block: its size is returned, but the space is not regained, so used_size
		// stays the same.
		EXPECT_EQ(arena.deallocate(first), 100u);
		EXPECT_EQ(arena.used_size(), used);
		// Larger than a whole block of 0x20000, so the arena takes more memory, and its total
		// rises by 0x40000.
		arena.allocate(0x30000, 8);
		EXPECT_EQ(arena.total_allocated(), 0x20000u + 0x40000u);
		EXPECT_TRUE(arena.is_temp_allocator());
	}
	// The arena was destroyed with requests still live, and gave its blocks back to pages all the
	// same.
	EXPECT_EQ(pages.total_allocated(), 0u);
}

} // namespace
} // namespace gorvane
