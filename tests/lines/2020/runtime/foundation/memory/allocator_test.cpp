/*
 * Checks what the Allocator base class adds around a concrete allocator: counting threads inside,
 * checking alignment, joining the registry and the default lock operations. A small Probe stands
 * in for a real allocator, so a test decides when alloc returns and which address it gives.
 * Failures are provoked inside report_text, and the returned text is searched for the expected
 * message. The last test compares the complete list of global allocators, so adding, renaming or
 * reordering one means changing that list too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_utilities.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

// An allocator whose alloc can be held open, or can answer a fixed address.
class Probe : public Allocator
{
public:
	Probe(const char *name, ThreadSafety safety) : Allocator(name, safety) {}
	uint64_t allocated_size(void *) override { return 0; }
	AllocationResult alloc(uint64_t, uint32_t) override
	{
		// Only the first caller is held inside.
		if (!entered.exchange(true))
			while (hold)
				std::this_thread::yield();
		return {answer, 0};
	}
	uint64_t dealloc(void *) override { return 0; }
	std::atomic<bool> hold{false}, entered{false};
	// Null until a test sets it, and handed out as it is, whatever alignment was asked for.
	void *answer = nullptr;
};

class Allocators : public gorvane_test::MemoryGlobals
{};

TEST_F(Allocators, a_second_thread_inside_an_allocator_that_is_not_safe_is_reported_with_count_2)
{
	for (ThreadSafety safety : {ThreadSafety::NOT_SAFE, ThreadSafety::SAFE}) {
		Probe probe("probe", safety);
		// Must be set before the thread starts, or the first call could leave alloc before the
		// second one enters.
		probe.hold = true;
		std::thread first([&] { probe.allocate(8, 8); });
		// Once entered is set, the first thread is known to be inside alloc and stays there until
		// hold is cleared.
		while (!probe.entered)
			std::this_thread::yield();
		// Only an allocator that is not SAFE counts the threads inside it.
		EXPECT_EQ(probe._entries.load(), safety == ThreadSafety::SAFE ? 0 : 1);
		const std::string text = report_text([&] { probe.allocate(8, 8); });
		// Has to come before the join, since the first thread spins until it sees this.
		probe.hold = false;
		first.join();
		if (safety == ThreadSafety::SAFE) {
			EXPECT_EQ(text, "");
			continue;
		}
		EXPECT_NE(
			text.find("Allocator 'probe' is not thread safe, and there is currently more than one thread "
					  "accessing it. count: 2"),
			std::string::npos)
			<< text;
	}
}

TEST_F(Allocators, a_result_that_misses_the_alignment_is_reported_and_null_passes)
{
	Probe probe(nullptr, ThreadSafety::SAFE);
	EXPECT_EQ(probe.allocate(8, 16), nullptr);
	alignas(16) static char block[32];
	// The block starts on a multiple of 16, so this address is 8 past one and misses the requested
	// alignment.
	probe.answer = block + 8;
	const std::string text = report_text([&] { probe.allocate(8, 16); });
	EXPECT_NE(
		text.find("Allocator '' returns a result that does not match the alignment '16'"), std::string::npos)
		<< text;
}

TEST_F(Allocators, the_registry_lists_named_allocators_newest_first)
{
	AllocatorRegistry &registry = *memory_globals::registry();
	Allocator *before = registry.head();
	{
		Probe first("first", ThreadSafety::SAFE);
		Probe unnamed(nullptr, ThreadSafety::SAFE);
		Probe second("second", ThreadSafety::SAFE);
		EXPECT_EQ(registry.head(), &second);
		EXPECT_EQ(second._next, &first);
		EXPECT_EQ(first._next, before);
		// An allocator without a name is not linked in, so second points directly to first
		// although unnamed was made between them.
		EXPECT_EQ(unnamed._next, nullptr);
		EXPECT_EQ(registry.check(), nullptr);
		// first already has second in front of it, so its _prev is set and adding it again trips
		// the assertion.
		const std::string text = report_text([&] { registry.add(first); });
		EXPECT_NE(text.find("Assertion failed `a._prev == 0`"), std::string::npos) << text;
	}
	// Leaving the scope destroys the three probes, and each listed one unlinks itself, which
	// restores the earlier head.
	EXPECT_EQ(registry.head(), before);
	EXPECT_EQ(registry.check(), nullptr);
}

TEST_F(Allocators, the_base_lock_operations_say_they_are_not_implemented)
{
	Probe probe("probe", ThreadSafety::SAFE);
	const std::string text = report_text([&] { probe.lock(); });
	EXPECT_NE(text.find("This allocator doesn't have lock/unlock implemented.\n\nAt `"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("in function `gorvane::Allocator::lock`"), std::string::npos) << text;
}

TEST_F(Allocators, the_global_set_is_registered_in_its_order_of_creation)
{
	// Newest first; the static heap is made before the registry and is never listed.
	const std::vector<std::string> expected = {"umbra_generic_allocator", "umbra_heap_allocator",
		"umbra_slot_allocator", "umbra_page_allocator", "physx_generic_allocator", "physx_heap_allocator",
		"physx_slot_allocator", "physx_page_allocator", "render_generic_allocator", "render_heap_allocator",
		"render_slot_allocator", "render_page_allocator", "application_static_allocator",
		"large_page_allocator", "generic_allocator", "heap_allocator", "slot_allocator", "system_heap",
		"debug_allocator", "debug_heap_allocator", "debug_slot_allocator", "debug_page_allocator", "lua_heap",
		"page_allocator"};
	std::vector<std::string> names;
	// Walks from the newest to the oldest, so page_allocator, the first one registered, comes out
	// last.
	for (Allocator *a = memory_globals::registry()->head(); a; a = a->_next)
		names.push_back(a->name());
	EXPECT_EQ(names, expected);
	EXPECT_STREQ(memory_globals::default_allocator().name(), "generic_allocator");
	for (const char *name : {"page_allocator", "system_heap", "slot_allocator", "large_page_allocator",
			 "application_static_allocator", "debug_allocator", "render_heap_allocator"}) {
		Allocator *a = memory_globals::find(name);
		ASSERT_NE(a, nullptr) << name;
		// Freeing null must be accepted and count as 0 bytes by each of these kinds of allocator.
		EXPECT_EQ(a->deallocate(nullptr), 0u) << name;
	}
}

} // namespace
} // namespace gorvane
