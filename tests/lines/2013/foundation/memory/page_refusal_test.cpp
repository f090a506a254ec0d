// Pages the system refuses, on a thread that asked for refusals: every allocator of the line passes
// the refusal on as AllocationRefused and stays whole (its counts, its pool, nothing left behind at
// shutdown), and takes requests again once memory is given back. Elsewhere the refusal still ends
// the process with the page allocator's report.

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/page_refusal.h"
#include "foundation/memory/temp_allocator.h"

#include "memory_globals_scope.h"
#include "test_support/address_space.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace gorvane;

namespace page_refusal_test {

// The room a child leaves itself above what it has mapped: far less than the allocations ask for.
constexpr uint64_t ROOM = 48u << 20;
// More than ROOM holds at any block size of the cases.
constexpr size_t MOST_BLOCKS = 1u << 20;

Allocator &generic() { return *memory_globals::default_allocator(); }

// Ends the child: 0 when `held`, else 1 with the reason.
[[noreturn]] void end_child(bool held, const char *reason)
{
	if (!held)
		std::fprintf(stderr, "%s\n", reason);
	std::fflush(stderr);
	_exit(held ? 0 : 1);
}

void cap_or_end()
{
	if (!test_support::cap_address_space(ROOM))
		end_child(false, "the address space could not be capped");
}

// In a capped child: blocks of `size` from the default allocator until one is refused; the blocks
// held are all it counts, they go back, a block is had again, and shutdown finds nothing left.
[[noreturn]] void default_allocator_refuses_and_stays_whole(uint32_t size)
{
	memory_globals::init();
	std::vector<void *> held;
	held.reserve(MOST_BLOCKS);
	cap_or_end();
	bool refused = false;
	{
		PageRefusal refusal;
		try {
			while (held.size() < MOST_BLOCKS)
				held.push_back(generic().allocate(size, 4));
		} catch (const AllocationRefused &) {
			refused = true;
		}
	}
	uint64_t counted = 0;
	for (void *p : held)
		counted += generic().allocated_size(p);
	const bool whole = counted == generic().total_allocated();
	for (void *p : held)
		generic().deallocate(p);
	const bool empty = generic().total_allocated() == 0;
	void *again = generic().allocate(size, 4);
	generic().deallocate(again);
	memory_globals::shutdown();
	end_child(refused && whole && empty && again, refused ? "counts differ" : "never refused");
}

// In a capped child: a temporary allocator takes blocks until one is refused; its pool stays whole
// and keeps no page once the allocator is gone.
[[noreturn]] void temporary_allocator_refuses_and_stays_whole(uint32_t size)
{
	memory_globals::init();
	TempPool &pool = *memory_globals::thread_pool();
	cap_or_end();
	bool refused = false;
	{
		PageRefusal refusal;
		try {
			TempAllocator ta(pool);
			for (size_t i = 0; i < MOST_BLOCKS; ++i)
				ta.allocate(size, 4);
		} catch (const AllocationRefused &) {
			refused = true;
		}
	}
	const bool whole = pool.check() && pool.pages().empty() && pool.ids().empty();
	bool again = false;
	{
		TempAllocator ta(pool);
		again = ta.allocate(size, 4) != nullptr;
	}
	memory_globals::shutdown();
	end_child(refused && whole && again, refused ? "the pool is not whole" : "never refused");
}

// In a capped child: a pool of its own, its list of pages never grown, gets its first page when the
// address space has room for one block and the default allocator none for the list's first growth,
// so that growth is what is refused: the pool must not take a page it cannot record.
[[noreturn]] void pool_whose_list_cannot_grow()
{
	memory_globals::init();
	Allocator &pages = *memory_globals::page_allocator();
	bool refused = false, whole = false;
	{
		// The pool's pages apart from every other block, to be counted alone.
		PageAllocator pool_pages("pool_pages", true);
		TempPool pool(pool_pages, 65536, 0);
		// Its list of ids grown now, so that only the list of pages is left to grow.
		pool.release_id(pool.take_id());
		std::vector<void *> ballast, filler;
		ballast.reserve(MOST_BLOCKS);
		filler.reserve(MOST_BLOCKS);
		cap_or_end();
		{
			PageRefusal refusal;
			try {
				while (ballast.size() < MOST_BLOCKS)
					ballast.push_back(pages.allocate(65536, 4));
			} catch (const AllocationRefused &) {
			}
			// Every slot of the size the list first takes, until a new chunk of them is refused.
			try {
				while (filler.size() < MOST_BLOCKS)
					filler.push_back(
						generic().allocate(10 * sizeof(TempPool::Page), uint32_t(alignof(TempPool::Page))));
			} catch (const AllocationRefused &) {
			}
		}
		// What is left, a system page at a time, so that the room is known to the page.
		std::vector<void *> crumbs;
		crumbs.reserve(64);
		for (void *p; crumbs.size() < 64 &&
			 (p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) != MAP_FAILED;)
			crumbs.push_back(p);
		// A block is mapped with the allocation granularity more, then cut down: room for one.
		for (int i = 0; i < 2 && !ballast.empty(); ++i) {
			pages.deallocate(ballast.back());
			ballast.pop_back();
		}
		{
			PageRefusal refusal;
			try {
				TempAllocatorFromPool from_pool(pool);
				from_pool.allocate(1000, 4);
			} catch (const AllocationRefused &) {
				refused = true;
			}
		}
		whole = pool.pages().empty() && pool.check() && pool_pages.total_allocated() == 0;
		for (void *p : crumbs)
			munmap(p, 4096);
		for (void *p : filler)
			generic().deallocate(p);
		for (void *p : ballast)
			pages.deallocate(p);
	}
	memory_globals::shutdown();
	end_child(refused && whole, refused ? "a page stayed taken" : "never refused");
}

// In a capped child: the default allocator's blocks of whole pages are recorded in a set on its
// heap. With the heap full and room for one block more at a time, blocks are taken until the set's
// growth is what is refused: the block taken for it goes back, and nothing stays at shutdown.
[[noreturn]] void page_blocks_whose_set_cannot_grow()
{
	memory_globals::init();
	Allocator &pages = *memory_globals::page_allocator();
	const uint32_t start = generic().total_allocated();
	std::vector<void *> ballast, heap, held;
	ballast.reserve(MOST_BLOCKS);
	heap.reserve(MOST_BLOCKS);
	held.reserve(MOST_BLOCKS);
	std::vector<void *> crumbs;
	crumbs.reserve(64);
	cap_or_end();
	bool refused = false;
	{
		PageRefusal refusal;
		try {
			while (ballast.size() < MOST_BLOCKS)
				ballast.push_back(pages.allocate(65536, 4));
		} catch (const AllocationRefused &) {
		}
		for (void *p; crumbs.size() < 64 &&
			 (p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) != MAP_FAILED;)
			crumbs.push_back(p);
		// The heap full: it cannot grow, and what is left of it are pieces under 1024 bytes.
		try {
			while (heap.size() < MOST_BLOCKS)
				heap.push_back(generic().allocate(1024, 4));
		} catch (const AllocationRefused &) {
		}
		// Room for one block of pages each time (mapped with the granularity more, then cut).
		for (int given = 0; !refused && held.size() < 1000 && ballast.size() >= 2;) {
			for (; given < 2; ++given) {
				pages.deallocate(ballast.back());
				ballast.pop_back();
			}
			try {
				held.push_back(generic().allocate(65536, 4));
				given = 1;
			} catch (const AllocationRefused &) {
				refused = true;
			}
		}
	}
	for (void *p : held)
		generic().deallocate(p);
	for (void *p : heap)
		generic().deallocate(p);
	for (void *p : crumbs)
		munmap(p, 4096);
	for (void *p : ballast)
		pages.deallocate(p);
	const bool whole = generic().total_allocated() == start;
	memory_globals::shutdown();
	end_child(refused && whole, refused ? "the counts differ" : "never refused");
}

// In a capped child: the default allocator is run out of pages on a thread of its own while the
// main thread holds a refusal.
[[noreturn]] void another_thread_runs_out()
{
	memory_globals::init();
	PageRefusal refusal;
	cap_or_end();
	std::thread other([] {
		for (size_t i = 0; i < MOST_BLOCKS; ++i)
			generic().allocate(1 << 20, 4);
	});
	other.join();
	end_child(false, "the other thread was never refused");
}

} // namespace page_refusal_test

