#pragma once

// The default allocator: routes each request by size to one of three sub-allocators, each behind a
// thread-safe TraceAllocator ("generic_page", "generic_heap", "generic_slot") whose destruction
// reports what is left in it:
//   size < 1024                                       -> slots
//   waste of rounding up to pages < size / 10         -> pages (the block is remembered in a set)
//   otherwise                                         -> heap
// A block is given back to the heap when the heap owns it, to the pages when it is in the set (only
// a block on a page boundary can be), else to the slots.
// The three trace allocators are this allocator's parts, and so are the slot and heap allocators
// while it exists: they take its lock (section_lock.h), and the sub-allocators report each block's
// size as they hand it out or take it back, so a slot or heap block costs one take of this lock and
// its size is never asked for; a direct caller of a part takes the same lock. The page allocator
// keeps its own lock, taken inside this one. Its sections take the lock when it is thread-safe or its
// slot or heap allocator is. It is made and destroyed while no other thread uses its slot and heap
// allocators, which are parts of one generic allocator at a time.

#include "foundation/collection/hash_set.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class HeapAllocator;
class PageAllocator;
class SlotAllocator;

class GenericAllocator : public Allocator
{
public:
	// The slot and heap allocators become its parts.
	GenericAllocator(const char *name, PageAllocator &page_allocator, HeapAllocator &heap_allocator,
		SlotAllocator &slot_allocator, bool thread_safe);
	// The slot and heap allocators go back to their own locks.
	~GenericAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override { return _total; }
	void backing_allocators(Vector<Allocator *> &list) override;

	TraceAllocator &page_trace() { return _page_trace; }
	TraceAllocator &heap_trace() { return _heap_trace; }
	TraceAllocator &slot_trace() { return _slot_trace; }
	bool is_page_block(void *p);

private:
	enum class Route
	{
		PAGE,
		HEAP,
		SLOT,
	};
	Route route_size(uint32_t size);
	Route route_block(void *p);
	TraceAllocator &trace(Route route);
	// Puts a block of the page route into the set; a refused growth of the set gives it back.
	void record_page_block(void *p);

	PageAllocator *_page_allocator;
	TraceAllocator _page_trace;
	HeapAllocator *_heap_allocator;
	TraceAllocator _heap_trace;
	SlotAllocator *_slot_allocator;
	TraceAllocator _slot_trace;
	HashSet<void *> _page_blocks;
	uint32_t _total;
	bool _thread_safe;
	CriticalSection _lock;
};

} // namespace gorvane
