/*
 * A buddy allocator for pages at addresses below LOW_ADDRESS_RANGE. The constructor reserves
 * ranges there without committing them and stacks them by level, where each level halves the block
 * size of the one above. A request is rounded up to a level and served from its free list, else by
 * committing a reserved range, else by splitting a block of the level above; a free merges buddies
 * upward again. One bit map for pairs and one for splits describe the blocks in use, so blocks
 * carry no header and their size follows from the address. Committed memory stays committed until
 * the destructor.
 */
#include "foundation/memory/low_address_page_allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/virtual_memory.h"

#include <cstring>

namespace gorvane {

namespace {

const uint32_t SPLIT_LIMIT = 0x1000000;
const int LOWEST_LEVEL = LowAddressPageAllocator::LEVELS - 1;

uint64_t level_size(int level) { return uint64_t(LowAddressPageAllocator::LOW_ADDRESS_RANGE) >> level; }

// Numbers the blocks as a binary tree with root 1, so level n starts at 1 << n. At level 2 (512
// MiB blocks) address 0x60000000 gives 4 + 3 = 7.
uint32_t node_index(const char *p, int level)
{
	return (1u << level) + uint32_t(uintptr_t(p) / level_size(level));
}

// -1 when no level holds the size (above 2 GiB); above 1 GiB it is level 0, which is never free.
int level_of_size(uint64_t size)
{
	uint64_t s = size < 65536 ? 65536 : size;
	if (s > uint64_t(LowAddressPageAllocator::LOW_ADDRESS_RANGE))
		return -1;
	// The top bit of s - 1 rounds up to a power of two: 65536 gives bit 15 and level 15 (64 KiB),
	// 65537 gives bit 16 and level 14 (128 KiB).
	int high = 63 - __builtin_clzll(s - 1);
	return 30 - high;
}

char *buddy_of(char *p, int level)
{
	uint64_t size = level_size(level);
	return (char *)(((uintptr_t(p) / size) ^ 1) * size);
}

} // namespace

LowAddressPageAllocator::LowAddressPageAllocator(const char *name)
	: Allocator(name), _total_allocated(0), _thread_safe(1), _num_reserved(0)
{
	memset(_levels, 0, sizeof _levels);
	memset(_free_lists, 0, sizeof _free_lists);
	memset(_pair_bits, 0, sizeof _pair_bits);
	memset(_split_bits, 0, sizeof _split_bits);
	reserve_low_memory();
}

LowAddressPageAllocator::~LowAddressPageAllocator()
{
	// Ranges are undone as they were reserved, however they were split or merged since; blocks
	// still in use go with them.
	for (uint32_t i = 0; i < _num_reserved; ++i) {
		bool res = virtual_memory::decommit(_reserved[i].p, _reserved[i].size);
		GV_ASSERT(res);
		res = virtual_memory::release(_reserved[i].p, _reserved[i].size);
		GV_ASSERT(res);
	}
}

// Two buddies share one bit, the exclusive or of their in-use states, so it must flip exactly once
// whenever either is taken, split, freed or merged. Nodes 6 and 7 both use bit 3.
void LowAddressPageAllocator::toggle_pair(char *p, int level)
{
	uint32_t i = node_index(p, level) / 2;
	_pair_bits[i / 8] ^= uint8_t(1u << (i % 8));
}

bool LowAddressPageAllocator::pair_bit(const char *p, int level) const
{
	uint32_t i = node_index(p, level) / 2;
	return (_pair_bits[i / 8] >> (i % 8)) & 1;
}

void LowAddressPageAllocator::toggle_split(char *p, int level)
{
	uint32_t i = node_index(p, level);
	_split_bits[i / 8] ^= uint8_t(1u << (i % 8));
}

bool LowAddressPageAllocator::split_bit(const char *p, int level) const
{
	uint32_t i = node_index(p, level);
	return (_split_bits[i / 8] >> (i % 8)) & 1;
}

// Breadth first from the root: a block that can be reserved is kept (8 per level at most); one
// that cannot is split further while it is larger than 16 MiB, else counted as in use for good.
void LowAddressPageAllocator::reserve_low_memory()
{
	Range queue[MAX_QUEUE];
	uint32_t num_queue = 0;
	queue[num_queue++] = {nullptr, uint32_t(LOW_ADDRESS_RANGE)};
	for (uint32_t i = 0; i < num_queue; ++i) {
		Range b = queue[i];
		int level = level_of_size(b.size);
		// The null test keeps a range that starts at address 0 out of the stacks, so a null block
		// pointer can mean "none" everywhere else.
		if (b.p && virtual_memory::reserve_at(b.p, b.size)) {
			_reserved[_num_reserved++] = b;
			GV_ASSERT(_num_reserved < MAX_RESERVED);
			ReserveStack &stack = _levels[level];
			if (stack.count < RESERVE_STACK) {
				stack.blocks[stack.count++] = b.p;
				continue;
			}
			// A range given back again must never pass for a free buddy: it counts as in use.
			virtual_memory::release(b.p, b.size);
			--_num_reserved;
			toggle_pair(b.p, level);
			continue;
		}
		toggle_pair(b.p, level);
		if (b.size <= SPLIT_LIMIT)
			continue;
		toggle_split(b.p, level);
		uint32_t half = b.size / 2;
		queue[num_queue++] = {b.p, half};
		// Integer arithmetic: the first block starts at address 0, and offsetting a null pointer is undefined.
		queue[num_queue++] = {reinterpret_cast<char *>(uintptr_t(b.p) + half), half};
		GV_ASSERT(num_queue <= MAX_QUEUE);
	}
}

void LowAddressPageAllocator::push_free(int level, char *p)
{
	FreeLink *link = (FreeLink *)p;
	link->next = _free_lists[level];
	link->prev = nullptr;
	if (link->next)
		((FreeLink *)link->next)->prev = p;
	_free_lists[level] = p;
}

void LowAddressPageAllocator::remove_free(int level, char *p)
{
	FreeLink *link = (FreeLink *)p;
	if (link->prev)
		((FreeLink *)link->prev)->next = link->next;
	else
		_free_lists[level] = link->next;
	if (link->next)
		((FreeLink *)link->next)->prev = link->prev;
}

bool LowAddressPageAllocator::commit_reserved(int level)
{
	ReserveStack &stack = _levels[level];
	if (stack.count == 0)
		return false;
	char *p = stack.blocks[--stack.count];
	bool committed = virtual_memory::commit(p, level_size(level));
	GV_ASSERT_MESSAGE(committed, "p");
	// The list links are written into the block itself, so it must be committed before this push.
	push_free(level, p);
	return true;
}

void LowAddressPageAllocator::split(int level)
{
	GV_ASSERT(level >= 0);
	if (level < 0)
		return;
	// The recursion climbs until some level has a block, then halves it on the way back. A 64 KiB
	// request that finds only a reserved 16 MiB range splits levels 7 to 14 and leaves one free
	// half on each of levels 8 to 15.
	if (!_free_lists[level] && !commit_reserved(level))
		split(level - 1);
	char *p = _free_lists[level];
	if (!p)
		return;
	remove_free(level, p);
	toggle_split(p, level);
	// A split block counts as in use for its pair, so its buddy cannot merge with it while its
	// halves are separate.
	toggle_pair(p, level);
	uint64_t half = level_size(level + 1);
	push_free(level + 1, p);
	push_free(level + 1, p + half);
}

char *LowAddressPageAllocator::allocate_block(int level)
{
	if (!_free_lists[level] && !commit_reserved(level))
		split(level - 1);
	char *p = _free_lists[level];
	GV_ASSERT(p);
	if (!p)
		return nullptr;
	remove_free(level, p);
	toggle_pair(p, level);
	return p;
}

// Walks down from the root to the first block around p that is not split. A block in use is never
// split, so that is its level.
int LowAddressPageAllocator::level_of_address(const char *p) const
{
	for (int level = 0; level < LOWEST_LEVEL; ++level) {
		const char *start = (const char *)(uintptr_t(p) / level_size(level) * level_size(level));
		if (!split_bit(start, level))
			return level;
	}
	return LOWEST_LEVEL;
}

bool LowAddressPageAllocator::is_reserved_uncommitted(const char *p, int level) const
{
	const ReserveStack &stack = _levels[level];
	for (uint32_t i = 0; i < stack.count; ++i)
		if (stack.blocks[i] == p)
			return true;
	return false;
}

void LowAddressPageAllocator::merge(char *p, int level)
{
	while (level > 0) {
		// The block at p is free here, so a set bit means that its buddy is in use or split.
		if (pair_bit(p, level))
			return;
		char *buddy = buddy_of(p, level);
		// A reserved buddy also reads as free in the pair bit, but it is on no free list and holds
		// no links to unhook.
		if (is_reserved_uncommitted(buddy, level))
			return;
		remove_free(level, p);
		remove_free(level, buddy);
		char *parent = p < buddy ? p : buddy;
		--level;
		toggle_split(parent, level);
		toggle_pair(parent, level);
		push_free(level, parent);
		p = parent;
	}
}

void LowAddressPageAllocator::free_block(char *p)
{
	int level = level_of_address(p);
	// The block must be on its list before merge(), which unhooks both buddies when it joins them.
	push_free(level, p);
	toggle_pair(p, level);
	merge(p, level);
}

// The alignment argument is not used: a block starts at a multiple of its own size, which covers
// alignments up to that size.
AllocationResult LowAddressPageAllocator::alloc(uint64_t size, uint32_t)
{
	AllocatorLock hold(_thread_safe, _lock);
	int level = level_of_size(size);
	// A size beyond the range (4 GiB and more included) has no level: never a truncated block.
	char *p = level >= 0 ? allocate_block(level) : nullptr;
	GV_ASSERT_MESSAGE(
		p, "Page allocator failed allocating %u bytes, total %u", unsigned(size), unsigned(_total_allocated));
	if (!p)
		return AllocationResult();
	// The condition keeps its traditional text; the test itself avoids arithmetic on a null pointer.
	if (!(uintptr_t(p) < LOW_ADDRESS_RANGE))
		error::report_assert(
			__LINE__, __FILE__, "(char *)p - (char *)0 < LOW_ADDRESS_RANGE", "Assertion failed");
	uint64_t n = allocated_size(p);
	_total_allocated += n;
	return AllocationResult(p, n);
}

uint64_t LowAddressPageAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
	// The size must be read before the block is freed, because a merge clears split bits and the
	// address would then give the parent's size. allocated_size() takes the lock again, so one
	// thread must be able to hold it twice.
	uint64_t n = allocated_size(p);
	_total_allocated -= n;
	free_block((char *)p);
	return n;
}

uint64_t LowAddressPageAllocator::allocated_size(void *p)
{
	AllocatorLock hold(_thread_safe, _lock);
	return level_size(level_of_address((const char *)p));
}

LowAddressPageAllocator *create_low_address_page_allocator(Allocator &allocator, const char *name)
{
	return new_object<LowAddressPageAllocator>(allocator, name);
}

void destroy_low_address_page_allocator(Allocator &allocator, LowAddressPageAllocator *instance)
{
	delete_object(allocator, instance);
}

} // namespace gorvane
