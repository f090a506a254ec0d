#pragma once

// LargePageAllocator: blocks in units of 2 MiB from a page allocator. Freed single units are
// kept as spares and handed out again; they go back to the system only when the allocator is
// destroyed. Larger blocks are remembered by address with their size and released when freed.
// Destroyed while a single unit is still out: the "_pages_allocated" assertion.

#include <atomic>

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class LargePageAllocator : public Allocator
{
public:
	static constexpr uint64_t LARGE_PAGE_SIZE = 0x200000;

	// `containers` holds the spare list and the block sizes (the default allocator).
	LargePageAllocator(PageAllocator &page_allocator, Allocator &containers);
	~LargePageAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	Array<void *> _pages;
	HashMap<void *, uint64_t> _block_sizes;
	PageAllocator *_page_allocator;
	CriticalSection _lock;
	std::atomic<uint32_t> _pages_allocated{0};
};

} // namespace gorvane
