/*
 * Covers the default allocator, the temporary allocators with their pools per thread, and the
 * start and shutdown of the memory globals. A GenericAllocator sends a request to slots, heap or
 * pages by its size, and a trace allocator on each of the three lets the tests see where a block
 * went and that the counts return to zero. A TempAllocator serves from a small buffer of its own
 * and then from pages of a TempPool, which are given up once the allocators using them are gone.
 * Leaks surface at shutdown, so temporaries must end before it.
 */
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/temp_allocator.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

using namespace gorvane;
using foundation_2013_test::WithMemoryGlobals;

namespace {

// Needs the globals to be up, since default_allocator is null otherwise. The cast holds because
// init makes the default allocator a GenericAllocator.
GenericAllocator &generic() { return *static_cast<GenericAllocator *>(memory_globals::default_allocator()); }

void pair(Allocator &a) { a.deallocate(a.allocate(16, 4)); }

} // namespace

typedef WithMemoryGlobals GenericAllocator2013;
typedef WithMemoryGlobals TempAllocator2013;
typedef WithMemoryGlobals MemoryGlobals2013;

TEST_F(GenericAllocator2013, routes_by_size)
{
	// Below 1024 bytes the slots serve. Above that there is no single threshold: in units of
	// 65536, a size that nearly fills whole units goes to pages. 131000 leaves 72 bytes of two
	// units unused and is a page block, while 70000 would waste 61072 and goes to the heap.
	const struct
	{
		uint32_t size;
		const char *trace;
	} cases[] = {{100, "generic_slot"}, {1023, "generic_slot"}, {1024, "generic_heap"},
		{4096, "generic_heap"}, {60000, "generic_page"}, {65536, "generic_page"}, {70000, "generic_heap"},
		{131000, "generic_page"}};
	for (const auto &c : cases) {
		void *p = generic().allocate(c.size, 4);
		const char *used = nullptr;
		// One block is live at a time, so the trace that counts 1 is the one that served it. used
		// stays null if none did.
		for (TraceAllocator *t :
			{&generic().slot_trace(), &generic().heap_trace(), &generic().page_trace()}) {
			if (t->allocations() == 1)
				used = t->name();
		}
		EXPECT_STREQ(used, c.trace) << c.size;
		EXPECT_EQ(generic().is_page_block(p), std::string(c.trace) == "generic_page");
		EXPECT_EQ(generic().total_allocated(), generic().allocated_size(p));
		generic().deallocate(p);
		EXPECT_FALSE(generic().is_page_block(p));
		EXPECT_EQ(generic().total_allocated(), 0u);
	}
}

TEST_F(GenericAllocator2013, a_random_workload_ends_clean_at_shutdown)
{
	std::mt19937 random(2013);
	std::vector<std::pair<unsigned char *, uint32_t>> live;
	// Three steps in five allocate and the others free, so about 6000 blocks are still live at the
	// end. The fixed seed makes a failing run repeatable.
	for (int i = 0; i < 30000; ++i) {
		if (live.empty() || random() % 5 < 3) {
			const uint32_t pick = random() % 100;
			// Of 100 picks, 80 give 1 to 1000 bytes, 17 give 1000 to 60999 and 3 give 60000 to
			// 659999, so small blocks dominate but the larger routes are used too.
			const uint32_t size = pick < 80 ? 1 + random() % 1000
				: pick < 97                 ? 1000 + random() % 60000
											: 60000 + random() % 600000;
			unsigned char *p =
				static_cast<unsigned char *>(generic().allocate(size, 1u << (random() % 4 + 2)));
			// The first and last byte carry the low byte of the size, 44 for a size of 300. A
			// block that overlaps another, or is shorter than asked for, is likely to lose its
			// mark before it is freed.
			p[0] = p[size - 1] = static_cast<unsigned char>(size);
			live.emplace_back(p, size);
		} else {
			const size_t k = random() % live.size();
			ASSERT_EQ(live[k].first[live[k].second - 1], static_cast<unsigned char>(live[k].second));
			generic().deallocate(live[k].first);
			// The last entry fills the gap, so removal takes the same time wherever k lies; the
			// order of live does not matter.
			live[k] = live.back();
			live.pop_back();
		}
	}
	for (auto &block : live)
		generic().deallocate(block.first);
	EXPECT_EQ(generic().total_allocated(), 0u);
	for (TraceAllocator *t : {&generic().slot_trace(), &generic().heap_trace(), &generic().page_trace()})
		EXPECT_EQ(t->allocations(), 0u) << t->name();
}

