/*
 * Bump-allocates from a list of standard blocks, walked in order, and sends big requests to blocks
 * of their own. alloc() and dealloc() move a count of live allocations, which must be back at zero
 * before rewind() resets the blocks for reuse; trim() hands surplus blocks to the backing
 * allocator. These four take the lock, and the private helpers run under it without taking it
 * again.
 */
#include "foundation/memory/rewind_arena.h"

#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

RewindArena::RewindArena(Allocator &backing, uint64_t block_size, uint32_t thread_safe)
	: _backing(&backing), _block_size(block_size), _thread_safe(thread_safe), _blocks(backing),
	  _large(backing)
{}

RewindArena::~RewindArena()
{
	for (const Block &b : _blocks)
		_backing->deallocate(b.p);
	for (const Block &b : _large)
		_backing->deallocate(b.p);
}

bool RewindArena::add_block(Array<Block> &blocks, uint64_t size)
{
	// Every allocation is filled as it is handed out: the block itself is taken as it comes.
	const AllocationResult r = _backing->alloc_unfilled(size, 16);
	if (!r.p)
		return false;
	blocks.push_back(Block{static_cast<char *>(r.p), r.size, 0});
	_held += r.size;
	return true;
}

AllocationResult RewindArena::take_large(uint64_t size, uint32_t align)
{
	// The extra align bytes cover the worst padding: a block that is only 16-aligned may have to
	// skip 48 bytes to reach a multiple of 64.
	const uint64_t needed = size + align;
	Block *best = nullptr;
	for (Block &b : _large) {
		if (b.used == 0 && b.size >= needed && (!best || b.size < best->size))
			best = &b;
	}
	if (!best) {
		if (!add_block(_large, needed))
			return AllocationResult();
		best = &_large[_large.size() - 1];
	}
	char *p = best->p + memory_utilities::padding(best->p, align);
	// Marked wholly used whatever the request took, so no later request shares the block and
	// trim() leaves it alone until rewind().
	best->used = best->size;
	++_live;
	return AllocationResult(p, size);
}

AllocationResult RewindArena::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock);
	if (align < 8)
		align = 8;
	// The alignment counts towards the limit: with 65536-byte blocks, 16376 bytes at alignment 8
	// still go into a standard block and 16377 do not.
	if (size + align > _block_size / 4)
		return take_large(size, align);
	for (;;) {
		if (_current < _blocks.size()) {
			Block &b = _blocks[_current];
			// Blocks are only 16-aligned: the address is aligned, not the offset.
			const uint64_t at = b.used + memory_utilities::padding(b.p + b.used, align);
			if (at + size <= b.size) {
				b.used = at + size;
				++_live;
				return AllocationResult(b.p + at, size);
			}
			// Blocks kept from before a rewind are used up before a new one is taken; the tail
			// left in the current block stays unused until the next rewind.
			if (_current + 1 < _blocks.size()) {
				++_current;
				continue;
			}
		}
		if (!add_block(_blocks, _block_size))
			return AllocationResult();
		_current = _blocks.size() - 1;
	}
}

uint64_t RewindArena::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
	GV_ASSERT(_live > 0);
	--_live;
	return 0;
}

uint64_t RewindArena::total_allocated()
{
	AllocatorLock hold(_thread_safe, _lock);
	return _held;
}

void RewindArena::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

uint64_t RewindArena::live()
{
	AllocatorLock hold(_thread_safe, _lock);
	return _live;
}

void RewindArena::rewind()
{
	AllocatorLock hold(_thread_safe, _lock);
	GV_ASSERT_MESSAGE(_live == 0, "rewinding an arena with blocks still out");
	for (Block &b : _blocks)
		b.used = 0;
	for (Block &b : _large)
		b.used = 0;
	_current = 0;
}

void RewindArena::drop_last_block()
{
	const Block &b = _blocks[_blocks.size() - 1];
	_held -= b.size;
	_backing->deallocate(b.p);
	_blocks.pop_back();
}

void RewindArena::trim(uint64_t keep)
{
	AllocatorLock hold(_thread_safe, _lock);
	// Going backwards makes the swap with the last element sound: whatever moves into the hole has
	// already been looked at.
	for (uint32_t i = _large.size(); i-- > 0 && _held > keep;) {
		if (_large[i].used != 0)
			continue;
		_held -= _large[i].size;
		_backing->deallocate(_large[i].p);
		_large[i] = _large[_large.size() - 1];
		_large.pop_back();
	}
	while (_held > keep && _blocks.size() > _current + 1 && _blocks[_blocks.size() - 1].used == 0)
		drop_last_block();
	// The loop above stops at block 0 at the latest, so a last untouched block is given back here.
	if (_held > keep && _blocks.size() == 1 && _blocks[0].used == 0) {
		drop_last_block();
		_current = 0;
	}
}

} // namespace gorvane
