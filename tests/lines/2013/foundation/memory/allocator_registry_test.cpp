/*
 * Tests the registry's list of named allocators, the system allocator, and new_object with
 * delete_object. Constructing a named allocator puts it at the head of the list and destroying it
 * takes it out, so the tests compare the names along the links with those of the globals, preceded
 * by whatever was made since.
 */
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::WithMemoryGlobals;

namespace {

std::vector<std::string> listed_names()
{
	std::vector<std::string> names;
	for (Allocator *a = memory_globals::allocator_registry()->head(); a; a = a->_next)
		names.push_back(a->name());
	return names;
}

// Puts the globals' names, newest first, behind the given ones. Making the globals in another
// order, or renaming one, has to be matched here.
std::vector<std::string> with_globals(std::vector<std::string> newest)
{
	for (const char *name :
		{"generic_slot", "generic_heap", "generic_page", "generic_allocator", "application_static_allocator",
			"heap_allocator", "slot_allocator", "system_allocator", "debug_allocator", "page_allocator"})
		newest.push_back(name);
	return newest;
}

} // namespace

typedef WithMemoryGlobals AllocatorRegistry2013;

TEST_F(AllocatorRegistry2013, lists_the_globals_newest_first)
{
	EXPECT_EQ(listed_names(), with_globals({}));
	EXPECT_TRUE(memory_globals::allocator_registry()->check());
}

TEST_F(AllocatorRegistry2013, removal_from_head_middle_and_tail_keeps_the_order)
{
	const char *order[] = {"a", "b", "c"};
	// The list reads c, b, a, so removing index 2 takes the head and index 0 the one next to the
	// globals.
	for (int removed = 0; removed < 3; ++removed) {
		SystemAllocator *made[3];
		for (int i = 0; i < 3; ++i)
			made[i] = new_object<SystemAllocator>(*memory_globals::default_allocator(), order[i]);
		EXPECT_EQ(listed_names(), with_globals({"c", "b", "a"}));
		delete_object(*memory_globals::default_allocator(), made[removed]);
		std::vector<std::string> rest;
		for (int i = 2; i >= 0; --i) {
			if (i != removed)
				rest.push_back(order[i]);
		}
		EXPECT_EQ(listed_names(), with_globals(rest)) << removed;
		EXPECT_TRUE(memory_globals::allocator_registry()->check());
		for (int i = 0; i < 3; ++i) {
			// The one at removed is already destroyed and must not be deleted twice.
			if (i != removed)
				delete_object(*memory_globals::default_allocator(), made[i]);
		}
		EXPECT_EQ(listed_names(), with_globals({}));
	}
}

TEST_F(AllocatorRegistry2013, removal_clears_the_links)
{
	SystemAllocator lone("lone");
	memory_globals::allocator_registry()->remove(lone);
	EXPECT_EQ(lone._next, nullptr);
	EXPECT_EQ(lone._prev, nullptr);
	// add insists that _prev is null, so the cleared links are what allow the allocator back in.
	memory_globals::allocator_registry()->add(lone);
	EXPECT_EQ(listed_names(), with_globals({"lone"}));
}

TEST_F(AllocatorRegistry2013, unnamed_allocators_are_never_listed)
{
	SystemAllocator unnamed(nullptr);
	EXPECT_EQ(listed_names(), with_globals({}));
}

TEST(AllocatorRegistry2013DeathTest, adding_a_listed_allocator_is_reported)
{
	// later is made so that twice has a neighbour in front of it. At the head its _prev would be
	// null, and the check on _prev would have nothing to notice.
	EXPECT_EXIT(
		{
			memory_globals::init();
			SystemAllocator twice("twice");
			SystemAllocator later("later");
			memory_globals::allocator_registry()->add(twice);
		},
		testing::ExitedWithCode(1), "Assertion failed: a._prev == 0");
}

TEST(SystemAllocator2013, the_total_returns_to_0_and_alignment_is_honoured)
{
	SystemAllocator system(nullptr);
	std::vector<void *> blocks;
	for (uint32_t alignment : {4u, 16u, 64u, 256u, 4096u}) {
		void *p = system.allocate(100, alignment);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
		EXPECT_GE(system.allocated_size(p), 100u);
		blocks.push_back(p);
	}
	// Five blocks of 100 bytes make 500; the total may be higher because a block can take more
	// than was asked for.
	EXPECT_GE(system.total_allocated(), 500u);
	for (void *p : blocks)
		system.deallocate(p);
	// Null is accepted and must leave the total as it is.
	system.deallocate(nullptr);
	EXPECT_EQ(system.total_allocated(), 0u);
}

namespace {

struct Counted
{
	explicit Counted(int &alive) : _alive(alive) { ++_alive; }
	~Counted() { --_alive; }
	// A reference, so new_object has to pass the argument through: with a copy, the test's own
	// alive would stay at 0.
	int &_alive;
	double _payload = 0;
};

} // namespace

TEST(NewObject2013, makes_and_destroys_in_the_allocators_memory)
{
	foundation_2013_test::CountingAllocator a;
	int alive = 0;
	Counted *c = new_object<Counted>(a, alive);
	EXPECT_EQ(alive, 1);
	EXPECT_EQ(a.last_size, sizeof(Counted));
	delete_object(a, c);
	EXPECT_EQ(alive, 0);
	delete_object<Counted>(a, nullptr);
	EXPECT_EQ(a.live(), 0u);
}
