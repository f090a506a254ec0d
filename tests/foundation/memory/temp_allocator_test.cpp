// The temporary allocators' bookkeeping and their fatal checks: the pool allocator's records, the
// single-thread rules, release of an id that was never issued, and the pool of a thread that
// outlives a shutdown.
#include "foundation/collection/array.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"
#include "support/test_allocator.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace gorvane;
using gorvane_test::TestAllocator;
using test_support::literal_pattern;

namespace {

// Adds nothing to its base; it gives the cases a suite name of their own over the shared fixture.
class TempAllocators : public gorvane_test::MemoryGlobalsTest
{};

// Looks p up among the arguments the backing allocator's dealloc received, so it shows what was
// really passed down, not what the pool reports.
bool was_freed(const TestAllocator &a, void *p)
{
	return std::find(a.dealloc_args.begin(), a.dealloc_args.end(), p) != a.dealloc_args.end();
}

} // namespace

TEST_F(TempAllocators, pool_allocator_records_its_blocks_and_frees_the_rest_at_the_end)
{
	TestAllocator backing;
	void *freed = nullptr;
	// Declared outside the pool's scope because the addresses are looked up after the pool has
	// ended; by then they are only compared, never read through.
	void *kept[3] = {};
	{
		TempPoolAllocator pool(backing);
		EXPECT_TRUE(pool.is_temp_allocator());
		// The route list takes its memory from a separate allocator, so that the records of the
		// backing hold nothing of it.
		SystemAllocator system;
		Array<Allocator *> routes(system);
		pool.backing_allocators(routes);
		ASSERT_EQ(routes.size(), 1u);
		EXPECT_EQ(routes[0], &backing);

		AllocationResult r = pool.alloc(40, 16);
		ASSERT_NE(r.p, nullptr);
		EXPECT_EQ(r.size, 40u);
		EXPECT_TRUE(backing.owns(r.p));
		// The alignment is searched for in the whole list, so the case does not depend on the
		// block being the latest request the backing saw.
		EXPECT_NE(
			std::find(backing.alignments.begin(), backing.alignments.end(), 16u), backing.alignments.end());
		EXPECT_EQ(pool.allocated_size(r.p), 40u);
		// Compared with the backing's total and not with 40, so whatever else the pool takes from
		// there has to be counted too.
		EXPECT_EQ(pool.total_allocated(), backing.total_allocated());
		freed = r.p;
		EXPECT_EQ(pool.dealloc(freed), 40u);
		EXPECT_TRUE(was_freed(backing, freed));
		EXPECT_EQ(pool.dealloc(nullptr), 0u);

		for (void *&p : kept)
			p = pool.allocate(100, 8);
		for (void *p : kept)
			EXPECT_FALSE(was_freed(backing, p));
	}
	// The blocks still out went back; the one freed by hand was not freed twice.
	for (void *p : kept)
		EXPECT_TRUE(was_freed(backing, p));
	// Exactly one: giving the block back by hand must also drop its record, or the destructor
	// would free it again.
	EXPECT_EQ(std::count(backing.dealloc_args.begin(), backing.dealloc_args.end(), freed), 1);
	EXPECT_EQ(backing.total_allocated(), 0u);
}

TEST_F(TempAllocators, deallocation_from_another_thread_is_fatal)
{
	// The check fires on the second thread and ends the whole child process with code 1, so the
	// join never returns.
	EXPECT_EXIT(
		{
			TempAllocator<256> ta;
			void *p = ta.allocate(8, 8);
			std::thread([&] { ta.deallocate(p); }).join();
		},
		testing::ExitedWithCode(1),
		literal_pattern(
			"TempAllocator deallocation calls must use same thread as previous allocations calls"));
}

TEST_F(TempAllocators, destruction_on_another_thread_is_fatal)
{
	// The object is on the heap so that another thread can run its destructor, and the allocation
	// before it ties the object to the first thread.
	EXPECT_EXIT(
		{
			TempAllocator<256> *ta = new TempAllocator<256>();
			ta->allocate(8, 8);
			std::thread([&] { delete ta; }).join();
		},
		testing::ExitedWithCode(1),
		literal_pattern("TempAllocator allocations must be done from a single thread\n\nAssertion failed "
						"`_allocation_thread == 0 || _allocation_thread == thread_id()`"));
	// Unused, it may end anywhere.
	TempAllocator<256> *unused = new TempAllocator<256>();
	// Without an allocation the recorded thread is still 0, so the first half of the asserted
	// condition holds. This runs in the test process itself, where a failed check would end the
	// run.
	std::thread([&] { delete unused; }).join();
}

TEST_F(TempAllocators, releasing_an_id_with_none_live_is_fatal)
{
	// The first release matches new_id and leaves no id live, so the second one meets an empty
	// list.
	EXPECT_EXIT(
		{
			SystemAllocator backing;
			TempPool pool(backing, 4096, 1);
			pool.release_id(pool.new_id());
			pool.release_id(0);
		},
		testing::ExitedWithCode(1), literal_pattern("Assertion failed `_ids.size() > 0`"));
}

// A thread keeps its pool pointer across a shutdown; after the next init it must get a fresh
// pool instead of the destroyed one.
TEST(TempPoolGeneration, a_thread_gets_a_new_pool_after_shutdown_and_init)
{
	std::mutex m;
	std::condition_variable changed;
	// Stage 1 means the worker has used its pool, 2 that the globals were shut down and set up
	// again, and 3 that the worker is done with the new pool.
	int stage = 0;
	auto wait_for = [&](int s) {
		std::unique_lock<std::mutex> hold(m);
		// The stage only grows, so comparing with >= lets a wait that starts late return at once,
		// and the predicate also covers spurious wakeups.
		changed.wait(hold, [&] { return stage >= s; });
	};
	auto go_to = [&](int s) {
		std::lock_guard<std::mutex> hold(m);
		stage = s;
		changed.notify_all();
	};
	Allocator *second_backing = nullptr;
	Allocator *expected_backing = nullptr;
	memory_globals::init();
	std::thread worker([&] {
		{
			TempAllocator<16> ta;
			// 5000 bytes are far more than 16, so the request has to go to the thread's pool. The
			// inner scope ends the allocator before stage 1 allows the shutdown.
			ta.allocate(5000, 8);
		}
		go_to(1);
		wait_for(2);
		TempPool *pool = memory_globals::thread_pool();
		// A plain variable is enough: the main thread reads it only after the join, which orders
		// the two accesses.
		second_backing = pool->backing();
		{
			TempAllocator<16> ta;
			EXPECT_NE(ta.allocate(5000, 8), nullptr);
		}
		go_to(3);
	});
	wait_for(1);
	memory_globals::shutdown();
	memory_globals::init();
	// Must be fetched after the second init, since the comparison is with the page allocator of
	// the new set-up.
	expected_backing = &memory_globals::page_allocator();
	go_to(2);
	wait_for(3);
	worker.join();
	EXPECT_EQ(second_backing, expected_backing);
	memory_globals::shutdown();
}
