#pragma once

// Whole blocks of virtual memory, the root of the memory tree. Every block starts on a page_size()
// boundary (64 KiB, the allocation granularity the slot allocator's blocks rely on) and occupies a
// whole number of pages; allocated_size() is the region's size, total_allocated() the sum over live
// blocks. Alignments up to page_size() pass; larger ones are reported. Destroying it with blocks
// left is reported ("total_allocated() == 0"). Pages the system refuses are reported ("Page
// allocator failed allocating ..."), or refused by throwing on a thread that asked for that
// (page_refusal.h).

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_utilities.h"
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

	// allocate() that also gives the block's size, and deallocate() that returns it (0 for null):
	// the size of a block as it is taken or given back, without asking for it again.
	void *allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable);
	uint32_t deallocate_sized(void *p);
	// size raised to a multiple of page_size().
	uint32_t round_up(uint32_t size) const { return memory_utilities::align_up(size, _page_size); }
	// Whether p lies on a page_size() boundary, as every block of this allocator starts.
	bool on_page_boundary(const void *p) const
	{
		const uintptr_t a = reinterpret_cast<uintptr_t>(p);
		return (_page_size & (_page_size - 1)) == 0 ? (a & (_page_size - 1)) == 0 : a % _page_size == 0;
	}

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
