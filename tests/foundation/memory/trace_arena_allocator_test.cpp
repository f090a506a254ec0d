#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/trace_allocator.h"

#include "support/lock_probe.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace gorvane;
using gorvane_test::other_thread_can_lock;
using test_support::literal_pattern;

TEST(TraceAllocator, counts_blocks_and_bytes_as_the_backing_allocator_reports)
{
	PageAllocator page("page");
	TraceAllocator trace("traced", page, 1);
	AllocationResult zero = trace.alloc(0, 8);
	EXPECT_EQ(zero.p, nullptr);
	EXPECT_EQ(trace.allocations(), 0u);
	AllocationResult a = trace.alloc(10, 8);
	AllocationResult b = trace.alloc(70000, 8);
	EXPECT_EQ(trace.allocations(), 2u);
	EXPECT_EQ(trace.total_allocated(), 65536u + 131072u);
	EXPECT_EQ(trace.allocated_size(b.p), 131072u);
	EXPECT_EQ(trace.dealloc(a.p), 65536u);
	EXPECT_EQ(trace.dealloc(b.p), 131072u);
	EXPECT_EQ(trace.dealloc(nullptr), 0u);
	EXPECT_EQ(trace.total_allocated(), 0u);
}

namespace {

// Serves from the page allocator and counts the calls made while `watched` was held.
class LockWatchingBacking : public Allocator
{
public:
	explicit LockWatchingBacking(CriticalSection &watched) : Allocator("lock_watching"), _watched(&watched) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		note_call();
		return _page.alloc(size, align);
	}
	uint64_t dealloc(void *p) override
	{
		note_call();
		return _page.dealloc(p);
	}
	uint64_t allocated_size(void *p) override { return _page.allocated_size(p); }

	int calls = 0;
	int calls_under_lock = 0;

private:
	void note_call()
	{
		++calls;
		calls_under_lock += other_thread_can_lock(*_watched) ? 0 : 1;
	}
	CriticalSection *_watched;
	PageAllocator _page{"page"};
};

} // namespace

// A trace allocator that is a part of another allocator counts under the owner's lock: a direct call
// takes that lock, and the owner, holding it, forwards through the held forms without another take.
TEST(TraceAllocator, a_part_counts_under_its_owners_lock)
{
	CriticalSection owner;
	LockWatchingBacking backing(owner);
	TraceAllocator part("part", backing, 1, owner);
	void *p = part.allocate(10, 8);
	EXPECT_EQ(part.allocations(), 1u);
	part.deallocate(p);
	EXPECT_EQ(backing.calls, 2);
	EXPECT_EQ(backing.calls_under_lock, 2);
	EXPECT_TRUE(other_thread_can_lock(owner));

	owner.lock();
	AllocationResult r = part.alloc_held(backing, 10, 8);
	EXPECT_EQ(part.total_allocated(), r.size);
	EXPECT_EQ(part.dealloc_held(backing, r.p), r.size);
	EXPECT_EQ(part.alloc_held(backing, 0, 8).p, nullptr);
	EXPECT_EQ(part.dealloc_held(backing, nullptr), 0u);
	owner.unlock();
	EXPECT_EQ(backing.calls, 4);
	EXPECT_EQ(part.allocations(), 0u);
	EXPECT_EQ(part.total_allocated(), 0u);
	EXPECT_TRUE(other_thread_can_lock(owner));
}

TEST(TraceAllocatorDeathTest, leak_at_destruction_names_the_system)
{
	EXPECT_EXIT(
		{
			SystemAllocator system;
			TraceAllocator trace("file_system", system, 1);
			void *a = trace.allocate(24, 8);
			void *b = trace.allocate(24, 8);
			trace.set_delegate(system);
			(void)a;
			(void)b;
		},
		testing::ExitedWithCode(1), "Cannot change delegate when there are allocations\\.");
	PageAllocator page("page");
	EXPECT_EXIT(
		{
			TraceAllocator trace("file_system", page, 1);
			trace.allocate(24, 8);
			trace.allocate(24, 8);
		},
		testing::ExitedWithCode(1),
		literal_pattern("Memory leak in system `file_system`. 2 allocations totalling 131072 bytes leaked.\n"
						"Have you forgotten to release something?"));
}

TEST(TraceAllocatorDeathTest, freeing_with_nothing_out_is_a_double_delete)
{
	SystemAllocator system;
	TraceAllocator trace("traced", system, 1);
	int x;
	EXPECT_EXIT(trace.dealloc(&x), testing::ExitedWithCode(1), "Double deleting pointer");
}

TEST(ArenaAllocator, bumps_with_a_size_word_before_each_block)
{
	PageAllocator page("page");
	ArenaAllocator arena("arena", page, 0x20000, 1);
	AllocationResult a = arena.alloc(24, 8);
	char *first_block = (char *)a.p - 16;
	EXPECT_EQ(uintptr_t(first_block) % 65536, 0u);
	AllocationResult b = arena.alloc(24, 8);
	EXPECT_EQ((char *)b.p, (char *)a.p + 32);
	EXPECT_EQ(a.size, 24u);
	EXPECT_EQ(arena.allocated_size(b.p), 24u);
	EXPECT_EQ(arena.dealloc(b.p), 24u);
	EXPECT_EQ(arena.total_allocated(), 0x20000u);
	EXPECT_TRUE(arena.is_temp_allocator());

	// Larger than a block: a block of its own, and the next small request goes there too.
	AllocationResult big = arena.alloc(0x30000, 16);
	EXPECT_EQ(uintptr_t(big.p) % 16, 0u);
	EXPECT_GE(arena.total_allocated(), 0x20000u + 0x30000u + 2 * 16 + 8);
	AllocationResult after = arena.alloc(8, 8);
	EXPECT_GT((char *)after.p, (char *)big.p);
	EXPECT_LT((char *)after.p, (char *)big.p + 0x40000);

	arena.free();
	EXPECT_EQ(arena.total_allocated(), 0u);
	EXPECT_EQ(page.total_allocated(), 0u);
	arena.free();
}

// A request of 2 GiB or more compares in 64 bits and asks for a block of its own instead of being
// written past the current block. The backing allocator here stops the process, as the page
// allocator does when it cannot serve, and says what it was asked for.
TEST(ArenaAllocatorDeathTest, request_of_2_gib_or_more_asks_for_its_own_block)
{
	struct Backing : SystemAllocator
	{
		AllocationResult alloc(uint64_t size, uint32_t align) override
		{
			if (size > 0x10000000) {
				fprintf(stderr, "asked for %llu\n", (unsigned long long)size);
				exit(3);
			}
			return SystemAllocator::alloc(size, align);
		}
	};
	for (uint64_t size : {0x80000000ull, 0xffffffffull, 0x100000010ull}) {
		Backing backing;
		ArenaAllocator arena("arena", backing, 4096, 0);
		arena.alloc(16, 8);
		std::string expected = "asked for " + std::to_string(size + 2 * 8 + 8);
		EXPECT_EXIT(arena.alloc(size, 8), testing::ExitedWithCode(3), expected);
	}
}
