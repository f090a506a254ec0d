/*
 * Runs the slot, arena and trace allocators over backings whose answers are known, and checks the
 * sizes, counts and failures they report. Each test makes its backing first and the allocator
 * under test on top of it, so that the allocator goes first and can still give blocks back. What
 * was taken is read from the allocator's own totals and, where the backing counts, from the
 * backing too. The small backings made here give null, keep no sizes or watch a lock, which an
 * ordinary heap would not do.
 */
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/trace_allocator.h"

#include "memory_globals_scope.h"
#include "test_support/lock_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

using namespace gorvane;
using test_support::other_thread_can_lock;

namespace {

struct SlotsOverPages
{
	// Declared before the slot allocator that draws on it, so it is destroyed after it.
	PageAllocator pages{nullptr, true};
	SlotAllocator slots{nullptr, pages, true};
};

// Gives nothing: the backing of an allocator whose requests fail.
class EmptyAllocator : public Allocator
{
public:
	EmptyAllocator() : Allocator(nullptr) {}
	void *allocate(uint32_t, uint32_t) override { return nullptr; }
	void deallocate(void *) override {}
	uint32_t allocated_size(void *p) override
	{
		EXPECT_NE(p, nullptr) << "asked the size of a block it never gave";
		return 0;
	}
};

// Gives blocks of the C heap and keeps no sizes (the interface's allocated_size answers 0).
class UntrackedAllocator : public Allocator
{
public:
	UntrackedAllocator() : Allocator(nullptr) {}
	void *allocate(uint32_t size, uint32_t) override
	{
		// An arena that took the answer 0 for a block's real size could ask for new blocks
		// forever; the limit turns that into a failed test.
		if (++allocations > 64)
			throw std::runtime_error("asked for blocks without end");
		return std::malloc(size);
	}
	void deallocate(void *p) override { std::free(p); }
	uint32_t allocations = 0;
};

} // namespace

TEST(SlotAllocator2013, takes_the_first_class_that_fits_size_and_alignment)
{
	SlotsOverPages s;
	// In these rows the slot is the size rounded up to a multiple of the alignment: 20 bytes at 16
	// need 32, 100 bytes at 64 need 128, and 33 bytes at 4 need only 36, so slots are not just
	// powers of two.
	const struct
	{
		uint32_t size, alignment, slot;
	} cases[] = {
		{13, 4, 16}, {13, 8, 16}, {20, 16, 32}, {1023, 4, 1024}, {1, 4, 4}, {33, 4, 36}, {100, 64, 128}};
	for (const auto &c : cases) {
		void *p = s.slots.allocate(c.size, c.alignment);
		EXPECT_EQ(s.slots.allocated_size(p), c.slot) << c.size << " " << c.alignment;
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
		s.slots.deallocate(p);
		// The sized forms give the slot's size as they hand the slot out and take it back.
		uint32_t usable = 0;
		p = s.slots.allocate_sized(c.size, c.alignment, usable);
		EXPECT_EQ(usable, c.slot) << c.size << " " << c.alignment;
		EXPECT_EQ(s.slots.allocated_size(p), c.slot);
		EXPECT_EQ(s.slots.deallocate_sized(p), c.slot);
	}
	EXPECT_EQ(s.slots.deallocate_sized(nullptr), 0u);
	EXPECT_EQ(s.slots.total_allocated(), 0u);
	EXPECT_TRUE(s.slots.check());
}

// The totals count whole blocks, not slots: a single slot of 8 bytes already shows as 65536 in
// both allocators, and freeing it brings both back to 0.
TEST(SlotAllocator2013, one_block_comes_and_goes_with_the_first_and_last_slot)
{
	SlotsOverPages s;
	EXPECT_EQ(s.slots.block_size(), 65536u);
	void *p = s.slots.allocate(8, 4);
	EXPECT_EQ(s.slots.total_allocated(), 65536u);
	EXPECT_EQ(s.pages.total_allocated(), 65536u);
	s.slots.deallocate(p);
	EXPECT_EQ(s.slots.total_allocated(), 0u);
	EXPECT_EQ(s.pages.total_allocated(), 0u);
}

