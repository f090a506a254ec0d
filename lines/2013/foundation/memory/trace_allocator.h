#pragma once

// A named wrapper over a backing allocator that counts live blocks and bytes (by the backing
// allocator's allocated_size) with their peaks, and reports what is left when it is destroyed:
// "Trace allocator not empty on shutdown <name> <blocks> <bytes>". A request of 0 bytes gives null
// and counts nothing; a null from the backing allocator is passed on uncounted.
//
// A trace allocator that is a part of another allocator (the generic allocator's routes) guards its
// counters with that owner's lock instead of one of its own (section_lock.h): the owner, holding the
// lock, forwards through allocate_held() and deallocate_held() without a second take, and a direct
// caller takes the same lock.

#include "foundation/memory/allocator.h"
#include "foundation/memory/section_lock.h"

namespace gorvane {

class TraceAllocator : public Allocator
{
public:
	TraceAllocator(const char *name, Allocator &backing, bool thread_safe);
	// A part of the allocator whose lock is `owner_lock`; that lock must outlive this allocator.
	TraceAllocator(const char *name, Allocator &backing, bool thread_safe, CriticalSection &owner_lock);
	~TraceAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	uint32_t total_allocated() override { return _size; }
	void backing_allocators(Vector<Allocator *> &list) override;

	// allocate() and deallocate() for a caller that already holds this allocator's lock. `backing` is
	// this allocator's backing allocator by its own type, as that caller calls it, which reports each
	// block's size as it hands the block out (allocate_sized) or takes it back (deallocate_sized), so
	// that no size is asked for twice: the generic allocator passes its slot and heap allocators'
	// held forms, since they share the lock it holds. `counted` receives the bytes counted for the
	// block; deallocate_held returns the bytes it uncounted (0 for null).
	template <class Backing>
	void *allocate_held(Backing &&backing, uint32_t size, uint32_t alignment, uint32_t &counted)
	{
		counted = 0;
		if (size == 0)
			return nullptr;
		void *p = backing.allocate_sized(size, alignment, counted);
		if (p)
			count(counted);
		return p;
	}
	template <class Backing> uint32_t deallocate_held(Backing &&backing, void *p)
	{
		if (!p)
			return 0;
		const uint32_t size = backing.deallocate_sized(p);
		--_allocations;
		_size -= size;
		return size;
	}

	uint32_t allocations() const { return _allocations; }
	uint32_t peak_allocations() const { return _peak_allocations; }
	uint32_t peak_size() const { return _peak_size; }

private:
	// One more live block of `size` bytes.
	void count(uint32_t size)
	{
		++_allocations;
		_size += size;
		if (_size > _peak_size)
			_peak_size = _size;
		if (_allocations > _peak_allocations)
			_peak_allocations = _allocations;
	}

	Allocator *_backing;
	uint32_t _allocations;
	uint32_t _size;
	uint32_t _peak_allocations;
	uint32_t _peak_size;
	bool _thread_safe;
	SectionLock _lock;
};

// A thread-safe TraceAllocator over the default allocator, made in and given back to `storage`.
TraceAllocator *make_trace_allocator(Allocator &storage, const char *name);
void destroy_trace_allocator(Allocator &storage, TraceAllocator *trace);

} // namespace gorvane
