#pragma once

// A named wrapper over a backing allocator that counts live blocks and bytes (by the backing
// allocator's allocated_size) with their peaks, and reports what is left when it is destroyed:
// "Trace allocator not empty on shutdown <name> <blocks> <bytes>". A request of 0 bytes gives null
// and counts nothing; a null from the backing allocator is passed on uncounted.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class TraceAllocator : public Allocator
{
public:
	TraceAllocator(const char *name, Allocator &backing, bool thread_safe);
	~TraceAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	uint32_t total_allocated() override { return _size; }
	void backing_allocators(Vector<Allocator *> &list) override;

	uint32_t allocations() const { return _allocations; }
	uint32_t peak_allocations() const { return _peak_allocations; }
	uint32_t peak_size() const { return _peak_size; }

private:
	Allocator *_backing;
	uint32_t _allocations;
	uint32_t _size;
	uint32_t _peak_allocations;
	uint32_t _peak_size;
	bool _thread_safe;
	CriticalSection _lock;
};

// A thread-safe TraceAllocator over the default allocator, made in and given back to `storage`.
TraceAllocator *make_trace_allocator(Allocator &storage, const char *name);
void destroy_trace_allocator(Allocator &storage, TraceAllocator *trace);

} // namespace gorvane