TEST(SlotAllocator2013, a_full_chunk_opens_a_second_chunk_of_the_same_block)
{
	SlotsOverPages s;
	const uint32_t per_chunk = SlotAllocator::slots_per_chunk(4);
	// The number of slots depends on the pointer size, so the exact figures are checked only where
	// pointers take 4 bytes.
	if (sizeof(void *) == 4) {
		EXPECT_EQ(per_chunk, 4085u);
		EXPECT_EQ(SlotAllocator::slots_per_chunk(1024), 15u);
	}
	std::vector<char *> slots;
	for (uint32_t i = 0; i < per_chunk; ++i)
		slots.push_back(static_cast<char *>(s.slots.allocate(4, 4)));
	// Two addresses that give the same quotient lie in the same chunk.
	const uintptr_t first_chunk = reinterpret_cast<uintptr_t>(slots[0]) / SlotAllocator::CHUNK_SIZE;
	EXPECT_EQ(reinterpret_cast<uintptr_t>(slots.back()) / SlotAllocator::CHUNK_SIZE, first_chunk);
	// One slot more than a chunk holds: it must land in another chunk, while the total stays at
	// one block.
	slots.push_back(static_cast<char *>(s.slots.allocate(4, 4)));
	EXPECT_NE(reinterpret_cast<uintptr_t>(slots.back()) / SlotAllocator::CHUNK_SIZE, first_chunk);
	EXPECT_EQ(s.slots.total_allocated(), 65536u);
	// Four-byte slots hold their free links without touching their neighbours.
	for (size_t i = 0; i < slots.size(); i += 2)
		s.slots.deallocate(slots[i]);
	// The odd slots are still live. Filling them would damage any free link that ran past its own
	// four bytes, and the allocations that follow have to walk those links.
	for (size_t i = 1; i < slots.size(); i += 2)
		std::memset(slots[i], 0xEE, 4);
	for (size_t i = 0; i < slots.size(); i += 2)
		slots[i] = static_cast<char *>(s.slots.allocate(4, 4));
	EXPECT_TRUE(s.slots.check());
	for (char *p : slots)
		s.slots.deallocate(p);
	EXPECT_EQ(s.slots.total_allocated(), 0u);
}

// The fixed seed repeats the same steps on each run. Three steps in five allocate, so the live set
// tends to grow while slots of many classes come and go in mixed order.
TEST(SlotAllocator2013, random_work_keeps_every_class_consistent)
{
	SlotsOverPages s;
	std::mt19937 random(2013);
	std::vector<std::pair<unsigned char *, uint32_t>> live;
	for (int i = 0; i < 30000; ++i) {
		if (live.empty() || random() % 5 < 3) {
			const uint32_t size = 1 + random() % 1023;
			unsigned char *p = static_cast<unsigned char *>(s.slots.allocate(size, 4));
			// Each block is filled with the low byte of its size (300 gives 0x2C), so its last
			// byte shows at release whether another slot or a link wrote over it.
			std::memset(p, int(size & 0xFF), size);
			live.emplace_back(p, size);
		} else {
			const size_t k = random() % live.size();
			ASSERT_EQ(live[k].first[live[k].second - 1], static_cast<unsigned char>(live[k].second & 0xFF));
			s.slots.deallocate(live[k].first);
			// The last entry fills the gap, which keeps removal cheap; the order of the live
			// blocks does not matter.
			live[k] = live.back();
			live.pop_back();
		}
		if (i % 3000 == 0) {
			ASSERT_TRUE(s.slots.check()) << i;
		}
	}
	for (auto &block : live)
		s.slots.deallocate(block.first);
	EXPECT_EQ(s.slots.total_allocated(), 0u);
	EXPECT_EQ(s.pages.total_allocated(), 0u);
}

// The bound is strict: 1023 bytes still get a slot of 1024, but a request for 1024 itself ends the
// process, which is why it runs in a child.
TEST(SlotAllocator2013DeathTest, requests_of_1024_bytes_or_more_are_reported)
{
	EXPECT_EXIT(
		{
			SlotsOverPages s;
			s.slots.allocate(1024, 4);
		},
		testing::ExitedWithCode(1), "Assertion failed: size < max_size\\(\\) && align < max_align\\(\\)");
}

