#pragma once

// TraceAllocator: a named wrapper that counts the live allocations and bytes a subsystem takes
// from its backing allocator, shows in the registry under its name and reports a leak by name
// when destroyed: "Memory leak in system `%s`. %u allocations totaling %u bytes leaked." logged
// under "TraceAllocator", then the failed assertion "Memory leaks in %s".
// The counters are atomic; made SAFE it also holds its own lock around each backing call.

#include <atomic>

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class TraceAllocator : public Allocator
{
public:
	TraceAllocator(const char *name, Allocator &backing, ThreadSafety thread_safety);
	~TraceAllocator() override;

	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return _bytes.load(); }
	uint64_t used_size() override { return _bytes.load(); }
	void backing_allocators(Vector<Allocator *> &out) override;
	void lock() override { _backing->lock(); }
	void *locked_allocate(uint64_t size, uint32_t align) override
	{
		return _backing->locked_allocate(size, align);
	}
	uint64_t locked_deallocate(void *p) override { return _backing->locked_deallocate(p); }
	void unlock() override { _backing->unlock(); }

	uint64_t allocations() const { return _allocations.load(); }

	Allocator *_backing;
	std::atomic<uint64_t> _allocations{0};
	std::atomic<uint64_t> _bytes{0};
	ThreadSafety _requested_safety;
	CriticalSection _section;
	CriticalSection *_lock;
};

} // namespace gorvane
