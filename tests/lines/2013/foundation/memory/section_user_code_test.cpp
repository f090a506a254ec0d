// An allocator's section runs user code: the backing allocator it forwards to or grows from, and
// the crash callbacks of an assertion, after which a returning error mode carries on with the
// section. A thread started there, in a process that had one thread, enters the same allocator only
// after the section: each case runs in a process started afresh and answers as its exit code. A
// generic allocator's section and its slot and heap allocators' are one: a thread started in either
// part's user code enters neither part, nor the generic allocator, before that section ends.

#include "foundation/error/error.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/trace_allocator.h"

#include "test_support/intruder.h"

#include <gtest/gtest.h>

using namespace gorvane;
using test_support::Intruder;

namespace {

// Any error mode not named returns to the caller.
constexpr int32_t RETURNING_ERROR_MODE = 3;

Intruder intruder;

// A backing allocator whose calls are user code.
class IntrudingBacking : public Allocator
{
public:
	IntrudingBacking() : Allocator(nullptr) {}
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		intruder.start_from_user_code();
		return _pages.allocate(size, alignment);
	}
	void deallocate(void *p) override { _pages.deallocate(p); }
	uint32_t allocated_size(void *p) override { return _pages.allocated_size(p); }

private:
	PageAllocator _pages{nullptr, true};
};

int trace_forwarding_to_its_backing()
{
	static IntrudingBacking backing;
	static TraceAllocator trace(nullptr, backing, true);
	return intruder.run(
		[] { trace.deallocate(trace.allocate(16, 8)); }, [] { trace.deallocate(trace.allocate(16, 8)); });
}

int heap_growing_from_its_backing()
{
	static IntrudingBacking backing;
	static HeapAllocator heap(nullptr, backing, 0x200000, true, true);
	return intruder.run([] { heap.deallocate(heap.allocate(16, 8)); },
		[] {
			void *grown = heap.allocate(0x180000, 8);
			void *more = heap.allocate(0x180000, 8);
			heap.deallocate(more);
			heap.deallocate(grown);
		});
}

// An assertion inside the section: its crash callback starts the thread, and the returning error
// mode carries on with the section.
void intrude_from_crash_callbacks()
{
	error::set_error_mode(RETURNING_ERROR_MODE);
	error::add_crash_callback([](void *) { intruder.start_from_user_code(); }, "intruder");
}

// A generic allocator whose slot and heap allocators take their memory from user code; the heap
// starts small, so that a block of the heap route makes it grow. The parts are thread-safe, the
// generic allocator as asked.
struct IntrudedGeneric
{
	explicit IntrudedGeneric(bool thread_safe) : generic(nullptr, pages, heap, slots, thread_safe) {}
	IntrudingBacking backing;
	PageAllocator pages{nullptr, true};
	HeapAllocator heap{nullptr, backing, 0x10000, true, true};
	SlotAllocator slots{nullptr, backing, true};
	GenericAllocator generic;
};

IntrudedGeneric &intruded_generic(bool thread_safe = true)
{
	static IntrudedGeneric g(thread_safe);
	return g;
}

void pair(Allocator &a, uint32_t size) { a.deallocate(a.allocate(size, 8)); }

// Below the page route's waste rule and the heap's own-block threshold: the heap grows.
const uint32_t GROWING_HEAP_BLOCK = 200000;

int generic_slot_taking_a_block_entered_at_the_heap()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.heap, 16); }, [&] { pair(g.generic, 16); });
}

int generic_slot_taking_a_block_entered_at_the_generic()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.generic, 16); }, [&] { pair(g.generic, 16); });
}

// Its thread-safe parts' callers take its lock, so it takes it too.
int generic_not_asked_to_be_thread_safe_entered_at_the_heap()
{
	IntrudedGeneric &g = intruded_generic(false);
	return intruder.run([&] { pair(g.heap, 16); }, [&] { pair(g.generic, 16); });
}

int generic_heap_growing_entered_at_the_slot()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.slots, 16); }, [&] { pair(g.generic, GROWING_HEAP_BLOCK); });
}

// A slot request at an alignment no class has: reported, then null.
int generic_slot_asserting_entered_at_the_heap()
{
	intrude_from_crash_callbacks();
	IntrudedGeneric &g = intruded_generic();
	return intruder.run(
		[&] { pair(g.heap, 16); }, [&] { g.generic.deallocate(g.generic.allocate(100, 2048)); });
}

int heap_asked_for_size_0()
{
	intrude_from_crash_callbacks();
	static PageAllocator pages(nullptr, true);
	static HeapAllocator heap(nullptr, pages, 0x200000, true, true);
	return intruder.run(
		[] { heap.deallocate(heap.allocate(16, 8)); }, [] { heap.deallocate(heap.allocate(0, 8)); });
}

// A heap on a buffer asked for more than it holds: "Heap cannot grow.", then "out of memory".
int heap_out_of_memory()
{
	intrude_from_crash_callbacks();
	alignas(16) static char buffer[64 * 1024];
	static HeapAllocator heap(nullptr, buffer, sizeof buffer, true);
	return intruder.run(
		[] { heap.deallocate(heap.allocate(16, 8)); }, [] { heap.deallocate(heap.allocate(128 * 1024, 8)); });
}

} // namespace

TEST(AllocatorSection2013, a_thread_started_by_its_user_code_enters_only_after_it)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const struct
	{
		const char *name;
		int (*run)();
	} cases[] = {
		{"a trace allocator's backing", trace_forwarding_to_its_backing},
		{"a growing heap's backing", heap_growing_from_its_backing},
		{"the crash callback of a heap asked for 0 bytes", heap_asked_for_size_0},
		{"the crash callback of a heap out of memory", heap_out_of_memory},
		{"a generic allocator's slot taking a block, entered at its heap",
			generic_slot_taking_a_block_entered_at_the_heap},
		{"a generic allocator's slot taking a block, entered at the generic allocator",
			generic_slot_taking_a_block_entered_at_the_generic},
		{"a generic allocator not asked to be thread-safe over thread-safe parts, entered at its heap",
			generic_not_asked_to_be_thread_safe_entered_at_the_heap},
		{"a generic allocator's heap growing, entered at its slot", generic_heap_growing_entered_at_the_slot},
		{"the crash callback of a generic allocator's slot, entered at its heap",
			generic_slot_asserting_entered_at_the_heap},
	};
	for (const auto &c : cases)
		EXPECT_EXIT(std::_Exit(c.run()), testing::ExitedWithCode(Intruder::WAITED), "") << c.name;
}
