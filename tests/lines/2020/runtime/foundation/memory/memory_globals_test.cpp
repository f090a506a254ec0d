/*
 * Covers the life cycle of the global allocators, the temporary pool each thread gets from them,
 * and the system allocator. The tests use plain TEST and call init and shutdown themselves,
 * because the transitions between the two are what they check. Whatever is allocated must be freed
 * before shutdown, which otherwise reports a leak and ends the process.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

TEST(MemoryGlobals, init_shutdown_init_is_clean)
{
	for (int round = 0; round < 3; ++round) {
		EXPECT_FALSE(memory_globals::is_inited());
		memory_globals::init();
		EXPECT_TRUE(memory_globals::is_inited());
		EXPECT_STREQ(memory_globals::default_allocator().name(), "generic_allocator");
		void *p = memory_globals::default_allocator().allocate(100, 8);
		// Creates a pool for this thread, so that each shutdown has one to destroy.
		memory_globals::thread_pool();
		memory_globals::default_allocator().deallocate(p);
		memory_globals::shutdown();
		EXPECT_EQ(memory_globals::registry(), nullptr);
	}
}

TEST(MemoryGlobals, each_thread_gets_one_pool)
{
	memory_globals::init();
	TempPool *mine = &memory_globals::thread_pool();
	EXPECT_EQ(&memory_globals::thread_pool(), mine);
	TempPool *theirs = nullptr;
	std::thread([&] { theirs = &memory_globals::thread_pool(); }).join();
	EXPECT_NE(theirs, mine);
	// The other thread has already ended, but its pool still counts.
	EXPECT_EQ(memory_globals::pool_count(), 2u);
	memory_globals::shutdown();
}

// A thread that outlives a shutdown and init (the plug-in unloaded and loaded again) must not get
// its pool of the earlier generation back: that pool was destroyed by the shutdown.
TEST(MemoryGlobals, a_pool_from_before_a_shutdown_is_never_handed_out_again)
{
	memory_globals::init();
	std::mutex m;
	std::condition_variable cv;
	int stage = 0;
	uint32_t count_after = 0;
	std::thread worker([&] {
		// Gives the worker a pool of the first generation, which the shutdown below destroys while
		// the thread lives on.
		memory_globals::thread_pool();
		{
			std::unique_lock<std::mutex> lock(m);
			stage = 1;
			cv.notify_all();
			// Waiting releases the mutex, so the main thread can proceed; stage then keeps the
			// worker away from the globals until the new generation is ready.
			cv.wait(lock, [&] { return stage == 2; });
		}
		TempPool &fresh = memory_globals::thread_pool();
		// Uses the pool as well as fetching it, so that a stale one would be touched and not
		// merely returned.
		fresh.allocate(fresh.take_id(), 10, 4);
		fresh.release_id(fresh._ids.back());
		count_after = memory_globals::pool_count();
	});
	{
		std::unique_lock<std::mutex> lock(m);
		cv.wait(lock, [&] { return stage == 1; });
		memory_globals::shutdown();
		memory_globals::init();
		stage = 2;
		cv.notify_all();
	}
	worker.join();
	// Since the second init only the worker has asked for a pool; the main thread never does here.
	EXPECT_EQ(count_after, 1u);
	memory_globals::shutdown();
}

TEST(SystemAllocator, blocks_are_aligned_filled_and_counted)
{
	SystemAllocator system("system");
	const AllocationResult r = system.allocate_with_result(100, 64);
	EXPECT_EQ(uintptr_t(r.p) % 64, 0u);
	EXPECT_EQ(r.size, 100u);
	// Fresh memory is filled with 0x66 over the full requested size.
	for (int i = 0; i < 100; ++i)
		ASSERT_EQ(static_cast<unsigned char *>(r.p)[i], 0x66);
	EXPECT_EQ(system.allocated_size(r.p), 100u);
	EXPECT_EQ(system.total_allocated(), 100u);
	EXPECT_EQ(system.deallocate(r.p), 100u);
	EXPECT_EQ(system.total_allocated(), 0u);
	EXPECT_EQ(system.deallocate(nullptr), 0u);
}

TEST(SystemAllocator, a_block_of_4_gib_or_more_is_refused_before_its_size_is_cut)
{
	SystemAllocator system("system");
	// 2^32 would become 0 if stored in 32 bits. The operand is widened first because shifting a
	// plain int this far is undefined.
	const std::string text = report_text([&] { system.allocate(uint64_t(1) << 32, 8); });
	EXPECT_NE(
		text.find("SystemAllocator `system` cannot hold a block of 0x100000000 bytes"), std::string::npos)
		<< text;
	EXPECT_EQ(system.total_allocated(), 0u);
}

TEST(MemoryGlobalsDeathTest, leaks_at_shutdown_name_the_allocator)
{
	EXPECT_EXIT(
		{
			memory_globals::init();
			memory_globals::default_allocator().allocate(100, 8);
			memory_globals::shutdown();
		},
		::testing::ExitedWithCode(3), "Memory leak in system `generic_allocator`. 112 bytes leaked.");
	EXPECT_EXIT(
		{
			SystemAllocator system("leaky_system");
			// Reachable, so that only the allocator (not the leak sanitizer) reports it.
			static void *volatile leaked = system.allocate(5, 8);
			(void)leaked;
		},
		::testing::ExitedWithCode(3), "Memory leaks in `leaky_system`, leaked 5 bytes");
}

} // namespace
} // namespace gorvane
