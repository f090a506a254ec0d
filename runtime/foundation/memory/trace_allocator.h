#pragma once

// A named allocator over a backing allocator that counts live blocks and bytes (as the backing
// allocator reports them), so that a subsystem that forgets to free is caught by name: destroying
// a trace allocator with anything still out is a fatal leak report.
//
// A trace allocator that is a part of another allocator (the generic allocator's routes) guards its
// counters with that owner's lock instead of one of its own (section_lock.h): the owner, holding the
// lock, forwards through alloc_held() and dealloc_held() without a second take, and a direct caller
// of alloc() or dealloc() takes the same lock.

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/section_lock.h"

namespace gorvane {

class TraceAllocator final : public Allocator
{
public:
	TraceAllocator(const char *name, Allocator &backing, uint32_t thread_safe);
	// A part of the allocator whose lock is `owner_lock`; that lock must outlive this allocator.
	TraceAllocator(const char *name, Allocator &backing, uint32_t thread_safe, CriticalSection &owner_lock);
	// Fatal "Memory leak in system `name`..." when blocks are still out.
	~TraceAllocator() override;

	// Size 0 gives {null, 0} without calling the backing allocator or counting.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Freeing more blocks or bytes than are out is fatal ("Double deleting pointer").
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	uint64_t total_allocated() override { return _size; }
	void backing_allocators(Array<Allocator *> &out) override;

	// alloc() and dealloc() for a caller that already holds this allocator's lock. `backing` is this
	// allocator's backing allocator as that caller calls it (its alloc() and dealloc()): the generic
	// allocator passes its slot and heap allocators' held forms, since they share the lock it holds.
	template <class Backing> AllocationResult alloc_held(Backing &&backing, uint64_t size, uint32_t align)
	{
		if (size == 0)
			return AllocationResult();
		AllocationResult r = backing.alloc(size, align);
		++_allocations;
		_size += r.size;
		return r;
	}
	template <class Backing> uint64_t dealloc_held(Backing &&backing, void *p)
	{
		if (!p)
			return 0;
		GV_ASSERT_MESSAGE(_allocations > 0, "Double deleting pointer");
		--_allocations;
		uint64_t s = backing.dealloc(p);
		GV_ASSERT_MESSAGE(_size >= s, "Double deleting pointer");
		_size -= s;
		return s;
	}

	// Only while nothing is out.
	void set_delegate(Allocator &backing);
	uint64_t allocations() const { return _allocations; }

private:
	Allocator *_backing;
	uint64_t _allocations;
	uint64_t _size;
	uint32_t _thread_safe;
	SectionLock _lock;
};

} // namespace gorvane
