/*
 * Exercises the allocator base class, its helpers and the registry with small hand-traced cases.
 * Most tests go through an allocator that forwards to a SystemAllocator and counts the calls, so
 * they can check what the base class and new_object pass on. The registry tests depend on a global
 * pointer: an allocator links itself in at construction only if it has a name and a registry is
 * installed at that moment, and its destruction unlinks it.
 */
#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/system_allocator.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

using namespace gorvane;

namespace {

// An allocator that records its calls and can be told to fail.
class RecordingAllocator : public Allocator
{
public:
	explicit RecordingAllocator(const char *name = nullptr) : Allocator(name) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		// Counted before the failure check, so a refused request still shows up in allocs.
		++allocs;
		last_align = align;
		if (fail)
			return AllocationResult();
		return _system.alloc(size, align);
	}
	uint64_t dealloc(void *p) override
	{
		++deallocs;
		return _system.dealloc(p);
	}
	// total_allocated() is not overridden, so this class reports the base answer of 0 even while
	// blocks are out.
	uint64_t allocated_size(void *p) override { return _system.allocated_size(p); }

	int allocs = 0, deallocs = 0;
	uint32_t last_align = 0;
	bool fail = false;

private:
	SystemAllocator _system;
};

struct Counted
{
	explicit Counted(int v) : value(v) { ++constructed; }
	~Counted() { ++destroyed; }
	// The alignas raises the alignment of the whole type to 8, above what a plain int usually has,
	// so the test can tell that new_object passes the type's own alignment.
	alignas(8) int value;
	static int constructed, destroyed;
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

// Installs a registry for the test's duration.
class Registry : public ::testing::Test
{
protected:
	// Locals of a test body are destroyed before TearDown runs, so named allocators made there
	// still find this registry when they unlink themselves.
	void SetUp() override { memory_globals::set_allocator_registry(&registry); }
	void TearDown() override { memory_globals::set_allocator_registry(nullptr); }
	AllocatorRegistry registry;
};

} // namespace

TEST(AllocationResult, fills_fresh_blocks_with_0x66)
{
	unsigned char block[16] = {};
	AllocationResult r(block, 12);
	for (int i = 0; i < 12; ++i)
		EXPECT_EQ(block[i], 0x66) << i;
	// The result was told of 12 bytes only, so the thirteenth must keep its zero.
	EXPECT_EQ(block[12], 0);
}

TEST(Allocator, deallocate_of_null_calls_nothing)
{
	RecordingAllocator a;
	a.deallocate(nullptr);
	EXPECT_EQ(a.deallocs, 0);
}

TEST(Allocator, base_operations_report_nothing)
{
	RecordingAllocator a;
	EXPECT_EQ(a.total_allocated(), 0u);
	EXPECT_FALSE(a.is_temp_allocator());
	EXPECT_EQ(a.name(), nullptr);
}

TEST(NewObject, constructs_at_the_type_alignment_and_delete_gives_the_block_back)
{
	RecordingAllocator a;
	// The counters are static and shared between tests, so each test that reads one resets it
	// first.
	Counted::constructed = Counted::destroyed = 0;
	Counted *c = new_object<Counted>(a, 42);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->value, 42);
	EXPECT_EQ(a.last_align, 8u);
	delete_object(a, c);
	EXPECT_EQ(Counted::constructed, 1);
	EXPECT_EQ(Counted::destroyed, 1);
	EXPECT_EQ(a.deallocs, 1);
	delete_object<Counted>(a, nullptr);
	EXPECT_EQ(a.deallocs, 1);
}

TEST(NewObject, returns_null_without_constructing_when_allocation_fails)
{
	RecordingAllocator a;
	a.fail = true;
	Counted::constructed = 0;
	EXPECT_EQ(new_object<Counted>(a, 1), nullptr);
	EXPECT_EQ(Counted::constructed, 0);
}

TEST(SystemAllocator, block_reads_0x66_over_its_usable_size_and_counts_it)
{
	SystemAllocator a;
	for (uint64_t size : {1u, 13u, 100u, 4096u}) {
		AllocationResult r = a.alloc(size, 16);
		ASSERT_NE(r.p, nullptr);
		EXPECT_GE(r.size, size);
		EXPECT_EQ(r.size, a.allocated_size(r.p));
		// One block is out at a time, so the total must equal that block's usable size, which may
		// exceed the requested size.
		EXPECT_EQ(a.total_allocated(), r.size);
		const unsigned char *bytes = static_cast<unsigned char *>(r.p);
		for (uint64_t i = 0; i < r.size; ++i)
			ASSERT_EQ(bytes[i], 0x66) << size << " at " << i;
		EXPECT_EQ(a.dealloc(r.p), r.size);
		EXPECT_EQ(a.total_allocated(), 0u);
	}
	EXPECT_EQ(a.dealloc(nullptr), 0u);
	EXPECT_EQ(a.allocated_size(nullptr), 0u);
}

