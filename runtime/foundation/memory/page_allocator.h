#pragma once

// Allocator of whole runs of virtual-memory pages. A page here is the larger of the system's page
// size and its allocation granularity (65536), so every block starts on a 64 KiB boundary and its
// size is a multiple of 64 KiB. Never fails softly: a refused mapping is fatal. No lock: the system
// calls are thread-safe and the total is atomic.

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_utilities.h"

#include <atomic>

namespace gorvane {

class PageAllocator final : public Allocator
{
public:
	explicit PageAllocator(const char *name);
	// Asserts that every page run has been given back.
	~PageAllocator() override;

	// Size and align are raised to whole pages; an alignment above one page is fatal.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// The pages as the system maps them (zero), not filled.
	AllocationResult alloc_unfilled(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	// The size of the region that starts at p.
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return _total.load(); }

	uint64_t page_size() const { return _page_size; }
	// size raised to a multiple of the page size (a mask when that is a power of two, as it is
	// everywhere; the same value as the general rounding).
	uint64_t round_up(uint64_t size) const
	{
		if ((_page_size & (_page_size - 1)) == 0)
			return (size + _page_size - 1) & ~(_page_size - 1);
		return memory_utilities::round_up(size, _page_size);
	}
	// Whether p lies on a page boundary, as every block of this allocator starts.
	bool on_page_boundary(const void *p) const
	{
		if ((_page_size & (_page_size - 1)) == 0)
			return (reinterpret_cast<uintptr_t>(p) & (_page_size - 1)) == 0;
		return memory_utilities::is_aligned(p, _page_size);
	}

private:
	uint64_t _page_size;
	std::atomic<uint64_t> _total;
};

} // namespace gorvane
