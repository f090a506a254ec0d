#pragma once

// Counts the bytes live in the default allocator through it (its blocks' usable sizes), and their
// peak.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

namespace gorvane_test {

class CountingAllocator : public gorvane::Allocator
{
public:
	CountingAllocator()
		: Allocator("console_test_counting", gorvane::ThreadSafety::SAFE),
		  _backing(gorvane::memory_globals::default_allocator())
	{}
	uint64_t allocated_size(void *p) override { return _backing.allocated_size(p); }
	gorvane::AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		const gorvane::AllocationResult r = _backing.allocate_with_result(size, align);
		live += _backing.allocated_size(r.p);
		peak = std::max(peak.load(), live.load());
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		if (!p)
			return 0;
		live -= _backing.allocated_size(p);
		return _backing.deallocate(p);
	}
	// The peak counts from what is live now.
	void restart_peak() { peak = live.load(); }

	gorvane::Allocator &_backing;
	std::atomic<uint64_t> live{0}, peak{0};
};

} // namespace gorvane_test
