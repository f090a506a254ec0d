#pragma once

// A named allocator over a backing allocator that counts live blocks and bytes (as the backing
// allocator reports them), so that a subsystem that forgets to free is caught by name: destroying
// a trace allocator with anything still out is a fatal leak report.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class TraceAllocator final : public Allocator
{
public:
	TraceAllocator(const char *name, Allocator &backing, uint32_t thread_safe);
	// Fatal "Memory leak in system `name`..." when blocks are still out.
	~TraceAllocator() override;

	// Size 0 gives {null, 0} without calling the backing allocator or counting.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Freeing more blocks or bytes than are out is fatal ("Double deleting pointer").
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	uint64_t total_allocated() override { return _size; }
	void backing_allocators(Array<Allocator *> &out) override;

	// Only while nothing is out.
	void set_delegate(Allocator &backing);
	uint64_t allocations() const { return _allocations; }

private:
	Allocator *_backing;
	uint64_t _allocations;
	uint64_t _size;
	uint32_t _thread_safe;
	CriticalSection _lock;
};

} // namespace gorvane
