#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"

namespace gorvane {

namespace {

// A thread-safe slot or heap allocator's direct callers take the lock it shares with the generic
// allocator: the generic allocator's sections must take it too.
uint32_t section_safety(uint32_t thread_safe, const SlotAllocator &slot, const HeapAllocator &heap)
{
	return slot.thread_safe() == 1 || heap.thread_safe() == 1 ? 1 : thread_safe;
}

// A part's held forms, under the names a trace allocator calls: inside this allocator's section
// the slot and heap allocators are called without a take of the lock they share with it.
template <class Part> struct Held
{
	Part &part;
	AllocationResult alloc(uint64_t size, uint32_t align) { return part.alloc_held(size, align); }
	uint64_t dealloc(void *p) { return part.dealloc_held(p); }
};

} // namespace

GenericAllocator::GenericAllocator(
	const char *name, PageAllocator &page, HeapAllocator &heap, SlotAllocator &slot, uint32_t thread_safe)
	: Allocator(name), _thread_safe(section_safety(thread_safe, slot, heap)), _page_blocks(heap), _total(0),
	  _page(&page), _generic_page("generic_page", page, 1, _lock), _heap(&heap),
	  _generic_heap("generic_heap", heap, 1, _lock), _slot(&slot),
	  _generic_slot("generic_slot", slot, 1, _lock)
{
	const bool slot_is_part = _slot->section_lock().share(_lock);
	const bool heap_is_part = _heap->section_lock().share(_lock);
	GV_ASSERT_MESSAGE(slot_is_part && heap_is_part, "Allocator is already a part of another allocator");
}

GenericAllocator::~GenericAllocator()
{
	_slot->section_lock().unshare(_lock);
	_heap->section_lock().unshare(_lock);
}

// The routing is defined inline so that alloc() and dealloc() take it without a call.
inline GenericAllocator::Route GenericAllocator::route_for_size(uint64_t size) const
{
	if (size < _slot->max_size())
		return Route::SLOT;
	uint64_t waste = _page->round_up(size) - size;
	return waste < size / 10 ? Route::PAGE : Route::HEAP;
}

inline GenericAllocator::Route GenericAllocator::route_for_pointer(void *p)
{
	if (_heap->owns(p))
		return Route::HEAP;
	// Page runs start on page boundaries; most blocks are not on one and need no look-up.
	if (_page->on_page_boundary(p) && _page_blocks.has(p))
		return Route::PAGE;
	return Route::SLOT;
}

inline TraceAllocator &GenericAllocator::trace(Route route)
{
	return route == Route::SLOT ? _generic_slot : route == Route::HEAP ? _generic_heap : _generic_page;
}

TraceAllocator &GenericAllocator::allocator_for_size(uint64_t size) { return trace(route_for_size(size)); }

TraceAllocator &GenericAllocator::allocator_for_pointer(void *p) { return trace(route_for_pointer(p)); }

AllocationResult GenericAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock);
	AllocationResult r;
	switch (route_for_size(size)) {
	case Route::SLOT: r = _generic_slot.alloc_held(Held<SlotAllocator>{*_slot}, size, align); break;
	case Route::HEAP: r = _generic_heap.alloc_held(Held<HeapAllocator>{*_heap}, size, align); break;
	case Route::PAGE:
		r = _generic_page.alloc_held(*_page, size, align);
		_page_blocks.insert(r.p);
		break;
	}
	_total += r.size;
	return r;
}

uint64_t GenericAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
	uint64_t s = 0;
	switch (route_for_pointer(p)) {
	case Route::SLOT: s = _generic_slot.dealloc_held(Held<SlotAllocator>{*_slot}, p); break;
	case Route::HEAP: s = _generic_heap.dealloc_held(Held<HeapAllocator>{*_heap}, p); break;
	case Route::PAGE:
		s = _generic_page.dealloc_held(*_page, p);
		_page_blocks.erase(p);
		break;
	}
	_total -= s;
	return s;
}

uint64_t GenericAllocator::allocated_size(void *p)
{
	AllocatorLock hold(_thread_safe, _lock);
	return trace(route_for_pointer(p)).allocated_size(p);
}

void GenericAllocator::backing_allocators(Array<Allocator *> &out)
{
	out.push_back(&_generic_slot);
	out.push_back(&_generic_heap);
	out.push_back(&_generic_page);
}

} // namespace gorvane
