/*
 * Builds one heap by placement new in static storage over a static buffer, so neither the heap
 * object nor its memory is taken from another allocator.
 */
#include "foundation/error/crash_allocator.h"

#include <new>

#include "foundation/error/error.h"
#include "foundation/memory/heap_allocator.h"

namespace gorvane {

namespace {

constexpr size_t CRASH_HEAP_SIZE = 4194304;
alignas(16) unsigned char buffer[CRASH_HEAP_SIZE];
alignas(HeapAllocator) unsigned char heap_storage[sizeof(HeapAllocator)];

struct CrashAllocatorOwner
{
	HeapAllocator *heap;
	CrashAllocatorOwner()
		: heap(new (heap_storage)
				  HeapAllocator("crash_allocator", buffer, CRASH_HEAP_SIZE, ThreadSafety::SAFE))
	{}
	~CrashAllocatorOwner()
	{
		if (!error::crash_reported())
			heap->~HeapAllocator();
	}
};

CrashAllocatorOwner &owner()
{
	// A function-local static is built on first use, so a static initializer elsewhere that runs
	// before made_at_load still gets a finished heap.
	static CrashAllocatorOwner o;
	return o;
}

// Made at load, before any caller can fail.
[[maybe_unused]] HeapAllocator &made_at_load = *owner().heap;

} // namespace

HeapAllocator &crash_allocator() { return *owner().heap; }

} // namespace gorvane
