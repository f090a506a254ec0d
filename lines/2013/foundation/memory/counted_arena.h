#pragma once

// CountedArena: the memory of one piece of work whose cost is bounded by what it takes as it takes
// it, not by a guess from its input (a peer's message and its repair).
//
// It bumps through blocks taken from a backing allocator and counts the bytes of every block it
// holds. A request that would take the count past the limit is refused: allocate() throws
// AllocationRefused and takes nothing. Nothing is freed one block at a time; release() gives back
// every block in one pass (but the first when it has the common size, kept for the next piece of
// work), whatever the work built in them, so values made here are let go without walking them.
// Blocks start at BLOCK_SIZE and double up to LARGEST_BLOCK, so a large piece of work takes few
// blocks; a request of four blocks or more gets a block of its own, so the rest of the current block
// is not left behind. A block is a multiple of BLOCK_SIZE and never takes the count past the limit.
// One thread; no lock.

#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {

class CountedArena : public Allocator
{
public:
	static constexpr uint32_t BLOCK_SIZE = 0x10000;
	static constexpr uint32_t LARGEST_BLOCK = 0x100000;
	static constexpr uint64_t NO_LIMIT = UINT64_MAX;

	explicit CountedArena(Allocator &backing);
	~CountedArena() override;

	// Alignments up to 16.
	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *) override {}
	void backing_allocators(Vector<Allocator *> &list) override;

	// The bytes the blocks held now may reach; a limit below them refuses every new block.
	void set_limit(uint64_t bytes) { _limit = bytes; }
	// The bytes of the blocks held (the kept first block included).
	uint64_t taken() const { return _taken; }
	// The largest taken() since the arena was made.
	uint64_t peak() const { return _peak; }
	// Every block goes back but the first when it has the common size, which is emptied. The limit
	// stays.
	void release();

private:
	struct Block;

	// A block that holds `size` bytes at `alignment`, made the current one; throws when the limit
	// leaves no room for it.
	void take_block(uint32_t size, uint32_t alignment);

	Allocator *_backing;
	Block *_first;
	Block *_last;
	char *_cursor;
	char *_end;
	// Blocks of large requests, apart from the chain the others bump through.
	Block *_own_blocks;
	// Where the request take_block just served from a block of its own begins.
	char *_own_start;
	uint64_t _taken;
	uint64_t _peak;
	uint64_t _limit;
	uint32_t _next_block;
};

} // namespace gorvane
