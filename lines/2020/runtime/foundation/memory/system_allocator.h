#pragma once

// SystemAllocator: blocks from the C run-time heap. Each block is preceded by two 32-bit words:
// the distance from the run-time block's start, then the requested size, so a block must stay
// below 4 GiB (a larger request is a failed assertion, not a silently wrong size). New blocks read
// 0x66, freed ones 0x77. Destroyed with bytes outstanding: "Memory leaks in `%s`, leaked %u bytes".

#include <atomic>

#include "foundation/memory/allocator.h"

namespace gorvane {

class SystemAllocator : public Allocator
{
public:
	explicit SystemAllocator(const char *name);
	~SystemAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	std::atomic<uint64_t> _total{0};
};

} // namespace gorvane