// Eight threads allocate and free at random through the default allocator at once; every block keeps
// its owner's mark, and the counts end at zero.
TEST_F(GenericAllocator2013, eight_threads_churn_the_default_allocator_back_to_zero)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([t] {
			// Generator and list belong to the thread, so the default allocator is what the
			// threads contend for.
			std::mt19937 random(t);
			std::vector<std::pair<unsigned char *, uint32_t>> live;
			for (int i = 0; i < 4000; ++i) {
				// Now and then a block the heap takes on its own, so its table changes under the frees.
				const uint32_t size = random() % 256 == 0 ? 0x40000 + random() % 0x10000
					: random() % 4 == 0                   ? 1024 + random() % 70000
														  : 1 + random() % 1023;
				unsigned char *p = static_cast<unsigned char *>(generic().allocate(size, 8));
				// The mark is the thread's number, so memory handed to two threads at once shows
				// up as a foreign mark.
				p[0] = p[size - 1] = static_cast<unsigned char>(t);
				live.emplace_back(p, size);
				if (random() % 2 == 0) {
					const size_t k = random() % live.size();
					EXPECT_EQ(live[k].first[0], t);
					EXPECT_EQ(live[k].first[live[k].second - 1], t);
					generic().deallocate(live[k].first);
					live[k] = live.back();
					live.pop_back();
				}
			}
			for (auto &block : live)
				generic().deallocate(block.first);
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(generic().total_allocated(), 0u);
	for (TraceAllocator *t : {&generic().slot_trace(), &generic().heap_trace(), &generic().page_trace()})
		EXPECT_EQ(t->allocations(), 0u) << t->name();
}

// A slot block can lie on a page boundary too (a block's first chunk starts on one): it is still given
// back to the slots, and a page block that was freed is no longer taken for one.
TEST_F(GenericAllocator2013, a_slot_block_on_a_page_boundary_stays_a_slot_block)
{
	std::vector<void *> blocks;
	void *on_boundary = nullptr;
	// Tries sizes 4, 8 and so on up to 1020 until a block starts on a page boundary. The earlier
	// ones stay allocated, so their addresses are not handed out again.
	for (uint32_t size = 4; size < 1024 && !on_boundary; size += 4) {
		blocks.push_back(generic().allocate(size, 4));
		if (reinterpret_cast<uintptr_t>(blocks.back()) % PageAllocator::page_size() == 0)
			on_boundary = blocks.back();
	}
	ASSERT_NE(on_boundary, nullptr);
	EXPECT_FALSE(generic().is_page_block(on_boundary));
	// Read after the search, so freeing the block on the boundary must lower it by exactly one.
	// Had it been taken for a page block, the slot count would not move.
	const uint32_t slots = generic().slot_trace().allocations();
	void *page_block = generic().allocate(65536, 4);
	EXPECT_TRUE(generic().is_page_block(page_block));
	generic().deallocate(page_block);
	EXPECT_EQ(generic().page_trace().allocations(), 0u);
	generic().deallocate(on_boundary);
	EXPECT_EQ(generic().slot_trace().allocations(), slots - 1);
	for (void *p : blocks)
		if (p != on_boundary)
			generic().deallocate(p);
	EXPECT_EQ(generic().slot_trace().allocations(), 0u);
	EXPECT_EQ(generic().total_allocated(), 0u);
}

// The slot and heap allocators take the generic allocator's lock while it exists, their own again
// after it; one generic allocator at a time has them.
TEST(GenericAllocatorParts2013, its_slot_and_heap_allocators_share_its_lock_while_it_exists)
{
	// Declared first because the heap and the slots draw on it, and so it is destroyed after them.
	PageAllocator pages(nullptr, true);
	HeapAllocator heap(nullptr, pages, 0x200000, true, true);
	SlotAllocator slots(nullptr, pages, true);
	// The addresses are kept to show later that the very same locks are back in use, not merely
	// separate ones.
	CriticalSection *const slot_own = &slots.section_lock().in_use();
	CriticalSection *const heap_own = &heap.section_lock().in_use();
	EXPECT_NE(slot_own, heap_own);
	{
		GenericAllocator generic(nullptr, pages, heap, slots, true);
		EXPECT_EQ(&slots.section_lock().in_use(), &heap.section_lock().in_use());
		EXPECT_NE(&slots.section_lock().in_use(), slot_own);
		// The second generic allocator is built in the child process of the death test, so the
		// first one here keeps its parts.
		EXPECT_EXIT(GenericAllocator(nullptr, pages, heap, slots, true), testing::ExitedWithCode(1),
			"Allocator is already a part of another allocator");
	}
	EXPECT_EQ(&slots.section_lock().in_use(), slot_own);
	EXPECT_EQ(&heap.section_lock().in_use(), heap_own);
	pair(slots);
	pair(heap);
}

TEST(GenericAllocator2013DeathTest, a_leak_is_reported_at_shutdown_by_name)
{
	// A block of 4096 bytes goes to the heap, so the report names generic_heap, followed by 1
	// block and 4096 bytes.
	EXPECT_EXIT(
		{
			memory_globals::init();
			memory_globals::default_allocator()->allocate(4096, 4);
			memory_globals::shutdown();
		},
		testing::ExitedWithCode(1), "Trace allocator not empty on shutdown generic_heap 1 4096\n");
}

TEST_F(TempAllocator2013, the_buffer_serves_256_bytes_and_the_pool_the_rest)
{
	TempAllocator temp;
	char *a = static_cast<char *>(temp.allocate(100, 4));
	char *b = static_cast<char *>(temp.allocate(100, 4));
	EXPECT_EQ(b, a + 100);
	EXPECT_EQ(temp.pool_allocator().id(), TempPool::NO_ID);
	// Two blocks fill 200 of the 256 bytes and a third would end at 300, so it comes from the
	// pool. The id is taken at this first spill and not at construction.
	char *c = static_cast<char *>(temp.allocate(100, 4));
	EXPECT_FALSE(c >= a && c < a + 256);
	EXPECT_NE(temp.pool_allocator().id(), TempPool::NO_ID);
	TempAllocator exact;
	char *d = static_cast<char *>(exact.allocate(256, 1));
	EXPECT_EQ(exact.pool_allocator().id(), TempPool::NO_ID);
	TempAllocator over;
	over.allocate(1, 1);
	// The block before it has 1 byte, so without the minimum alignment this one would start at an
	// odd offset.
	char *e = static_cast<char *>(over.allocate(2, 1));
	EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 4, 0u) << "alignment 1 counts as 4";
	over.allocate(257, 2);
	EXPECT_NE(over.pool_allocator().id(), TempPool::NO_ID);
	(void)d;
}

