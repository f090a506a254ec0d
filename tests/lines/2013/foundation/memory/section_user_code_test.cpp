// An allocator's section runs user code: the backing allocator it forwards to or grows from, and
// the crash callbacks of an assertion, after which a returning error mode carries on with the
// section. A thread started there, in a process that had one thread, enters the same allocator only
// after the section: each case runs in a process started afresh and answers as its exit code.

#include "foundation/error/error.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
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
	};
	for (const auto &c : cases)
		EXPECT_EXIT(std::_Exit(c.run()), testing::ExitedWithCode(Intruder::WAITED), "") << c.name;
}
