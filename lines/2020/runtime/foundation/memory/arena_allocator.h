#pragma once

// ArenaAllocator: hands out memory from large blocks of a backing allocator and frees it only all
// at once (the newest allocation may be freed early, which moves the cursor back).
//  - Block: a 16-byte header {next block, usable size}, then the space handed out.
//  - Every allocation is preceded by an 8-byte word holding its size, directly below it; any
//    alignment padding lies before that word.
//  - New blocks read 0x66, freed ones 0x77.

#include <cstdint>

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class ArenaAllocator : public Allocator
{
public:
	ArenaAllocator(const char *name, Allocator &backing, uint64_t block_size, ThreadSafety thread_safety);
	~ArenaAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	uint64_t used_size() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	bool is_temp_allocator() override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	struct Block
	{
		Block *next;
		uint64_t size;
	};

	Allocator *_backing;
	uint64_t _block_size;
	Block *_first = nullptr;
	Block *_current = nullptr;
	char *_cursor = nullptr;
	uint64_t _left = 0;
	uint64_t _used = 0;
	uint64_t _allocated = 0;
	ThreadSafety _safety;
	CriticalSection *_lock;
	CriticalSection _cs;

private:
	void add_block(uint64_t n);
	void free_all();
};

} // namespace gorvane
