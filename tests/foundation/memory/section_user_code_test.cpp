// An allocator's section runs user code: the backing allocator it forwards to or grows from, and
// the crash callbacks of an assertion. A thread started there, in a process that had one thread,
// enters the same allocator only after the section: each case runs in a process started afresh and
// answers as its exit code. A crash report ends the process after its callbacks (no console server
// here), so a callback gives the answer itself. A generic allocator's section and its slot and heap
// allocators' are one: a thread started in either part's user code enters neither part, nor the
// generic allocator, before the generic allocator's section ends.

#include "foundation/error/error_report.h"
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

Intruder intruder;

// A backing allocator whose calls are user code.
class IntrudingBacking : public Allocator
{
public:
	IntrudingBacking() : Allocator("intruding") {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		intruder.start_from_user_code();
		return _page.alloc(size, align);
	}
	uint64_t dealloc(void *p) override { return _page.dealloc(p); }
	uint64_t allocated_size(void *p) override { return _page.allocated_size(p); }

private:
	PageAllocator _page{"page"};
};

int trace_forwarding_to_its_backing()
{
	static IntrudingBacking backing;
	static TraceAllocator trace("traced", backing, 1);
	return intruder.run(
		[] { trace.deallocate(trace.allocate(16, 8)); }, [] { trace.deallocate(trace.allocate(16, 8)); });
}

int heap_growing_from_its_backing()
{
	static IntrudingBacking backing;
	static HeapAllocator heap("heap", backing, 0x200000, true, 1);
	return intruder.run([] { heap.deallocate(heap.allocate(16, 8)); },
		[] {
			void *grown = heap.allocate(0x180000, 8);
			void *more = heap.allocate(0x180000, 8);
			heap.deallocate(more);
			heap.deallocate(grown);
		});
}

// An assertion inside the section: its crash callback is user code.
int heap_asserting(void (*assert_in_section)(HeapAllocator &heap))
{
	error_report::add_crash_callback([](void *) { intruder.start_from_user_code(); }, nullptr);
	alignas(16) static char buffer[64 * 1024];
	static HeapAllocator heap("fixed", buffer, sizeof buffer, 1);
	return intruder.run(
		[] { heap.deallocate(heap.allocate(16, 8)); }, [&] { assert_in_section(heap); }, true);
}

// A generic allocator whose slot and heap allocators take their memory from user code; the heap
// starts small, so that a block of the heap route makes it grow. The parts are thread-safe, the
// generic allocator as asked.
struct IntrudedGeneric
{
	explicit IntrudedGeneric(uint32_t thread_safe) : generic("generic", page, heap, slot, thread_safe) {}
	IntrudingBacking backing;
	PageAllocator page{"page"};
	HeapAllocator heap{"heap", backing, 0x10000, true, 1};
	SlotAllocator slot{"slot", backing, 1};
	GenericAllocator generic;
};

IntrudedGeneric &intruded_generic(uint32_t thread_safe = 1)
{
	static IntrudedGeneric g(thread_safe);
	return g;
}

void pair(Allocator &a, uint64_t size) { a.deallocate(a.allocate(size, 8)); }

// Below the page route's waste rule and the heap's own-block threshold: the heap grows.
const uint64_t GROWING_HEAP_BLOCK = 200000;

int generic_slot_taking_a_chunk_entered_at_the_heap()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.heap, 16); }, [&] { pair(g.generic, 16); });
}

int generic_slot_taking_a_chunk_entered_at_the_generic()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.generic, 16); }, [&] { pair(g.generic, 16); });
}

// Its thread-safe parts' callers take its lock, so it takes it too.
int generic_not_asked_to_be_thread_safe_entered_at_the_heap()
{
	IntrudedGeneric &g = intruded_generic(0);
	return intruder.run([&] { pair(g.heap, 16); }, [&] { pair(g.generic, 16); });
}

int generic_heap_growing_entered_at_the_slot()
{
	IntrudedGeneric &g = intruded_generic();
	return intruder.run([&] { pair(g.slot, 16); }, [&] { pair(g.generic, GROWING_HEAP_BLOCK); });
}

int generic_heap_asserting_entered_at_the_slot()
{
	error_report::add_crash_callback([](void *) { intruder.start_from_user_code(); }, nullptr);
	IntrudedGeneric &g = intruded_generic();
	return intruder.run(
		[&] { pair(g.slot, 16); }, [&] { g.generic.deallocate(g.generic.alloc(2000, 24).p); }, true);
}

int heap_asked_for_size_0()
{
	return heap_asserting([](HeapAllocator &heap) { heap.deallocate(heap.alloc(0, 8).p); });
}

int heap_full()
{
	return heap_asserting([](HeapAllocator &heap) { heap.deallocate(heap.alloc(128 * 1024, 8).p); });
}

} // namespace

TEST(AllocatorSection, a_thread_started_by_its_user_code_enters_only_after_it)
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
		{"the crash callback of a full heap", heap_full},
		{"a generic allocator's slot taking a chunk, entered at its heap",
			generic_slot_taking_a_chunk_entered_at_the_heap},
		{"a generic allocator's slot taking a chunk, entered at the generic allocator",
			generic_slot_taking_a_chunk_entered_at_the_generic},
		{"a generic allocator not asked to be thread-safe over thread-safe parts, entered at its heap",
			generic_not_asked_to_be_thread_safe_entered_at_the_heap},
		{"a generic allocator's heap growing, entered at its slot", generic_heap_growing_entered_at_the_slot},
		{"the crash callback of a generic allocator's heap, entered at its slot",
			generic_heap_asserting_entered_at_the_slot},
	};
	for (const auto &c : cases)
		EXPECT_EXIT(std::_Exit(c.run()), testing::ExitedWithCode(Intruder::WAITED), "") << c.name;
}
