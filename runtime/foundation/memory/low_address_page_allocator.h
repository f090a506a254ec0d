#pragma once

// Blocks of virtual memory below 2 GiB only: a buddy allocator whose tree covers [0, 2 GiB).
// Blocks are powers of two from 64 KiB (level 15) to 1 GiB (level 1), each aligned to its size.
//
// Invariants:
// - At construction the allocator reserves whatever parts of the range it can get (at most 8
//   blocks per level); a reserved block is committed whole the first time its level needs memory,
//   and stays committed until destruction.
// - Free lists hold only committed blocks. The pair bit of two buddies is toggled whenever either
//   changes between free and in use (taken, split, merged), so it is clear while both are in the
//   same state; ranges that could not be reserved (or were released again) count as in use.
// - Every table lives inside the object: it allocates nothing of its own.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class LowAddressPageAllocator : public Allocator
{
public:
	static constexpr int64_t LOW_ADDRESS_RANGE = 0x80000000;
	static constexpr int LEVELS = 16;
	static constexpr uint32_t MAX_RESERVED = 128;
	static constexpr uint32_t RESERVE_STACK = 8;
	static constexpr uint32_t MAX_QUEUE = 256;

	// A range of the tree: its start and size.
	struct Range
	{
		char *p;
		uint32_t size;
	};

	// Builds the allocator and runs the reservation pass.
	explicit LowAddressPageAllocator(const char *name);
	// Decommits and releases every reserved range; does not check for blocks still out.
	~LowAddressPageAllocator() override;

	// The smallest block of at least `size` (align is not used); running out is fatal.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Returns the block size.
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return _total_allocated; }

	// Ranges kept from the reservation pass (for tests and diagnostics).
	uint32_t num_reserved() const { return _num_reserved; }
	const Range &reserved(uint32_t i) const { return _reserved[i]; }

private:
	struct ReserveStack
	{
		uint32_t count;
		char *blocks[RESERVE_STACK];
	};
	struct FreeLink
	{
		char *next;
		char *prev;
	};

	void reserve_low_memory();
	bool commit_reserved(int level);
	void split(int level);
	char *allocate_block(int level);
	void free_block(char *p);
	void merge(char *p, int level);
	int level_of_address(const char *p) const;
	bool is_reserved_uncommitted(const char *p, int level) const;

	void push_free(int level, char *p);
	void remove_free(int level, char *p);
	void toggle_pair(char *p, int level);
	bool pair_bit(const char *p, int level) const;
	void toggle_split(char *p, int level);
	bool split_bit(const char *p, int level) const;

	uint64_t _total_allocated;
	uint32_t _thread_safe;
	CriticalSection _lock;
	uint32_t _num_reserved;
	Range _reserved[MAX_RESERVED];
	ReserveStack _levels[LEVELS];
	char *_free_lists[LEVELS];
	uint8_t _pair_bits[4096];
	uint8_t _split_bits[4096];
};

// Makes one allocator in memory from `allocator` (null when that allocation fails).
LowAddressPageAllocator *create_low_address_page_allocator(Allocator &allocator, const char *name);
// Destroys it and gives its memory back; null does nothing.
void destroy_low_address_page_allocator(Allocator &allocator, LowAddressPageAllocator *instance);

} // namespace gorvane
