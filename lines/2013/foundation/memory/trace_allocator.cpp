/*
 * Forwards requests to a backing allocator and keeps counts of live blocks and bytes around each
 * call. Allocation and release both ask the backing allocator for the block's size, so what one
 * adds the other takes away, and the destructor asserts that both counts are back at zero.
 */
#include "foundation/memory/trace_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"

namespace gorvane {

TraceAllocator::TraceAllocator(const char *name, Allocator &backing, bool thread_safe)
	: Allocator(name), _backing(&backing), _allocations(0), _size(0), _peak_allocations(0), _peak_size(0),
	  _thread_safe(thread_safe)
{}

TraceAllocator::TraceAllocator(
	const char *name, Allocator &backing, bool thread_safe, CriticalSection &owner_lock)
	: Allocator(name), _backing(&backing), _allocations(0), _size(0), _peak_allocations(0), _peak_size(0),
	  _thread_safe(thread_safe), _lock(owner_lock)
{}

TraceAllocator::~TraceAllocator()
{
	GV_ASSERT_MESSAGE(_size == 0 && _allocations == 0, "Trace allocator not empty on shutdown %s %u %u",
		name(), _allocations, _size);
}

void *TraceAllocator::allocate(uint32_t size, uint32_t alignment)
{
	if (size == 0)
		return nullptr;
	// Held across the backing call and the counting, so that another thread taking this lock sees
	// neither without the other.
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	void *p = _backing->allocate(size, alignment);
	if (!p)
		return nullptr;
	count(_backing->allocated_size(p));
	return p;
}

void TraceAllocator::deallocate(void *p)
{
	if (!p)
		return;
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	--_allocations;
	// The size must be read before the block goes back, while the pointer still names a live
	// block.
	_size -= _backing->allocated_size(p);
	_backing->deallocate(p);
}

void TraceAllocator::backing_allocators(Vector<Allocator *> &list) { list.push_back(_backing); }

TraceAllocator *make_trace_allocator(Allocator &storage, const char *name)
{
	return new_object<TraceAllocator>(storage, name, *memory_globals::default_allocator(), true);
}

void destroy_trace_allocator(Allocator &storage, TraceAllocator *trace) { delete_object(storage, trace); }

} // namespace gorvane
