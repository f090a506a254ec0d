#pragma once

// The C heap without the 0x66 fill of fresh blocks, so the numbers measure the reader and the
// writers rather than the fill (RapidJSON's allocators do not fill either). The configuration
// benchmark's and the one-shot program's.

#include "foundation/memory/allocator.h"

#include <cstdlib>
#include <malloc.h>

namespace config_bench {

using gorvane::AllocationResult;
using gorvane::Allocator;

class PlainAllocator : public Allocator
{
public:
	AllocationResult alloc(uint64_t size, uint32_t) override
	{
		AllocationResult r;
		r.p = malloc(size);
		r.size = r.p ? malloc_usable_size(r.p) : 0;
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		uint64_t n = p ? malloc_usable_size(p) : 0;
		free(p);
		return n;
	}
	uint64_t allocated_size(void *p) override { return p ? malloc_usable_size(p) : 0; }
};

} // namespace config_bench
