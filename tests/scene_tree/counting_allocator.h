#pragma once

// An IAllocator over malloc for scene-tree tests: counts calls and live bytes by the sizes the
// containers pass, records every call, and can be told to fail from the n-th request on.

#include "scene_tree_sdk/vector.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace gorvane_test {

class CountingAllocator : public scene_tree_sdk::IAllocator
{
public:
	struct Call
	{
		char kind; // 'a'llocate, 'r'eallocate, 'd'eallocate
		void *ptr;
		uint64_t old_size;
		uint64_t size;
		uint32_t alignment;
	};

	~CountingAllocator() override
	{
		for (auto &b : _blocks)
			std::free(b.first);
	}

	void *allocate(uint64_t size, uint32_t alignment) override
	{
		calls.push_back({'a', nullptr, 0, size, alignment});
		return take(size);
	}
	void *reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment) override
	{
		calls.push_back({'r', ptr, old_size, new_size, alignment});
		void *p = take(new_size);
		if (!p)
			return nullptr;
		if (ptr) {
			std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
			give_back(ptr, old_size);
		}
		return p;
	}
	void deallocate(void *ptr, uint64_t size) override
	{
		calls.push_back({'d', ptr, 0, size, 0});
		if (ptr)
			give_back(ptr, size);
	}

	// Bytes handed out and not yet given back, by the containers' own count.
	uint64_t live_bytes = 0;
	uint64_t peak_bytes = 0;
	size_t live_blocks() const { return _blocks.size(); }
	// Requests (allocate or reallocate) allowed before every further one returns null; -1: no limit.
	long fail_after = -1;
	// Sizes that disagree with what the block was handed out for.
	int size_mismatches = 0;
	std::vector<Call> calls;

private:
	void *take(uint64_t size)
	{
		if (fail_after == 0)
			return nullptr;
		if (fail_after > 0)
			--fail_after;
		void *p = std::malloc(size ? size : 1);
		_blocks[p] = size;
		live_bytes += size;
		if (live_bytes > peak_bytes)
			peak_bytes = live_bytes;
		return p;
	}
	void give_back(void *p, uint64_t size)
	{
		auto it = _blocks.find(p);
		if (it == _blocks.end() || it->second != size)
			++size_mismatches;
		if (it != _blocks.end()) {
			live_bytes -= it->second;
			_blocks.erase(it);
		}
		std::free(p);
	}

	std::map<void *, uint64_t> _blocks;
};

} // namespace gorvane_test