TEST_F(TempAllocator2013, nested_spills_give_back_their_own_pages_and_keep_one)
{
	TempPool &pool = *memory_globals::thread_pool();
	{
		// 60000 bytes leave 5536 of a 65536-byte page, too few for the inner request of the same
		// size, which therefore needs a second page.
		TempAllocator outer;
		outer.allocate(60000, 4);
		EXPECT_EQ(pool.pages().size(), 1u);
		{
			TempAllocator inner;
			inner.allocate(60000, 4);
			EXPECT_EQ(pool.pages().size(), 2u);
			EXPECT_TRUE(pool.check());
		}
		EXPECT_EQ(pool.pages().size(), 1u);
		EXPECT_EQ(pool.free_pages().size(), 1u);
	}
	// Two pages were used but one is kept for reuse; the other goes back to the pool's backing
	// allocator.
	EXPECT_EQ(pool.pages().size(), 0u);
	EXPECT_EQ(pool.free_pages().size(), 1u);
	EXPECT_TRUE(pool.ids().empty());
}

TEST_F(TempAllocator2013, an_outer_allocator_gone_first_leaves_shared_pages_to_the_inner_one)
{
	TempPool &pool = *memory_globals::thread_pool();
	// Made with new so that the outer one can be destroyed first, an order that scopes would not
	// allow. 300 bytes do not fit the inline buffer, so both take from the pool and share a page.
	TempAllocator *outer = new TempAllocator;
	outer->allocate(300, 4);
	TempAllocator *inner = new TempAllocator;
	inner->allocate(300, 4);
	EXPECT_EQ(pool.pages().size(), 1u);
	delete outer;
	EXPECT_EQ(pool.pages().size(), 1u);
	EXPECT_EQ(pool.ids().size(), 1u);
	delete inner;
	EXPECT_EQ(pool.pages().size(), 0u);
}

