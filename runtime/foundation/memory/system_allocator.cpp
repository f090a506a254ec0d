/*
 * Forwards to malloc and free and keeps a running total of usable sizes, which can exceed the
 * sizes asked for.
 */
#include "foundation/memory/system_allocator.h"

#include <cstdlib>
#include <malloc.h>

namespace gorvane {

AllocationResult SystemAllocator::alloc(uint64_t size, uint32_t)
{
	void *p = std::malloc(size);
	if (!p)
		return AllocationResult();
	uint64_t usable = allocated_size(p);
	_total += usable;
	return AllocationResult(p, usable);
}

uint64_t SystemAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	// Read before free(), since the pointer must not be queried afterwards.
	uint64_t usable = allocated_size(p);
	_total -= usable;
	std::free(p);
	return usable;
}

uint64_t SystemAllocator::allocated_size(void *p) { return p ? malloc_usable_size(p) : 0; }

} // namespace gorvane
