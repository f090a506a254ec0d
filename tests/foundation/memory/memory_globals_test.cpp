/*
 * Tests the global allocators as one system: their start and shutdown, the leak reports, the
 * per-thread temp pool and long mixed runs. Tests on the fixture find the globals ready, while the
 * lifecycle and death tests call init() and shutdown() themselves. Small temp requests are served
 * inline and larger ones take pages from the thread's pool, which gets them from the page
 * allocator, so several checks compare page totals before and after. The last two tests churn the
 * heap, slot and generic allocators and expect the counts to return to where they began.
 */
#include "foundation/collection/array.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_allocator.h"

#include "support/memory_globals_fixture.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;
using test_support::literal_pattern;

namespace {

std::vector<std::string> registry_names()
{
	std::vector<std::string> names;
	// Unnamed allocators never enter the list, so name() is not null here. A registry must be
	// installed.
	for (Allocator *a = memory_globals::allocator_registry()->head(); a; a = a->_next)
		names.push_back(a->name());
	return names;
}

class MemoryGlobals : public gorvane_test::MemoryGlobalsTest
{};

} // namespace

TEST_F(MemoryGlobals, registry_lists_the_named_allocators_newest_first)
{
	EXPECT_TRUE(memory_globals::is_inited());
	EXPECT_STREQ(memory_globals::default_allocator().name(), "generic_allocator");
	// The order is the reverse of construction, so adding a named global allocator or changing the
	// order in which they are made changes this list.
	std::vector<std::string> expected = {"low_address_page_allocator", "generic_slot", "generic_heap",
		"generic_page", "generic_allocator", "application_static_allocator", "heap_allocator",
		"slot_allocator", "system_allocator", "debug_allocator", "page_allocator"};
	EXPECT_EQ(registry_names(), expected);
}

TEST(MemoryGlobalsLifecycle, init_shutdown_init_gives_fresh_allocators)
{
	for (int round = 0; round < 3; ++round) {
		memory_globals::init();
		Allocator &a = memory_globals::default_allocator();
		// Only the low-address page allocator's object is out.
		uint64_t before = a.total_allocated();
		EXPECT_EQ(before, a.allocated_size(&memory_globals::low_address_page_allocator()));
		void *p = a.allocate(100, 8);
		// This block is never freed, yet shutdown() below must succeed: memory from the static
		// allocator does not count as a leak.
		void *q = memory_globals::application_static_allocator().allocate(64, 8);
		EXPECT_NE(q, nullptr);
		// A request of 100 bytes is counted at its usable size of 112.
		EXPECT_EQ(a.total_allocated(), before + 112u);
		a.deallocate(p);
		{
			TempAllocator<256> ta;
			// 1000 bytes do not fit the 256 inline ones, so each round also uses the temp pool
			// before shutdown.
			ta.allocate(1000, 8);
		}
		memory_globals::shutdown();
		EXPECT_FALSE(memory_globals::is_inited());
		EXPECT_EQ(memory_globals::allocator_registry(), nullptr);
	}
}

TEST(MemoryGlobalsDeathTest, leak_at_shutdown_names_the_allocator)
{
	struct Case
	{
		// One size for each route of the generic allocator, so that the report must name the route
		// and not the generic allocator itself.
		uint64_t size;
		const char *text;
	} cases[] = {{100, "Memory leak in system `generic_slot`. 1 allocations totalling 112 bytes leaked."},
		{5000, "Memory leak in system `generic_heap`. 1 allocations"},
		{65536, "Memory leak in system `generic_page`. 1 allocations totalling 65536 bytes leaked."}};
	for (const Case &c : cases) {
		EXPECT_EXIT(
			{
				memory_globals::init();
				memory_globals::default_allocator().allocate(c.size, 8);
				memory_globals::shutdown();
			},
			testing::ExitedWithCode(1), literal_pattern(c.text));
	}
}

TEST(MemoryGlobalsDeathTest, temp_pages_in_use_at_shutdown_are_fatal)
{
	// The temp allocator is made with new and never deleted, so its page is still in use when
	// shutdown() checks the pool.
	EXPECT_EXIT(
		{
			memory_globals::init();
			TempAllocatorFromPool *leaked = new TempAllocatorFromPool();
			leaked->allocate(100, 8);
			memory_globals::shutdown();
		},
		testing::ExitedWithCode(1), literal_pattern("_pages.empty()"));
}