TEST_F(TempAllocator2013, a_request_larger_than_a_page_gets_a_page_of_its_size)
{
	TempPool &pool = *memory_globals::thread_pool();
	TempAllocator temp;
	// 10 bytes past three units of 65536, so the size is rounded up to four.
	temp.allocate(3 * 65536 + 10, 4);
	ASSERT_EQ(pool.pages().size(), 1u);
	EXPECT_EQ(pool.pages()[0].size, 4 * 65536u);
}

TEST_F(TempAllocator2013, ids_wrap_past_0xfffffffe_to_0_and_still_release)
{
	TempPool &pool = *memory_globals::thread_pool();
	// The three ids are 0xFFFFFFFD, 0xFFFFFFFE and then 0, with 0xFFFFFFFF skipped. follows has to
	// rank 0 after 0xFFFFFFFE, where a plain comparison would say the opposite.
	pool.set_next_id(0xFFFFFFFD);
	EXPECT_TRUE(TempPool::follows(0, 0xFFFFFFFE));
	EXPECT_FALSE(TempPool::follows(0xFFFFFFFE, 0));
	{
		TempAllocator a, b, c;
		a.allocate(300, 4);
		b.allocate(300, 4);
		// Larger than a page, so it gets its own, while the two blocks of 300 share the first: two
		// pages in all.
		c.allocate(70000, 4);
		EXPECT_EQ(a.pool_allocator().id(), 0xFFFFFFFDu);
		EXPECT_EQ(b.pool_allocator().id(), 0xFFFFFFFEu);
		EXPECT_EQ(c.pool_allocator().id(), 0u);
		EXPECT_EQ(pool.pages().size(), 2u);
		EXPECT_TRUE(pool.check());
	}
	EXPECT_EQ(pool.pages().size(), 0u);
}

namespace {

// Gives blocks up to 1 MiB and refuses (recording the size) anything larger.
class RefusingAllocator : public foundation_2013_test::CountingAllocator
{
public:
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		// Refusing by returning null lets the test see whether the pool passes the failure on,
		// without reserving gigabytes.
		if (size > (1u << 20)) {
			refused.push_back(size);
			return nullptr;
		}
		return CountingAllocator::allocate(size, alignment);
	}
	std::vector<uint32_t> refused;
};

} // namespace

