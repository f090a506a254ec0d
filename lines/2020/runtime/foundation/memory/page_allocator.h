#pragma once

// PageAllocator: whole pages of virtual memory (64 KiB pages and granularity), and the reserve,
// commit, decommit and release steps the heap uses to grow a reserved range in place.
//  - alloc rounds to whole pages, fills them with 0x66 and counts them in total_allocated();
//    dealloc releases the whole reservation (no fill). alloc_unfilled is alloc without the fill.
//  - A commit the system refuses is reported (false), never left to fault on first touch.
//  - Committing memory the system refuses in allocate_vmemory is fatal; so is releasing or
//    decommitting that fails ("res").
//  - Destroyed with bytes outstanding: "Memory leak in system `%s`. %u bytes leaked.".

#include <atomic>

#include "foundation/memory/allocator.h"
#include "foundation/memory/virtual_memory.h"

namespace gorvane {

class PageAllocator : public Allocator
{
public:
	// Request flag of the virtual-memory steps: units of 2 MiB instead of the page size.
	static constexpr uint32_t LARGE = 1;
	static constexpr uint64_t LARGE_UNIT = 0x200000;

	explicit PageAllocator(const char *name);
	~PageAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	// alloc without the 0x66 fill, for an allocator that fills every byte it hands out (the slot
	// allocator's chunks): fresh pages are then touched only as they are used.
	AllocationResult alloc_unfilled(uint64_t size, uint32_t align);

	void *allocate_vmemory(void *address, uint64_t size, uint32_t align, uint32_t flags, uint32_t protection);
	// Null when the range cannot be reserved (no report: the caller decides).
	void *reserve_vmemory(void *address, uint64_t size, uint32_t align, uint32_t flags, uint32_t protection);
	bool commit_vmemory(void *address, uint64_t size, uint32_t flags, uint32_t protection);
	void decommit_vmemory(void *address, uint64_t size);
	void release_vmemory(void *address, uint64_t size);
	static virtual_memory::Range find_free_address_range(uint64_t size, uint64_t align);

	uint32_t page_size() const { return _page_size; }

	uint32_t _page_size;
	uint32_t _alignment_limit;
	std::atomic<uint64_t> _total{0};

private:
	uint64_t unit(uint32_t flags) const { return (flags & LARGE) ? LARGE_UNIT : _page_size; }
	void check_alignment(uint32_t align, uint32_t flags) const;
};

} // namespace gorvane
