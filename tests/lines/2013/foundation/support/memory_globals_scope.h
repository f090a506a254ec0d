#pragma once

// Test fixtures of the 2013 foundation: the memory globals for one test, and an allocator that
// counts every call it passes on to the C run-time heap.

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace foundation_2013_test {

// The globals from SetUp to TearDown; a leak fails the test at shutdown.
class WithMemoryGlobals : public testing::Test
{
protected:
	void SetUp() override { gorvane::memory_globals::init(); }
	void TearDown() override { gorvane::memory_globals::shutdown(); }
};

class CountingAllocator : public gorvane::Allocator
{
public:
	CountingAllocator() : gorvane::Allocator(nullptr) {}
	~CountingAllocator() override { EXPECT_TRUE(_blocks.empty()) << "blocks left: " << _blocks.size(); }

	void *allocate(uint32_t size, uint32_t alignment) override
	{
		void *p = std::aligned_alloc(alignment < 16 ? 16 : alignment, ((size ? size : 1) + 15) / 16 * 16);
		_blocks[p] = size;
		++allocations;
		last_size = size;
		return p;
	}
	void deallocate(void *p) override
	{
		++deallocations;
		if (!p)
			return;
		auto found = _blocks.find(p);
		ASSERT_NE(found, _blocks.end()) << "a block this allocator never gave";
		// Freed bytes are spoilt, so that a read after the free shows.
		std::memset(p, 0xDD, found->second);
		_blocks.erase(found);
		std::free(p);
	}
	uint32_t allocated_size(void *p) override { return _blocks.count(p) ? _blocks[p] : 0; }
	uint32_t live() const { return uint32_t(_blocks.size()); }

	uint32_t allocations = 0;
	uint32_t deallocations = 0;
	uint32_t last_size = 0;

private:
	std::map<void *, uint32_t> _blocks;
};

} // namespace foundation_2013_test