// Before init there is no page allocator to spill to: the assertion reports it instead of a crash.
TEST(MemoryGlobalsDeathTest, temp_allocator_spilling_before_init_is_an_assertion)
{
	ASSERT_FALSE(memory_globals::is_inited());
	EXPECT_EXIT(
		{
			TempAllocator<256> ta;
			ta.allocate(300, 8);
		},
		testing::ExitedWithCode(1),
		literal_pattern("Assertion failed `&memory_globals::default_allocator()`"));
	// A pool hits the same assertion even when it is given a working backing allocator of its own.
	EXPECT_EXIT(
		{
			SystemAllocator backing;
			TempPool pool(backing, 4096, 1);
		},
		testing::ExitedWithCode(1),
		literal_pattern("Assertion failed `&memory_globals::default_allocator()`"));
	// Inline requests need no pool.
	TempAllocator<256> ta;
	// 200 bytes fit the 256 inline ones.
	EXPECT_NE(ta.allocate(200, 8), nullptr);
}

TEST_F(MemoryGlobals, thread_pool_is_per_thread)
{
	TempPool *mine = memory_globals::thread_pool();
	EXPECT_EQ(memory_globals::thread_pool(), mine);
	EXPECT_EQ(mine->chunk_size(), 65536u);
	TempPool *other = nullptr;
	// The thread has ended by the time of the checks, so its pool pointer is only compared and
	// never followed.
	std::thread([&] { other = memory_globals::thread_pool(); }).join();
	EXPECT_NE(other, nullptr);
	EXPECT_NE(other, mine);
}

TEST_F(MemoryGlobals, temp_allocator_inline_then_pool)
{
	PageAllocator &page = memory_globals::page_allocator();
	// Makes sure the pool exists before the count is taken, so that its creation cannot show up in
	// the differences below.
	memory_globals::thread_pool();
	uint64_t pages_before = page.total_allocated();
	{
		TempAllocator<256> ta;
		char *a = (char *)ta.allocate(100, 4);
		char *b = (char *)ta.allocate(100, 4);
		EXPECT_EQ(b, a + 100);
		EXPECT_EQ(page.total_allocated(), pages_before);
		// Two blocks use 200 of the 256 inline bytes, so a third of 100 does not fit and brings in
		// one 65536-byte chunk.
		char *c = (char *)ta.allocate(100, 4);
		EXPECT_TRUE(c < a || c >= a + 256);
		EXPECT_EQ(page.total_allocated(), pages_before + 65536);
		// A temp allocator reports no usable size, even though the request is served.
		EXPECT_EQ(ta.alloc(1, 1).size, 0u);
		char *d = (char *)ta.allocate(1, 1);
		char *e = (char *)ta.allocate(1, 1);
		// One-byte requests still advance by 4, the smallest step.
		EXPECT_EQ(e, d + 4);
	}
	// One released page waits for reuse.
	TempPool *pool = memory_globals::thread_pool();
	EXPECT_EQ(pool->pages().size(), 0u);
	EXPECT_EQ(pool->free_pages().size(), 1u);
	{
		TempAllocator<256> ta;
		ta.allocate(300, 8);
		EXPECT_EQ(pool->free_pages().size(), 0u);
	}
	// The second temp allocator took the waiting page, so the total is still only one chunk above
	// the start.
	EXPECT_EQ(page.total_allocated(), pages_before + 65536);
}

TEST_F(MemoryGlobals, nested_temp_allocators_release_pages_by_lifetime)
{
	TempPool *pool = memory_globals::thread_pool();
	// Created with new so that the test decides the order of destruction. 70000 bytes exceed the
	// 65536-byte chunk, so each request gets a page of its own.
	TempAllocatorFromPool *a = new TempAllocatorFromPool();
	a->allocate(70000, 8);
	{
		TempAllocatorFromPool b;
		b.allocate(70000, 8);
		EXPECT_EQ(pool->pages().size(), 2u);
	}
	EXPECT_EQ(pool->pages().size(), 1u);
	TempAllocatorFromPool *c = new TempAllocatorFromPool();
	c->allocate(70000, 8);
	EXPECT_EQ(pool->pages().size(), 2u);
	// The older one first: every page stays until the newer one goes.
	delete a;
	EXPECT_EQ(pool->pages().size(), 2u);
	// Deleting the newer one releases both pages, including the one the older allocator left
	// behind.
	delete c;
	EXPECT_EQ(pool->pages().size(), 0u);
}

