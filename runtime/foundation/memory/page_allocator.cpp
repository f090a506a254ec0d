/*
 * Maps each request as its own run of pages and keeps only a running total, asking the system for
 * a block's size by its address. The total grows by the region size in alloc_unfilled() and
 * shrinks by the same query in dealloc(), which lets the destructor check that everything came
 * back.
 */
#include "foundation/memory/page_allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/virtual_memory.h"

namespace gorvane {

PageAllocator::PageAllocator(const char *name) : Allocator(name), _total(0)
{
	uint64_t page = virtual_memory::page_size();
	uint64_t granularity = virtual_memory::allocation_granularity();
	_page_size = page > granularity ? page : granularity;
}

PageAllocator::~PageAllocator() { GV_ASSERT(total_allocated() == 0); }

AllocationResult PageAllocator::alloc(uint64_t size, uint32_t align)
{
	const AllocationResult r = alloc_unfilled(size, align);
	return r.p ? AllocationResult(r.p, r.size) : r;
}

AllocationResult PageAllocator::alloc_unfilled(uint64_t requested_size, uint32_t requested_align)
{
	// With 64 KiB pages, 1 byte becomes 65536 and 65537 become 131072; 0 stays 0, is not mapped
	// and ends in the assert below.
	const uint64_t size = round_up(requested_size);
	const uint64_t align = round_up(requested_align);
	GV_ASSERT_MESSAGE(align <= page_size(), "bad align for page allocator");
	void *p = size != 0 ? virtual_memory::map(size) : nullptr;
	GV_ASSERT_MESSAGE(p, "Page allocator failed allocating %zu bytes, total %zu", size_t(requested_size),
		size_t(_total.load()));
	if (!p)
		return AllocationResult();
	AllocationResult r;
	r.p = p;
	r.size = allocated_size(p);
	_total += r.size;
	return r;
}

uint64_t PageAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	// Read before unmap(), after which there is no region left to measure.
	uint64_t s = allocated_size(p);
	_total -= s;
	bool res = virtual_memory::unmap(p);
	GV_ASSERT_MESSAGE(res, "VirtualFree");
	return s;
}

uint64_t PageAllocator::allocated_size(void *p) { return virtual_memory::region_size(p); }

} // namespace gorvane
