#pragma once

// The default allocator: routes each request by size to the sub-allocator that suits it, each
// route through a trace allocator of its own so that leaks are reported per route:
//   size < 1024                                   -> "generic_slot" over the slot allocator
//   rounding up to whole pages wastes < size / 10 -> "generic_page" over the page allocator
//   everything else                               -> "generic_heap" over the heap allocator
// A block is routed back by the heap's ownership test, then the set of page blocks (only a block on
// a page boundary can be one); anything else is taken for a slot block, so only blocks this
// allocator handed out may come back to it.
// The three trace allocators are this allocator's parts, and so are the slot and heap allocators
// while it exists: they take its lock (section_lock.h), so a block costs one take of it, and a
// direct caller of a part takes the same lock. The page allocator takes none. Its sections take the
// lock when it is thread-safe or its slot or heap allocator is. It is made and destroyed while no
// other thread uses its slot and heap allocators, which are parts of one generic allocator at a time.

#include "foundation/collection/hash_set.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class PageAllocator;
class HeapAllocator;
class SlotAllocator;

class GenericAllocator final : public Allocator
{
public:
	// The slot and heap allocators become its parts.
	GenericAllocator(const char *name, PageAllocator &page, HeapAllocator &heap, SlotAllocator &slot,
		uint32_t thread_safe);
	// The route allocators report leaks (slot, then heap, then page); the slot and heap allocators go
	// back to their own locks.
	~GenericAllocator() override;

	// The route's result unchanged; size 0 gives {null, 0}.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	// Bytes out, in the sizes the routes reported; read without the lock.
	uint64_t total_allocated() override { return _total; }
	// "generic_slot", "generic_heap", "generic_page".
	void backing_allocators(Array<Allocator *> &out) override;

	// The trace allocator that serves a new block of `size`.
	TraceAllocator &allocator_for_size(uint64_t size);
	// The trace allocator that served the block at p.
	TraceAllocator &allocator_for_pointer(void *p);

private:
	enum class Route
	{
		SLOT,
		HEAP,
		PAGE,
	};
	Route route_for_size(uint64_t size) const;
	Route route_for_pointer(void *p);
	TraceAllocator &trace(Route route);

	uint32_t _thread_safe;
	CriticalSection _lock;
	HashSet<void *> _page_blocks;
	uint64_t _total;
	PageAllocator *_page;
	TraceAllocator _generic_page;
	HeapAllocator *_heap;
	TraceAllocator _generic_heap;
	SlotAllocator *_slot;
	TraceAllocator _generic_slot;
};

} // namespace gorvane