TEST(TempPoolIds, wrap_around_skips_the_invalid_id)
{
	// Adding one gives 0xffffffff, the invalid id, so the next id is 0. A plain comparison would
	// then call 0 older than 0xfffffffe, so the order has to allow for the wrap.
	EXPECT_EQ(TempPool::next(0xfffffffe), 0u);
	EXPECT_TRUE(TempPool::is_newer(0, 0xfffffffe));
	EXPECT_TRUE(TempPool::is_older(0xfffffffe, 0));
	EXPECT_FALSE(TempPool::is_newer(5, 5));
}

TEST_F(MemoryGlobals, temp_allocator_from_another_thread_is_fatal)
{
	EXPECT_EXIT(
		{
			TempAllocator<256> ta;
			ta.allocate(8, 8);
			std::thread([&] { ta.allocate(8, 8); }).join();
		},
		testing::ExitedWithCode(1),
		literal_pattern("TempAllocator allocation calls must use same thread as previous allocations calls"));
}

// Random sizes through the heap, slot and generic allocators against a shadow map of tags; the
// heap's and the slot allocator's invariant checkers run every 1000 steps.
TEST_F(MemoryGlobals, randomized_soak_over_heap_slot_and_generic_allocators)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	const int steps = 200000;
#else
	const int steps = 1000000;
#endif
	PageAllocator &page = memory_globals::page_allocator();
	HeapAllocator heap("soak_heap", page, 0x200000, true, 1);
	SlotAllocator slot("soak_slot", page, 1);
	Allocator &generic = memory_globals::default_allocator();
	uint64_t generic_before = generic.total_allocated();
	Allocator *allocators[3] = {&heap, &slot, &generic};
	struct Block
	{
		// Frees must go to the allocator that served the block. The size kept is the requested
		// one, because the tags are placed by it.
		Allocator *owner;
		uint64_t size;
		unsigned char tag;
	};
	std::map<char *, Block> live;
	// A fixed seed repeats the same sequence of choices on each run, so a failing step can be
	// reached again.
	std::mt19937_64 rng(99);
	// One block of every slot class held throughout, so that the run does not spend itself on
	// slot chunks going back to the system and being taken again.
	std::vector<std::pair<Allocator *, void *>> ballast;
	// Sizes 8 to 1020 in steps of 4, once from the slot allocator and once from the generic one.
	for (uint64_t n = 8; n < 1024; n += 4)
		for (Allocator *a : {(Allocator *)&slot, &generic})
			ballast.push_back({a, a->allocate(n, 4)});
	auto random_size = [&](int which) -> uint64_t {
		// Index 1 is the slot allocator used directly, so its requests stay at 1000 bytes or less.
		if (which == 1)
			return 1 + rng() % 1000;
		// Mostly small, some medium, a few page-sized and rare direct-mapped sizes: every fresh
		// block is filled, so large sizes dominate the run time.
		unsigned r = unsigned(rng() % 1000);
		if (r < 450)
			return 1 + rng() % 64;
		if (r < 800)
			return 1 + rng() % 1024;
		if (r < 960)
			return 1024 + rng() % 7168;
		if (r < 998)
			return 8192 + rng() % (60 * 1024);
		// Two draws in a thousand reach this line and ask for 256 KiB up to just under 512 KiB.
		return 0x40000 + rng() % 0x40000;
	};
	auto tag_ok = [](const char *p, uint64_t n, unsigned char v) {
		// Compares up to 16 bytes at each end. For a block of 5 bytes k is 5 and both ends cover
		// the whole block, so no read leaves it.
		uint64_t k = std::min<uint64_t>(n, 16);
		for (uint64_t i = 0; i < k; ++i)
			if ((unsigned char)p[i] != v || (unsigned char)p[n - 1 - i] != v)
				return false;
		return true;
	};
	for (int step = 1; step <= steps; ++step) {
		// Below 2000 live blocks, taking and freeing are equally likely. From there on only two
		// draws in five take a block, which pulls the number back down.
		bool grow = live.size() < 2000 ? rng() % 2 == 0 : rng() % 5 < 2;
		if (grow || live.empty()) {
			int which = int(rng() % 3);
			uint64_t n = random_size(which);
			// Gives an alignment of 8, 16 or 32.
			uint32_t align = uint32_t(8) << (rng() % 3);
			AllocationResult r = allocators[which]->alloc(n, align);
			ASSERT_NE(r.p, nullptr);
			ASSERT_EQ(uintptr_t(r.p) % align, 0u);
			ASSERT_GE(r.size, n);
			// An address that is still live must not be handed out a second time.
			ASSERT_EQ(live.count((char *)r.p), 0u);
			unsigned char tag = (unsigned char)rng();
			memset(r.p, tag, std::min<uint64_t>(n, 16));
			// The tail is measured from the requested size: for 20 bytes the two writes cover 0 to
			// 15 and 4 to 19, and the overlap does no harm.
			memset((char *)r.p + n - std::min<uint64_t>(n, 16), tag, std::min<uint64_t>(n, 16));
			live[(char *)r.p] = {allocators[which], n, tag};
		} else {
			// Picks the first live block at or above a random address. When that address lies
			// above them all, the search gives end() and the lowest block is taken instead.
			auto it = live.lower_bound((char *)uintptr_t(rng()));
			if (it == live.end())
				it = live.begin();
			// Checked before the free, because freeing may overwrite the bytes.
			ASSERT_TRUE(tag_ok(it->first, it->second.size, it->second.tag)) << "step " << step;
			it->second.owner->deallocate(it->first);
			live.erase(it);
		}
		if (step % 1000 == 0) {
			// The checker returns null when the structure is sound and a text naming the problem
			// otherwise. The empty string stands in for null so that a failure prints the text.
			const char *e = heap.check_invariants();
			ASSERT_EQ(std::string(e ? e : ""), "") << "step " << step;
			e = slot.check_invariants();
			ASSERT_EQ(std::string(e ? e : ""), "") << "step " << step;
		}
	}
	for (auto &[p, b] : live)
		b.owner->deallocate(p);
	for (auto &[a, p] : ballast)
		a->deallocate(p);
	// Zero can only be reached once the ballast is back too, hence the check after both loops.
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(generic.total_allocated(), generic_before);
	// Switched on last: the heap's destructor now asserts that nothing is still out.
	heap.set_check_leaks(true);
}

