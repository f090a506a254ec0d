#pragma once

// Bump allocation from large blocks, freed all at once.
//
// Layout: the first 8 bytes of every block hold the address of the next block (null in the last).
// Every allocation is preceded by its requested size as a u64 in the 8 bytes just before it; an
// alignment gap, when there is one, lies before that size word. Blocks are chained in creation
// order and never reused; free() or destruction gives them all back, running no destructor.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class ArenaAllocator : public Allocator
{
public:
	ArenaAllocator(const char *name, Allocator &backing, uint64_t block_size, uint32_t thread_safe);
	~ArenaAllocator() override;

	// {block, size}, filled with 0x66. A request that does not fit the current block gets a new one
	// of at least size + 2 * align + 8 bytes; the old block's remainder is abandoned.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Releases nothing; returns the block's size.
	uint64_t dealloc(void *p) override;
	// The size requested for the block at p.
	uint64_t allocated_size(void *p) override;
	// Whole blocks, as the backing allocator reported them.
	uint64_t total_allocated() override { return _block_bytes; }
	void backing_allocators(Array<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }

	// Gives every block back and empties the arena.
	void free();

private:
	void advance(uint64_t n);
	void new_block(uint64_t min_size);

	Allocator *_backing;
	uint64_t _block_size;
	void *_first;
	void *_last;
	uint8_t *_p;
	// Bytes left after _p in the last block; negative while a request that does not fit is placed.
	// Kept 64 bits wide so that no request size wraps the comparison.
	int64_t _left;
	uint64_t _block_bytes;
	uint32_t _thread_safe;
	CriticalSection _lock;
};

} // namespace gorvane
