#pragma once

// A general heap over a heap space (heap_space.h) whose memory comes from a backing allocator, or,
// for the bootstrap heap, from a caller's buffer that it cannot grow past ("Heap cannot grow.").
//
// Invariants:
// - The block table records every region the space lives on (block 0 = the first block, given back
//   by the destructor only); at most 2048 ("Heap is full").
// - The space gives regions back only whole: the release hook accepts a range only when it starts at
//   a recorded block and covers whole recorded blocks, and refuses anything else so that the space
//   keeps the memory.
// - total_allocated() is the sum of the block sizes (held memory, not memory in use); owns(p) is
//   true for any address inside a block.
// - owns() reads the block table without the lock (the generic allocator asks it of every block it
//   frees): a change of the table, made under the lock, steps _table_version to an odd value and
//   back to an even one and writes every word of the table atomically; a search that reads the same
//   even version before and after it read one whole table; any other search is done again, and
//   after a few tries under the lock.
// - With the leak check set, destroying a heap that holds a block in use is reported ("total == 0").
// Every operation but owns() is a section under the lock when thread-safe: the heap's own, or while
// it is a part of a generic allocator, that allocator's, whose section calls the held forms.

#include "foundation/memory/allocator.h"
#include "foundation/memory/heap_space.h"
#include "foundation/memory/section_lock.h"

#include <cstddef>

namespace gorvane {

class HeapAllocator : public Allocator
{
public:
	static constexpr int32_t MAX_BLOCKS = 2048;

	HeapAllocator(const char *name, Allocator &backing, uint32_t size, bool can_grow, bool thread_safe);
	HeapAllocator(const char *name, void *buffer, uint32_t size, bool thread_safe);
	~HeapAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override;
	void backing_allocators(Vector<Allocator *> &list) override;

	// allocate() that also gives the block's usable size, and deallocate() that returns it (0 for
	// null): the size of a block as it is taken or given back, under one take of the lock.
	void *allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable);
	uint32_t deallocate_sized(void *p);
	// The sized forms for a caller that holds the lock the sections take.
	void *allocate_held(uint32_t size, uint32_t alignment, uint32_t &usable);
	uint32_t deallocate_held(void *p);

	// The lock the sections take (section_lock.h).
	SectionLock &section_lock() { return _lock; }
	bool thread_safe() const { return _thread_safe; }

	// Takes no lock unless the block table changes meanwhile.
	bool owns(const void *p);
	void set_leak_check(bool on) { _leak_check = on; }
	int32_t used_blocks();
	// Gives back every grown block that holds nothing.
	void trim();
	// The space's invariants and the block table's agreement with it.
	bool check();

	// The space's hooks, public so that their refusals can be tested.
	static void *grow_hook(size_t size, void *heap);
	static int release_hook(void *address, size_t size, void *heap);

	struct Block
	{
		char *start;
		uint32_t size;
	};

private:
	void *take_block(uint32_t size, uint32_t align, uint32_t &usable);
	uint32_t give_block(void *p);
	void create_space(void *block, uint32_t size);
	void *grow(size_t size);
	void record_block(void *start, uint32_t size);
	int32_t block_starting_at(const void *p) const;
	// owns() when the table changed under its search.
	bool owns_while_changing(const void *p);
	int32_t used_blocks_now() const;
	void set_block(int32_t i, Block b);
	void set_used_blocks(int32_t used);
	void begin_table_change();
	void end_table_change();

	Allocator *_backing;
	char *_first_block;
	bool _can_grow;
	bool _thread_safe;
	SectionLock _lock;
	heap_space::Space *_mspace;
	bool _leak_check;
	Block _blocks[MAX_BLOCKS];
	int32_t _used_blocks;
	uint32_t _table_version;
};

} // namespace gorvane
