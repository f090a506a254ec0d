/*
 * Serves blocks from the C heap and keeps each one's requested size in a map, from which frees and
 * size queries are answered.
 */
#include "support/test_allocator.h"

#include <cstdlib>
#include <cstring>

namespace gorvane_test {

TestAllocator::~TestAllocator()
{
	for (auto &block : _blocks)
		std::free(block.first);
}

gorvane::AllocationResult TestAllocator::alloc(uint64_t size, uint32_t align)
{
	++allocs;
	alignments.push_back(align);
	// Rounded up to a multiple of the alignment, as aligned_alloc expects: 17 becomes 32. An empty
	// request still gets 16 bytes.
	uint64_t rounded = (size + 15) / 16 * 16;
	void *p = std::aligned_alloc(16, rounded ? rounded : 16);
	_blocks[p] = size;
	_total += size;
	return gorvane::AllocationResult(p, size);
}

uint64_t TestAllocator::dealloc(void *p)
{
	++deallocs;
	dealloc_args.push_back(p);
	auto it = _blocks.find(p);
	// Null and unknown pointers are counted and recorded, but free nothing.
	if (it == _blocks.end())
		return 0;
	uint64_t size = it->second;
	std::memset(p, 0x77, size);
	std::free(p);
	_blocks.erase(it);
	_total -= size;
	return size;
}

uint64_t TestAllocator::allocated_size(void *p)
{
	auto it = _blocks.find(p);
	return it == _blocks.end() ? 0 : it->second;
}

} // namespace gorvane_test
