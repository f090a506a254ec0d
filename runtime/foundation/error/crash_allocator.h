#pragma once

// The allocator of the failure path: a bump allocator over one static 512 KiB buffer shared by all
// instances and threads, so a report can be built when every heap has failed. Blocks are never given
// back one by one; the buffer starts over when the last live instance is destroyed. No lock.

#include "foundation/memory/allocator.h"

namespace gorvane {

class CrashAllocator : public Allocator
{
public:
	static constexpr uint32_t BUFFER_SIZE = 0x80000;

	CrashAllocator();
	~CrashAllocator() override;

	// Not filled. {null, size} when the request does not fit the rest of the buffer.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *) override { return 0; }
	uint64_t allocated_size(void *) override { return 0; }
};

} // namespace gorvane
