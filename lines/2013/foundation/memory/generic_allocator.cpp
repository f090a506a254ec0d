#include "foundation/memory/generic_allocator.h"

#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"

namespace gorvane {

GenericAllocator::GenericAllocator(const char *name, Allocator &page_allocator, HeapAllocator &heap_allocator,
	Allocator &slot_allocator, bool thread_safe)
	: Allocator(name), _page_trace("generic_page", page_allocator, true), _heap_allocator(&heap_allocator),
	  _heap_trace("generic_heap", heap_allocator, true), _slot_trace("generic_slot", slot_allocator, true),
	  _page_blocks(heap_allocator), _total(0), _thread_safe(thread_safe)
{}

GenericAllocator::~GenericAllocator() {}

TraceAllocator &GenericAllocator::route_size(uint32_t size)
{
	if (size < 1024)
		return _slot_trace;
	const uint32_t rounded = memory_utilities::align_up(size, PageAllocator::page_size());
	return rounded - size < size / 10 ? _page_trace : _heap_trace;
}

TraceAllocator &GenericAllocator::route_block(void *p)
{
	if (_heap_allocator->owns(p))
		return _heap_trace;
	if (_page_blocks.has(p))
		return _page_trace;
	return _slot_trace;
}

void *GenericAllocator::allocate(uint32_t size, uint32_t alignment)
{
	ConditionalLock hold(_lock, _thread_safe);
	TraceAllocator &trace = route_size(size);
	void *p = trace.allocate(size, alignment);
	if (!p)
		return nullptr;
	if (&trace == &_page_trace)
		_page_blocks.insert(p);
	_total += trace.allocated_size(p);
	return p;
}

void GenericAllocator::deallocate(void *p)
{
	if (!p)
		return;
	ConditionalLock hold(_lock, _thread_safe);
	TraceAllocator &trace = route_block(p);
	_total -= trace.allocated_size(p);
	trace.deallocate(p);
	if (&trace == &_page_trace)
		_page_blocks.erase(p);
}

uint32_t GenericAllocator::allocated_size(void *p)
{
	ConditionalLock hold(_lock, _thread_safe);
	return route_block(p).allocated_size(p);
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
