#pragma once

// GenericAllocator: routes each request by size to a slot, page or heap allocator (none owned):
//  - size and alignment below 1024: the slot allocator;
//  - otherwise the page allocator when rounding to whole pages wastes less than a tenth of the
//    request, else the heap.
// Freeing finds the owner: the heap when it owns the address, else the page allocator when the
// block is among its live page blocks, else the slot allocator. SAFE generic allocators hold their
// lock through the sub-allocator's call, which is why those are made without locks.
// Destroyed with live blocks: "Memory leak in system `%s`. %u bytes leaked.".

#include "foundation/collection/hash_set.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class GenericAllocator : public Allocator
{
public:
	GenericAllocator(const char *name, PageAllocator &page, HeapAllocator &heap, Allocator &slot,
		ThreadSafety thread_safety);
	~GenericAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	uint64_t used_size() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	// The allocator a request of this size and alignment goes to.
	Allocator &route(uint64_t size, uint32_t align) const;
	// The allocator that owns p (call under the lock).
	Allocator &owner(void *p) const;

	PageAllocator *_page;
	HeapAllocator *_heap;
	Allocator *_slot;
	HashSet<void *> _page_blocks;
	uint64_t _size = 0;
	uint64_t _page_bytes = 0;
	ThreadSafety _safety;
	CriticalSection _cs;
	CriticalSection *_lock;
};

} // namespace gorvane
