#pragma once

// General-purpose allocator for blocks of any size and alignment: one mspace fed with system
// memory in blocks from a backing allocator, or, for the heap that exists before any other
// allocator, from a fixed buffer that can never grow.
//
// Invariant: the block table holds every block obtained, exactly as delivered (the first block,
// every segment the engine added, every region of a directly mapped chunk), in address order, so
// owns() and total_allocated() answer from it. A growable heap's table has 32768 entries, others 1.
// owns() reads the table without the lock (the generic allocator asks it of every block it frees):
// a change of the table, made under the lock, steps _table_version to an odd value and back to an
// even one, and writes every word of the table atomically; a search that reads the same even
// version before and after it read one whole table; any other search is done again, and after a
// few tries under the lock.
// Every operation but owns() is a section under the lock when thread-safe: the heap's own, or while
// it is a part of a generic allocator, that allocator's, whose section calls the held forms.

#include "foundation/memory/allocator.h"
#include "foundation/memory/mspace.h"
#include "foundation/memory/section_lock.h"

namespace gorvane {

class HeapAllocator final : public Allocator
{
public:
	// A heap over `backing`, starting with one block of `initial_size`.
	HeapAllocator(
		const char *name, Allocator &backing, uint64_t initial_size, bool can_grow, uint32_t thread_safe);
	// A heap over the caller's buffer; it cannot grow. The name may be null.
	HeapAllocator(const char *name, void *buffer, uint64_t size, uint32_t thread_safe);
	// With leak checks on, asserts that nothing is in use. Directly mapped blocks still in use stay
	// with the backing allocator.
	~HeapAllocator() override;

	// size > 0, align 0 or a power of two; a request the heap cannot serve is fatal. Filled with 0x66.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Fills the block's usable size with 0x77 and returns it.
	uint64_t dealloc(void *p) override;
	// The usable size, which may exceed the size asked for.
	uint64_t allocated_size(void *p) override;
	// The system memory held (sum of the block table), including the first block.
	uint64_t total_allocated() override;
	void backing_allocators(Array<Allocator *> &out) override;

	// alloc() and dealloc() for a caller that holds the lock the sections take.
	AllocationResult alloc_held(uint64_t size, uint32_t align);
	uint64_t dealloc_held(void *p);

	// The lock the sections take (section_lock.h).
	SectionLock &section_lock() { return _lock; }
	uint32_t thread_safe() const { return _thread_safe; }

	// Whether p lies inside one of the heap's blocks. Takes no lock unless the table changes meanwhile.
	bool owns(void *p);
	void set_check_leaks(bool check) { _check_leaks = check; }
	// The engine's invariant check (segments, bins, chunks); null when consistent.
	const char *check_invariants();

	struct Block
	{
		void *p;
		uint64_t size;
	};

private:
	static MspaceRegion grow(size_t size, void *user);
	static int shrink(void *base, size_t size, void *user);
	static MspaceRegion cannot_grow(size_t size, void *user);

	AllocationResult take_block(uint64_t size, uint32_t align);
	uint64_t give_block(void *p);
	// allocated_size for a caller that already holds the lock.
	uint64_t usable_size(void *p) { return mspace_usable_size(_mspace, p); }
	void add_block(void *p, uint64_t size);
	void set_block(int32_t i, Block b);
	void begin_table_change();
	void end_table_change();
	// owns() when the table changed under its search.
	bool owns_while_changing(void *p);
	int32_t used_blocks_now() const;
	// The index of the first block that starts above p (the table is in address order).
	int32_t first_block_after(void *p);
	// The block holding p, or -1.
	int32_t find_block(void *p);
	void remove_block(void *p);

	Allocator *_backing;
	void *_first_block;
	uint32_t _thread_safe;
	SectionLock _lock;
	mspace _mspace;
	bool _check_leaks;
	int32_t _max_blocks;
	int32_t _used_blocks;
	uint32_t _table_version;
	Block *_blocks;
	Block _inline_block;
};

} // namespace gorvane
