#pragma once

// Whole blocks of virtual memory, the root of the memory tree. Every block starts on a page_size()
// boundary (64 KiB, the allocation granularity the slot allocator's blocks rely on) and occupies a
// whole number of pages; allocated_size() is the region's size, total_allocated() the sum over live
// blocks. Alignments up to page_size() pass; larger ones are reported. Destroying it with blocks
// left is reported ("total_allocated() == 0").

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class PageAllocator : public Allocator
{
public:
	PageAllocator(const char *name, bool thread_safe);
	~PageAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override { return _total; }

	// The larger of the system's page size and the 64 KiB allocation granularity.
	static uint32_t page_size();

	// Helpers over the same virtual memory without an allocator object and without accounting.
	// Pages of at least `size` bytes, the alignment checked as allocate() checks it.
	static void *allocate_pages(uint32_t size, uint32_t alignment);
	static void *virtual_alloc(uint32_t size);
	// Reports "VirtualFree" when p is not a block of these helpers or of an allocator.
	static void free_pages(void *p);
	static uint32_t region_size(void *p);
	// Reports "Page allocator failed allocating %u debug_bytes" when no memory is left.
	static void *allocate_debug_pages(uint32_t size);

private:
	uint32_t _page_size;
	uint32_t _total;
	bool _thread_safe;
	CriticalSection _lock;
};

namespace virtual_memory {

// A fresh region of `size` bytes (a multiple of page_size()) aligned to page_size(); null on failure.
void *reserve(uint32_t size);
// False when p is not the start of a region.
bool release(void *p);
// The size of the region starting at p; 0 when none does.
uint32_t region_size(void *p);

} // namespace virtual_memory
} // namespace gorvane
