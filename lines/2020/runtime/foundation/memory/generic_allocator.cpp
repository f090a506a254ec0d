/*
 * Sends each request to one of three allocators and finds the same one again when the block is
 * freed. No tag is stored with a block: owner works from the address, with _page_blocks recording
 * what alloc took from the page allocator. _size and _page_bytes add up the sizes those allocators
 * report, so dealloc subtracts what they return.
 */
#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

// The set of page blocks allocates from `heap`, so the heap has to outlive this object.
GenericAllocator::GenericAllocator(
	const char *name, PageAllocator &page, HeapAllocator &heap, Allocator &slot, ThreadSafety thread_safety)
	: Allocator(name, thread_safety), _page(&page), _heap(&heap), _slot(&slot), _page_blocks(heap),
	  _safety(thread_safety),
	  _cs(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_cs : nullptr)
{}

GenericAllocator::~GenericAllocator()
{
	GV_ASSERT_TEXT(_size == 0 || !memory_globals::crash_on_memory_leaks(), __func__,
		"_size == 0 || !memory_globals::crash_on_memory_leaks()",
		"Memory leak in system `%s`. %u bytes leaked.", name(), unsigned(_size));
	_page_blocks._table._data.set_capacity(0);
}

Allocator &GenericAllocator::route(uint64_t size, uint32_t align) const
{
	if (size < 1024 && align < 1024)
		return *_slot;
	// With 4096-byte pages, 8000 bytes waste 192, less than 800, and go to the page allocator;
	// 5000 bytes waste 3192 and go to the heap.
	const uint64_t waste = memory_utilities::align_up(size, _page->page_size()) - size;
	if (waste < size / 10)
		return *_page;
	return *_heap;
}

Allocator &GenericAllocator::owner(void *p) const
{
	if (_heap->owns(p))
		return *_heap;
	// Page blocks start on a page: any other address is not among them, and needs no lookup.
	if (memory_utilities::is_aligned(p, _page->page_size()) && _page_blocks.has(p))
		return *_page;
	// The slot allocator is the remainder and is not asked, so an address foreign to all three
	// ends here too.
	return *_slot;
}

uint64_t GenericAllocator::allocated_size(void *p)
{
	CriticalSectionHolder hold(_lock);
	return owner(p).allocated_size(p);
}

uint64_t GenericAllocator::total_allocated()
{
	// Heap and slot count in full, the page allocator just with the blocks taken through this
	// object.
	return _heap->total_allocated() + _slot->total_allocated() + _page_bytes;
}

uint64_t GenericAllocator::used_size() { return _heap->used_size() + _slot->used_size() + _page_bytes; }

void GenericAllocator::backing_allocators(Vector<Allocator *> &out)
{
	out.push_back(_slot);
	out.push_back(_heap);
	out.push_back(_page);
}

AllocationResult GenericAllocator::alloc(uint64_t size, uint32_t align)
{
	CriticalSectionHolder hold(_lock);
	Allocator &chosen = route(size, align);
	const AllocationResult result = chosen.allocate_with_result(size, align);
	if (&chosen == _page) {
		_page_blocks.insert(result.p);
		_page_bytes += result.size;
	}
	_size += result.size;
	return result;
}

uint64_t GenericAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	CriticalSectionHolder hold(_lock);
	// Settled before the erase below, as the set is what identifies a page block.
	Allocator &from = owner(p);
	const uint64_t size = from.deallocate(p);
	_size -= size;
	if (&from == _page) {
		_page_bytes -= size;
		_page_blocks.erase(p);
	}
	return size;
}

} // namespace gorvane
