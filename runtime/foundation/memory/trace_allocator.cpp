/*
 * Adds locking and argument checks around the counting done in the header: alloc() and dealloc()
 * turn away empty requests, take the lock and pass on to alloc_held() and dealloc_held(), which
 * call the backing allocator and adjust both counters. The destructor and set_delegate() then rely
 * on those counters to tell whether anything is still out.
 */
#include "foundation/memory/trace_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"

namespace gorvane {

TraceAllocator::TraceAllocator(const char *name, Allocator &backing, uint32_t thread_safe)
	: Allocator(name), _backing(&backing), _allocations(0), _size(0), _thread_safe(thread_safe)
{}

TraceAllocator::TraceAllocator(
	const char *name, Allocator &backing, uint32_t thread_safe, CriticalSection &owner_lock)
	: Allocator(name), _backing(&backing), _allocations(0), _size(0), _thread_safe(thread_safe),
	  _lock(owner_lock)
{}

TraceAllocator::~TraceAllocator()
{
	// Both counters are tested because a block whose backing allocator reports size 0 shows up
	// only in _allocations.
	GV_ASSERT_MESSAGE(_size == 0 && _allocations == 0,
		"Memory leak in system `%s`. %u allocations totalling %u bytes leaked.\nHave you forgotten to "
		"release something?",
		name(), unsigned(_allocations), unsigned(_size));
}

AllocationResult TraceAllocator::alloc(uint64_t size, uint32_t align)
{
	if (size == 0)
		return AllocationResult();
	// Held until return, so it spans the backing allocator's call as well as the counters.
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return alloc_held(*_backing, size, align);
}

uint64_t TraceAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return dealloc_held(*_backing, p);
}

void TraceAllocator::set_delegate(Allocator &backing)
{
	// dealloc() goes to whatever _backing is at that moment, so a block from the old delegate
	// would be freed through the new one.
	GV_ASSERT_MESSAGE(_size == 0 && _allocations == 0, "Cannot change delegate when there are allocations.");
	_backing = &backing;
}

void TraceAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
