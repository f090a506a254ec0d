#pragma once

// Allocator over the C run-time heap. Blocks have the heap's own alignment (the requested one is
// not used) and are counted at their usable size. No lock: the total is inexact under concurrent use.

#include "foundation/memory/allocator.h"

namespace gorvane {

class SystemAllocator : public Allocator
{
public:
	explicit SystemAllocator(const char *name = nullptr) : Allocator(name) {}

	// {null, 0} when the heap fails; otherwise the whole usable block, filled with 0x66.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return _total; }

private:
	uint64_t _total = 0;
};

} // namespace gorvane