// The arena must go by the size it asked for, since this backing answers 0: 100 requests of 16
// bytes take 1600 bytes and fit in the first block of 4096.
TEST(ArenaAllocator2013, a_backing_that_keeps_no_sizes_still_fills_each_block)
{
	UntrackedAllocator backing;
	ArenaAllocator arena(nullptr, backing, 4096, false);
	for (int i = 0; i < 100; ++i)
		ASSERT_NE(arena.allocate(16, 8), nullptr);
	EXPECT_EQ(backing.allocations, 1u);
	EXPECT_NE(arena.allocate(10000, 8), nullptr);
	EXPECT_EQ(backing.allocations, 2u);
	// The big request costs 2 * 8 bytes and a pointer beyond its 10000, so with 8-byte pointers
	// the total is 4096 + 10024 = 14120.
	EXPECT_EQ(arena.total_allocated(), 4096u + 10000u + 2 * 8 + sizeof(void *));
}

TEST(ArenaAllocator2013, sizes_are_the_requested_ones_and_big_requests_get_their_own_block)
{
	foundation_2013_test::CountingAllocator backing;
	{
		// The inner scope ends the arena's life before the last check of the backing, so its
		// destructor is tested too.
		ArenaAllocator arena(nullptr, backing, 4096, true);
		void *a = arena.allocate(10, 16);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
		EXPECT_EQ(arena.allocated_size(a), 10u);
		EXPECT_EQ(backing.last_size, 4096u);
		void *b = arena.allocate(3, 4);
		EXPECT_EQ(arena.allocated_size(b), 3u);
		EXPECT_EQ(backing.allocations, 1u);
		void *big = arena.allocate(10000, 8);
		EXPECT_EQ(arena.allocated_size(big), 10000u);
		EXPECT_EQ(backing.last_size, 10000u + 2 * 8 + sizeof(void *));
		EXPECT_EQ(arena.total_allocated(), 4096u + backing.last_size);
		arena.deallocate(a);
		arena.clear();
		EXPECT_EQ(arena.total_allocated(), 0u);
		EXPECT_EQ(backing.live(), 0u);
		// The arena works again after clear, and this block is left for the destructor to give
		// back.
		arena.allocate(8, 8);
	}
	EXPECT_EQ(backing.live(), 0u);
}

TEST(TraceAllocator2013, counts_live_blocks_bytes_and_peaks)
{
	foundation_2013_test::CountingAllocator backing;
	TraceAllocator trace(nullptr, backing, true);
	// A request for 0 bytes is answered with null before it reaches the backing.
	EXPECT_EQ(trace.allocate(0, 4), nullptr);
	EXPECT_EQ(backing.allocations, 0u);
	void *a = trace.allocate(100, 4);
	void *b = trace.allocate(50, 4);
	EXPECT_EQ(trace.allocations(), 2u);
	EXPECT_EQ(trace.total_allocated(), 150u);
	trace.deallocate(a);
	trace.deallocate(nullptr);
	EXPECT_EQ(trace.total_allocated(), 50u);
	// Peaks do not fall with a release: 100 + 50 stays the peak although only 50 bytes are live.
	EXPECT_EQ(trace.peak_size(), 150u);
	EXPECT_EQ(trace.peak_allocations(), 2u);
	// The last block must go before the trace allocator does, because destroying one with live
	// blocks is an assertion failure.
	trace.deallocate(b);
}

// A null from the backing allocator used to be counted, asking its size of null.
TEST(TraceAllocator2013, a_null_from_the_backing_allocator_is_not_counted)
{
	EmptyAllocator empty;
	TraceAllocator trace(nullptr, empty, true);
	EXPECT_EQ(trace.allocate(64, 4), nullptr);
	EXPECT_EQ(trace.allocations(), 0u);
	EXPECT_EQ(trace.total_allocated(), 0u);
}

