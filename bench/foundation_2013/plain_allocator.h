#pragma once

// The C heap, so the numbers measure the reader rather than the line's allocators. The configuration
// benchmark's and the one-shot program's.

#include "foundation/memory/allocator.h"

#include <cstdlib>

namespace config_bench {

using gorvane::Allocator;

class PlainAllocator : public Allocator
{
public:
	PlainAllocator() : Allocator(nullptr) {}
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		return alignment <= 16 ? std::malloc(size)
							   : std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
	}
	void deallocate(void *p) override { std::free(p); }
};

} // namespace config_bench