TEST(MemoryUtilities, address_helpers)
{
	struct Case
	{
		uintptr_t address;
		uint64_t align;
		bool aligned;
		uint32_t padding;
	};
	// Alignments of 3 rule out a bit-mask shortcut: 10 leaves a remainder of 1 when divided by 3,
	// so the padding is 3 - 1 = 2, while 12 divides evenly and needs none.
	const Case cases[] = {
		{0, 8, true, 0},
		{5, 8, false, 3},
		{8, 8, true, 0},
		{9, 4, false, 3},
		{10, 3, false, 2},
		{12, 3, true, 0},
	};
	for (const Case &c : cases) {
		const void *p = reinterpret_cast<const void *>(c.address);
		EXPECT_EQ(memory_utilities::is_aligned(p, c.align), c.aligned) << c.address << "/" << c.align;
		EXPECT_EQ(memory_utilities::padding(p, c.align), c.padding) << c.address << "/" << c.align;
	}
	char block[16];
	EXPECT_EQ(memory_utilities::pointer_add(block, 5), block + 5);
	EXPECT_EQ(memory_utilities::round_up(0, 8), 0u);
	EXPECT_EQ(memory_utilities::round_up(13, 8), 16u);
	EXPECT_EQ(memory_utilities::round_up(16, 8), 16u);
	EXPECT_EQ(memory_utilities::round_up(7, 3), 9u);
}

TEST(AllocatorRegistryAbsent, allocators_made_without_a_registry_stay_unlinked)
{
	RecordingAllocator named("named");
	EXPECT_EQ(named._next, nullptr);
	EXPECT_EQ(named._prev, nullptr);
}

TEST_F(Registry, unnamed_allocators_never_enrol)
{
	RecordingAllocator unnamed;
	EXPECT_EQ(registry.head(), nullptr);
	EXPECT_EQ(unnamed._next, nullptr);
}

TEST_F(Registry, newest_is_head_and_removal_relinks)
{
	RecordingAllocator first("first");
	{
		RecordingAllocator second("second");
		EXPECT_EQ(registry.head(), &second);
		EXPECT_EQ(second._next, &first);
		EXPECT_EQ(second._prev, nullptr);
		EXPECT_EQ(first._prev, &second);
		// Removed by hand first, then destroyed at the end of the scope: the second unlinking must
		// leave first as the head.
		registry.remove(second);
		EXPECT_EQ(registry.head(), &first);
		EXPECT_EQ(first._prev, nullptr);
		EXPECT_EQ(second._next, nullptr);
		EXPECT_EQ(second._prev, nullptr);
	}
	EXPECT_EQ(registry.head(), &first);
}

TEST_F(Registry, removal_from_the_middle_joins_the_neighbours)
{
	// Newest first, the list reads c, b, a, so b has a neighbour on both sides.
	RecordingAllocator a("a"), b("b"), c("c");
	registry.remove(b);
	EXPECT_EQ(c._next, &a);
	EXPECT_EQ(a._prev, &c);
	registry.remove(a);
	EXPECT_EQ(c._next, nullptr);
	EXPECT_EQ(registry.head(), &c);
}

TEST_F(Registry, removing_an_unlinked_allocator_changes_nothing)
{
	RecordingAllocator linked("linked");
	// With no registry installed, the outsider stays unlinked despite its name. The registry is
	// put back before remove() so that the call meets a list the outsider was never in.
	memory_globals::set_allocator_registry(nullptr);
	RecordingAllocator outsider("outsider");
	memory_globals::set_allocator_registry(&registry);
	registry.remove(outsider);
	EXPECT_EQ(registry.head(), &linked);
}

TEST_F(Registry, destruction_unlinks)
{
	{
		RecordingAllocator temporary("temporary");
		EXPECT_EQ(registry.head(), &temporary);
	}
	EXPECT_EQ(registry.head(), nullptr);
}

TEST_F(Registry, adding_a_linked_allocator_asserts)
{
	RecordingAllocator a("a");
	RecordingAllocator b("b");
	// a is linked behind b (a._prev set), b in front of a (b._next set).
	EXPECT_EXIT(registry.add(a), ::testing::ExitedWithCode(1), "Assertion failed `a._prev == 0`");
	// As the head, b has a null _prev, so only the check of _next can catch it. Each death test
	// runs in a child process and leaves this process's list as it was.
	EXPECT_EXIT(registry.add(b), ::testing::ExitedWithCode(1), "Assertion failed `a._next == 0`");
}
