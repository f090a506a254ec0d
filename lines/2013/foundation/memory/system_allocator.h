#pragma once

// Blocks from the C run-time heap. total_allocated() counts the run-time heap's usable size of every
// live block. Alignments above what malloc guarantees are honoured (the block is then taken with
// posix_memalign). No lock of its own: the run-time heap has one.

#include "foundation/memory/allocator.h"

namespace gorvane {

class SystemAllocator : public Allocator
{
public:
	explicit SystemAllocator(const char *name) : Allocator(name) {}
	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override { return _total; }

private:
	uint32_t _total = 0;
};

} // namespace gorvane