using namespace page_refusal_test;

TEST(PageRefusal2013, the_default_allocator_refuses_on_every_route_and_stays_whole)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	// Slots, heap and pages (the generic allocator's three routes).
	for (uint32_t size : {100u, 5000u, 1u << 20}) {
		SCOPED_TRACE(size);
		EXPECT_EXIT(default_allocator_refuses_and_stays_whole(size), testing::ExitedWithCode(0), "");
	}
}

TEST(PageRefusal2013, a_temporary_allocator_refuses_and_its_pool_keeps_no_page)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	// Blocks that share pages, and blocks of pages of their own.
	for (uint32_t size : {1000u, 200000u}) {
		SCOPED_TRACE(size);
		EXPECT_EXIT(temporary_allocator_refuses_and_stays_whole(size), testing::ExitedWithCode(0), "");
	}
}

TEST(PageRefusal2013, a_pool_whose_list_of_pages_cannot_grow_keeps_no_page)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	EXPECT_EXIT(pool_whose_list_cannot_grow(), testing::ExitedWithCode(0), "");
}

TEST(PageRefusal2013, a_block_of_pages_the_default_allocator_cannot_record_goes_back)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	EXPECT_EXIT(page_blocks_whose_set_cannot_grow(), testing::ExitedWithCode(0), "");
}

TEST(PageRefusal2013, a_thread_without_a_refusal_still_ends_the_process_with_the_report)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	EXPECT_EXIT(another_thread_runs_out(), testing::ExitedWithCode(1), "Page allocator failed allocating");
}

TEST(PageRefusal2013, an_object_whose_constructor_is_refused_gives_its_block_back)
{
	struct Refused
	{
		Refused() { throw AllocationRefused(); }
	};
	foundation_2013_test::CountingAllocator counting;
	EXPECT_THROW(new_object<Refused>(counting), AllocationRefused);
	EXPECT_EQ(counting.allocations, 1u);
	EXPECT_EQ(counting.live(), 0u);
}

TEST(PageRefusal2013, scopes_nest_and_the_outermost_ends_the_refusal)
{
	EXPECT_FALSE(PageRefusal::on_this_thread());
	{
		PageRefusal outer;
		{
			PageRefusal inner;
			EXPECT_TRUE(PageRefusal::on_this_thread());
		}
		EXPECT_TRUE(PageRefusal::on_this_thread());
		bool elsewhere = true;
		std::thread([&elsewhere] { elsewhere = PageRefusal::on_this_thread(); }).join();
		EXPECT_FALSE(elsewhere);
	}
	EXPECT_FALSE(PageRefusal::on_this_thread());
}