TEST_F(TempAllocator2013, sizes_near_4_gib_never_wrap_into_room_that_is_not_there)
{
	// Added in 32 bits, 100 + 0xFFFFFFF0 is 84 and 100 + 0xFFFFFFFF is 99, which would both seem
	// to fit the 256-byte buffer.
	for (const uint32_t size : {0xFFFFFFF0u, 0xFFFFFFFFu}) {
		RefusingAllocator backing;
		{
			// A pool over this backing instead of the thread's own, so that the sizes it asks for
			// can be seen. It ends before backing does, which must still be there to take the
			// pages.
			TempPool pool(backing, 65536, 1);
			{
				// 100 bytes into the inline buffer, then a size that wraps to fit it in 32 bits.
				TempAllocator temp(pool);
				char *first = static_cast<char *>(temp.allocate(100, 4));
				EXPECT_EQ(temp.allocate(size, 4), nullptr) << size;
				ASSERT_FALSE(backing.refused.empty()) << "the pool asked its backing for the size";
				EXPECT_EQ(backing.refused.back(), size);
				// The buffer still serves what fits after the first block.
				EXPECT_EQ(temp.allocate(100, 4), first + 100);
			}
			{
				// 300 bytes into a pool page, then a size that wraps to fit the page.
				TempAllocator temp(pool);
				EXPECT_NE(temp.allocate(300, 4), nullptr);
				const size_t refused = backing.refused.size();
				// 300 + 0xFFFFFFF0 wraps to 284, which would seem to lie inside the page.
				EXPECT_EQ(temp.allocate(size, 4), nullptr) << size;
				ASSERT_GT(backing.refused.size(), refused) << "the pool asked its backing for the size";
				EXPECT_EQ(backing.refused.back(), size);
			}
		}
	}
}

TEST(TempPool2013DeathTest, a_pool_destroyed_with_pages_in_use_is_reported)
{
	// 1000 bytes go past the inline buffer, and the allocator is never deleted, so its page is
	// still in use when shutdown destroys the pool.
	EXPECT_EXIT(
		{
			memory_globals::init();
			TempAllocator *leaked = new TempAllocator;
			leaked->allocate(1000, 4);
			memory_globals::shutdown();
		},
		testing::ExitedWithCode(1), "Assertion failed: _pages.empty\\(\\)");
}

TEST(MemoryGlobalsCycle2013, init_and_shutdown_switch_the_globals_and_may_repeat)
{
	EXPECT_FALSE(memory_globals::is_inited());
	EXPECT_EQ(memory_globals::default_allocator(), nullptr);
	for (int round = 0; round < 3; ++round) {
		memory_globals::init();
		memory_globals::init();
		EXPECT_TRUE(memory_globals::is_inited());
		ASSERT_NE(memory_globals::default_allocator(), nullptr);
		EXPECT_STREQ(memory_globals::default_allocator()->name(), "generic_allocator");
		EXPECT_STREQ(memory_globals::application_static_allocator()->name(), "application_static_allocator");
		TempAllocator temp;
		temp.allocate(1000, 4);
		// Ended by hand because shutdown checks that no pool page is in use. A new one is built in
		// its place since the end of the scope runs the destructor again; it has allocated
		// nothing, so it holds no page.
		temp.~TempAllocator();
		new (&temp) TempAllocator;
		memory_globals::shutdown();
		memory_globals::shutdown();
		EXPECT_FALSE(memory_globals::is_inited());
		EXPECT_EQ(memory_globals::default_allocator(), nullptr);
		EXPECT_EQ(memory_globals::allocator_registry(), nullptr);
		// The next round therefore starts with the globals already up, and the shutdown after the
		// loop matches the last of these calls.
		memory_globals::init();
	}
	memory_globals::shutdown();
}

TEST_F(MemoryGlobals2013, shutdown_destroys_the_pools_of_every_thread)
{
	TempPool *mine = memory_globals::thread_pool();
	std::vector<std::thread> threads;
	TempPool *theirs[3] = {};
	for (int i = 0; i < 3; ++i) {
		// i is captured by value because the loop goes on changing it. Each thread writes its own
		// element of theirs, so no lock is needed.
		threads.emplace_back([&theirs, i] {
			theirs[i] = memory_globals::thread_pool();
			TempAllocator temp;
			temp.allocate(5000, 4);
		});
	}
	for (std::thread &t : threads)
		t.join();
	// The pools outlive their threads and can be read after the join. The 5000 bytes took a page,
	// and the end of temp left it on the free list.
	for (TempPool *pool : theirs) {
		EXPECT_NE(pool, mine);
		ASSERT_NE(pool, nullptr);
		EXPECT_EQ(pool->free_pages().size(), 1u);
	}
	// The pages of every pool go back at shutdown: the page allocator's leak check would say.
}
