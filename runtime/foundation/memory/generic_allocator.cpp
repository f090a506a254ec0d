#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"

namespace gorvane {

GenericAllocator::GenericAllocator(
	const char *name, PageAllocator &page, HeapAllocator &heap, SlotAllocator &slot, uint32_t thread_safe)
	: Allocator(name), _thread_safe(thread_safe), _page_blocks(heap), _total(0), _page(&page),
	  _generic_page("generic_page", page, 1, _lock), _heap(&heap),
	  _generic_heap("generic_heap", heap, 1, _lock), _slot(&slot),
	  _generic_slot("generic_slot", slot, 1, _lock)
{}

GenericAllocator::~GenericAllocator() {}

// The routing is defined inline so that alloc() and dealloc() take it without a call.
inline TraceAllocator &GenericAllocator::route_for_size(uint64_t size)
{
	if (size < _slot->max_size())
		return _generic_slot;
	uint64_t waste = _page->round_up(size) - size;
	return waste < size / 10 ? _generic_page : _generic_heap;
}

inline TraceAllocator &GenericAllocator::route_for_pointer(void *p)
{
	if (_heap->owns(p))
		return _generic_heap;
	// Page runs start on page boundaries; most blocks are not on one and need no look-up.
	if (_page->on_page_boundary(p) && _page_blocks.has(p))
		return _generic_page;
	return _generic_slot;
}

TraceAllocator &GenericAllocator::allocator_for_size(uint64_t size) { return route_for_size(size); }

TraceAllocator &GenericAllocator::allocator_for_pointer(void *p) { return route_for_pointer(p); }

AllocationResult GenericAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock);
	TraceAllocator &a = route_for_size(size);
	AllocationResult r = a.alloc_held(size, align);
	if (&a == &_generic_page)
		_page_blocks.insert(r.p);
	_total += r.size;
	return r;
}

uint64_t GenericAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
	TraceAllocator &a = route_for_pointer(p);
	uint64_t s = a.dealloc_held(p);
	_total -= s;
	if (&a == &_generic_page)
		_page_blocks.erase(p);
	return s;
}

uint64_t GenericAllocator::allocated_size(void *p)
{
	AllocatorLock hold(_thread_safe, _lock);
	return route_for_pointer(p).allocated_size(p);
}

void GenericAllocator::backing_allocators(Array<Allocator *> &out)
{
	out.push_back(&_generic_slot);
	out.push_back(&_generic_heap);
	out.push_back(&_generic_page);
}

} // namespace gorvane
