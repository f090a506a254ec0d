#include "foundation/memory/generic_allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"

namespace gorvane {
namespace {

// A thread-safe slot or heap allocator's direct callers take the lock it shares with the generic
// allocator: the generic allocator's sections must take it too.
bool section_safety(bool thread_safe, const SlotAllocator &slot, const HeapAllocator &heap)
{
	return thread_safe || slot.thread_safe() || heap.thread_safe();
}

// A part's held forms, under the names a trace allocator calls: inside this allocator's section
// the slot and heap allocators are called without a take of the lock they share with it.
template <class Part> struct Held
{
	Part &part;
	void *allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable)
	{
		return part.allocate_held(size, alignment, usable);
	}
	uint32_t deallocate_sized(void *p) { return part.deallocate_held(p); }
};

} // namespace

// The traces keep the address of the lock, which is made after them.
GenericAllocator::GenericAllocator(const char *name, PageAllocator &page_allocator,
	HeapAllocator &heap_allocator, SlotAllocator &slot_allocator, bool thread_safe)
	: Allocator(name), _page_allocator(&page_allocator),
	  _page_trace("generic_page", page_allocator, true, _lock), _heap_allocator(&heap_allocator),
	  _heap_trace("generic_heap", heap_allocator, true, _lock), _slot_allocator(&slot_allocator),
	  _slot_trace("generic_slot", slot_allocator, true, _lock), _page_blocks(heap_allocator), _total(0),
	  _thread_safe(section_safety(thread_safe, slot_allocator, heap_allocator))
{
	const bool slot_is_part = _slot_allocator->section_lock().share(_lock);
	const bool heap_is_part = _heap_allocator->section_lock().share(_lock);
	GV_ASSERT_MESSAGE(slot_is_part && heap_is_part, "Allocator is already a part of another allocator");
}

GenericAllocator::~GenericAllocator()
{
	_slot_allocator->section_lock().unshare(_lock);
	_heap_allocator->section_lock().unshare(_lock);
}

// The routing is defined inline so that allocate() and deallocate() take it without a call.
inline GenericAllocator::Route GenericAllocator::route_size(uint32_t size)
{
	if (size < 1024)
		return Route::SLOT;
	return _page_allocator->round_up(size) - size < size / 10 ? Route::PAGE : Route::HEAP;
}

inline GenericAllocator::Route GenericAllocator::route_block(void *p)
{
	if (_heap_allocator->owns(p))
		return Route::HEAP;
	// Most blocks are not on a page boundary and need no look-up.
	if (_page_allocator->on_page_boundary(p) && _page_blocks.has(p))
		return Route::PAGE;
	return Route::SLOT;
}

TraceAllocator &GenericAllocator::trace(Route route)
{
	return route == Route::PAGE ? _page_trace : route == Route::HEAP ? _heap_trace : _slot_trace;
}

void *GenericAllocator::allocate(uint32_t size, uint32_t alignment)
{
	ConditionalLock hold(_lock, _thread_safe);
	uint32_t counted = 0;
	void *p = nullptr;
	switch (route_size(size)) {
	case Route::SLOT:
		p = _slot_trace.allocate_held(Held<SlotAllocator>{*_slot_allocator}, size, alignment, counted);
		break;
	case Route::HEAP:
		p = _heap_trace.allocate_held(Held<HeapAllocator>{*_heap_allocator}, size, alignment, counted);
		break;
	case Route::PAGE:
		p = _page_trace.allocate_held(*_page_allocator, size, alignment, counted);
		if (p)
			record_page_block(p);
		break;
	}
	_total += counted;
	return p;
}

void GenericAllocator::record_page_block(void *p)
{
	// The set grows on the heap, which may refuse (page_refusal.h): the block goes back, or it
	// would stay counted and never be found again.
	try {
		_page_blocks.insert(p);
	} catch (...) {
		_page_trace.deallocate_held(*_page_allocator, p);
		throw;
	}
}

void GenericAllocator::deallocate(void *p)
{
	if (!p)
		return;
	ConditionalLock hold(_lock, _thread_safe);
	switch (route_block(p)) {
	case Route::SLOT: _total -= _slot_trace.deallocate_held(Held<SlotAllocator>{*_slot_allocator}, p); break;
	case Route::HEAP: _total -= _heap_trace.deallocate_held(Held<HeapAllocator>{*_heap_allocator}, p); break;
	case Route::PAGE:
		_total -= _page_trace.deallocate_held(*_page_allocator, p);
		_page_blocks.erase(p);
		break;
	}
}

uint32_t GenericAllocator::allocated_size(void *p)
{
	ConditionalLock hold(_lock, _thread_safe);
	return trace(route_block(p)).allocated_size(p);
}

void GenericAllocator::backing_allocators(Vector<Allocator *> &list)
{
	list.push_back(&_slot_trace);
	list.push_back(&_heap_trace);
	list.push_back(&_page_trace);
}

bool GenericAllocator::is_page_block(void *p)
{
	ConditionalLock hold(_lock, _thread_safe);
	return _page_blocks.has(p);
}

} // namespace gorvane
