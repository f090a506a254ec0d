#pragma once

// Bump allocation from blocks the arena keeps: rewind() makes every block free again, so that the
// next piece of work reuses memory it has touched already. Building a large tree of small values
// costs little per byte in such memory; what costs is memory the process touches for the first
// time, and a heap gives back the pages of a freed tree (and maps each large block afresh).
//
// - Blocks of `block_size` bytes take the requests up to a quarter of that size; a larger request
//   gets a block of its own, and such blocks are reused for later requests they fit (the smallest
//   that fits).
// - Nothing is freed one by one: dealloc() only counts the allocation back in and returns 0, so an
//   allocator counting what is taken over it (BudgetAllocator) counts every byte handed out, the
//   copies a growing container leaves behind included.
// - rewind() needs every allocation back (live() == 0): what was handed out before it is reused.
// - trim(keep) gives blocks back until the arena holds at most `keep` bytes: the large blocks
//   free since the last rewind first, then standard blocks from the last.
// Blocks come from `backing`; allocated_size() is not kept (0). Thread-safe when asked.

#include "foundation/collection/array.h"
#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class RewindArena final : public Allocator
{
public:
	RewindArena(Allocator &backing, uint64_t block_size, uint32_t thread_safe);
	// Gives every block back, whatever is still out.
	~RewindArena() override;

	// Filled with 0x66, as every fresh block is.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Counts the allocation back in; releases nothing and returns 0.
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *) override { return 0; }
	// The bytes of the blocks held.
	uint64_t total_allocated() override;
	void backing_allocators(Array<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }

	// Allocations not yet counted back in.
	uint64_t live();
	// Makes every block free again; asserts that nothing is out.
	void rewind();
	// Gives blocks back until at most `keep` bytes of them are held; only blocks nothing was handed
	// out of since the last rewind (all of them right after it).
	void trim(uint64_t keep);

private:
	struct Block
	{
		char *p;
		uint64_t size;
		// Bytes of it handed out since the last rewind.
		uint64_t used;
	};

	AllocationResult take_large(uint64_t size, uint32_t align);
	bool add_block(Array<Block> &blocks, uint64_t size);
	void drop_last_block();

	Allocator *_backing;
	uint64_t _block_size;
	uint32_t _thread_safe;
	CriticalSection _lock;
	// Standard blocks: [0, _current] have been handed out of since the last rewind.
	Array<Block> _blocks;
	uint32_t _current = 0;
	// Blocks of one large request each (used 0: free).
	Array<Block> _large;
	uint64_t _held = 0;
	uint64_t _live = 0;
};

} // namespace gorvane