namespace {

// Serves blocks of one size from the C heap, with the sized forms a trace allocator's owner
// forwards through, and counts the calls made while `watched` was held.
class LockWatchingAllocator : public Allocator
{
public:
	// One fixed size, whatever was asked, shows where a count comes from: a request for 10 bytes
	// must be counted as 64.
	static constexpr uint32_t SIZE = 64;
	explicit LockWatchingAllocator(CriticalSection &watched) : Allocator(nullptr), _watched(&watched) {}
	void *allocate(uint32_t, uint32_t) override
	{
		note_call();
		return std::malloc(SIZE);
	}
	void deallocate(void *p) override
	{
		note_call();
		std::free(p);
	}
	uint32_t allocated_size(void *) override { return SIZE; }
	void *allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable)
	{
		usable = SIZE;
		// Going through the plain form keeps it to one noted call for each request.
		return allocate(size, alignment);
	}
	uint32_t deallocate_sized(void *p)
	{
		deallocate(p);
		return SIZE;
	}

	int calls = 0;
	int calls_under_lock = 0;

private:
	void note_call()
	{
		++calls;
		// The lock is tried from another thread; when that fails it was held during this call, and
		// the call counts.
		calls_under_lock += other_thread_can_lock(*_watched) ? 0 : 1;
	}
	CriticalSection *_watched;
};

} // namespace

// A trace allocator that is a part of another allocator counts under the owner's lock: a direct call
// takes that lock, and the owner, holding it, forwards through the held forms, which take the block's
// size from the backing allocator's sized forms.
TEST(TraceAllocator2013, a_part_counts_under_its_owners_lock)
{
	// Declared first because both the backing and the trace allocator refer to it until they are
	// destroyed.
	CriticalSection owner;
	LockWatchingAllocator backing(owner);
	TraceAllocator part(nullptr, backing, true, owner);
	void *p = part.allocate(10, 4);
	EXPECT_EQ(part.total_allocated(), LockWatchingAllocator::SIZE);
	part.deallocate(p);
	EXPECT_EQ(backing.calls, 2);
	EXPECT_EQ(backing.calls_under_lock, 2);
	EXPECT_TRUE(other_thread_can_lock(owner));

	// The held forms leave locking to their caller, so the lock is taken here and kept until the
	// last of them.
	owner.lock();
	uint32_t counted = 0;
	p = part.allocate_held(backing, 10, 4, counted);
	EXPECT_EQ(counted, LockWatchingAllocator::SIZE);
	EXPECT_EQ(part.allocations(), 1u);
	EXPECT_EQ(part.total_allocated(), counted);
	EXPECT_EQ(part.peak_size(), counted);
	// An empty request also resets the count, which still held 64 from the call before.
	EXPECT_EQ(part.allocate_held(backing, 0, 4, counted), nullptr);
	EXPECT_EQ(counted, 0u);
	EXPECT_EQ(part.deallocate_held(backing, p), LockWatchingAllocator::SIZE);
	EXPECT_EQ(part.deallocate_held(backing, nullptr), 0u);
	owner.unlock();
	// Two direct calls and two held ones; the request for 0 bytes and the release of null never
	// reached the backing.
	EXPECT_EQ(backing.calls, 4);
	EXPECT_EQ(part.allocations(), 0u);
	EXPECT_EQ(part.total_allocated(), 0u);
	EXPECT_TRUE(other_thread_can_lock(owner));
}

// The message ends with the allocator's name, then 1 live block and its 48 bytes.
TEST(TraceAllocator2013DeathTest, destroyed_with_a_live_block_reports_name_count_and_size)
{
	EXPECT_EXIT(
		{
			foundation_2013_test::CountingAllocator *backing = new foundation_2013_test::CountingAllocator;
			TraceAllocator *trace = new TraceAllocator("file_system", *backing, true);
			trace->allocate(48, 4);
			delete trace;
		},
		testing::ExitedWithCode(1),
		"Assertion failed: _size == 0 && _allocations == 0\n\nTrace allocator not empty on shutdown "
		"file_system 1 48");
}