TEST_F(MemoryGlobals, eight_threads_churn_the_generic_allocator_back_to_zero)
{
	Allocator &generic = memory_globals::default_allocator();
	// The low-address page allocator's object is the only block out at the start (heap route).
	uint64_t generic_before = generic.total_allocated();
	// The array of routes draws on a separate allocator, so its own storage does not alter the
	// counts being compared.
	SystemAllocator system;
	Array<Allocator *> routes(system);
	generic.backing_allocators(routes);
	std::vector<uint64_t> routes_before;
	for (uint32_t i = 0; i < routes.size(); ++i)
		routes_before.push_back(routes[i]->total_allocated());
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t) {
		threads.emplace_back([&generic, t] {
			// Seeding by thread index gives each thread its own repeatable sequence, though the
			// interleaving between threads still varies.
			std::mt19937 rng(t);
			std::vector<void *> live;
			for (int i = 0; i < 4000; ++i) {
				// Now and then a block the heap maps on its own, so its table changes under the frees.
				uint64_t n = rng() % 256 == 0 ? 0x40000 + rng() % 0x10000
					: rng() % 4 == 0          ? 1024 + rng() % 70000
											  : 1 + rng() % 1023;
				// The sizes reach the slot, heap and page routes: mostly 1 to 1023 bytes,
				// otherwise 1024 to 71023, and about one in 256 at 256 KiB or more.
				void *p = generic.allocate(n, 8);
				memset(p, t, std::min<uint64_t>(n, 32));
				live.push_back(p);
				if (rng() % 2 == 0) {
					size_t k = rng() % live.size();
					generic.deallocate(live[k]);
					// Fills the gap with the last entry and shortens the vector, as order does not
					// matter. If k is the last entry, this assigns it to itself.
					live[k] = live.back();
					live.pop_back();
				}
			}
			for (void *p : live)
				generic.deallocate(p);
		});
	}
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(generic.total_allocated(), generic_before);
	// The sum alone could hide a block charged to one route and credited to another, so each route
	// must return to its own starting count.
	for (uint32_t i = 0; i < routes.size(); ++i)
		EXPECT_EQ(routes[i]->total_allocated(), routes_before[i]) << routes[i]->name();
}
