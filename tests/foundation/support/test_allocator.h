#pragma once

// A tracing allocator for container tests: counts calls and live bytes, records every dealloc
// argument (null included) and fills freed blocks with 0x77, as the slot and heap allocators do,
// so reads of a freed block show up as 0x77 bytes.

#include "foundation/memory/allocator.h"

#include <map>
#include <vector>

namespace gorvane_test {

class TestAllocator : public gorvane::Allocator
{
public:
	explicit TestAllocator(const char *name = nullptr) : Allocator(name) {}
	~TestAllocator() override;

	gorvane::AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return _total; }

	// True when p is a live block of this allocator.
	bool owns(const void *p) const { return _blocks.count(const_cast<void *>(p)) != 0; }

	int allocs = 0;
	int deallocs = 0;
	std::vector<void *> dealloc_args;
	std::vector<uint32_t> alignments;

private:
	std::map<void *, uint64_t> _blocks;
	uint64_t _total = 0;
};

} // namespace gorvane_test
