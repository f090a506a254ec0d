#pragma once

// The C heap without the 0x66 and 0x77 fills, so the numbers measure the parser and the writers
// rather than the fills (RapidJSON's allocators fill nothing either). The configuration
// benchmark's and the one-shot program's.

#include "foundation/memory/allocator.h"

#include <cstdlib>
#include <malloc.h>

namespace config_bench {

using gorvane::AllocationResult;
using gorvane::Allocator;
using gorvane::ThreadSafety;

class PlainAllocator : public Allocator
{
public:
	PlainAllocator() : Allocator(nullptr, ThreadSafety::SAFE) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		void *p = align > 16 ? aligned_alloc(align, (size + align - 1) / align * align) : malloc(size);
		return {p, p ? malloc_usable_size(p) : 0};
	}
	uint64_t dealloc(void *p) override
	{
		const uint64_t n = p ? malloc_usable_size(p) : 0;
		free(p);
		return n;
	}
	uint64_t allocated_size(void *p) override { return p ? malloc_usable_size(p) : 0; }
};

} // namespace config_bench
