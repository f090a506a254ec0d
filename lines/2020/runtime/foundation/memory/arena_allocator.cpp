/*
 * Hands out memory by moving a cursor through large blocks chained from _first to _current. alloc
 * has add_block fetch a new block when the current one might not hold the request, and free_all
 * returns the whole chain to the backing allocator. _cursor and _left describe the current block,
 * while _used and _allocated sum over all blocks.
 */
#include "foundation/memory/arena_allocator.h"

#include <cstring>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

ArenaAllocator::ArenaAllocator(
	const char *name, Allocator &backing, uint64_t block_size, ThreadSafety thread_safety)
	: Allocator(name, thread_safety), _backing(&backing), _block_size(block_size), _safety(thread_safety),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_cs : nullptr),
	  _cs(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN)
{}

ArenaAllocator::~ArenaAllocator() { free_all(); }

void ArenaAllocator::free_all()
{
	CriticalSectionHolder hold(_lock);
	for (Block *b = _first; b;) {
		// The link lies inside the block, so it is read before the block is given back.
		Block *next = b->next;
		// What the backing reports here must match the sizes add_block counted, or _allocated does
		// not return to zero.
		_allocated -= _backing->deallocate(b);
		b = next;
	}
	GV_ASSERT_TEXT(_allocated == 0 || !memory_globals::crash_on_memory_leaks(),
		"gorvane::ArenaAllocator::free", "_allocated == 0 || !memory_globals::crash_on_memory_leaks()",
		"Assertion failed");
	_first = _current = nullptr;
	_cursor = nullptr;
	_left = _used = _allocated = 0;
}

uint64_t ArenaAllocator::allocated_size(void *p)
{
	CriticalSectionHolder hold(_lock);
	uint64_t size;
	std::memcpy(&size, static_cast<char *>(p) - 8, 8);
	return size;
}

uint64_t ArenaAllocator::total_allocated() { return _allocated; }

uint64_t ArenaAllocator::used_size() { return _used; }

void ArenaAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

bool ArenaAllocator::is_temp_allocator() { return true; }

void ArenaAllocator::add_block(uint64_t n)
{
	// A request that does not fit the usual block size with its 16-byte header gets a block made
	// to measure. Space left in the previous block is not used again.
	const uint64_t wanted = _block_size > n + 16 ? _block_size : n + 16;
	const AllocationResult result = _backing->allocate_with_result(wanted, 4);
	const uint64_t usable = result.size ? result.size : wanted;
	_allocated += usable;
	Block *block = static_cast<Block *>(result.p);
	block->next = nullptr;
	block->size = usable;
	if (!_first)
		_first = block;
	if (_current)
		_current->next = block;
	_current = block;
	_used += 16;
	_cursor = reinterpret_cast<char *>(block) + 16;
	_left = usable - 16;
}

AllocationResult ArenaAllocator::alloc(uint64_t size, uint32_t align)
{
	CriticalSectionHolder hold(_lock);
	GV_ASSERT(size > 0);
	// Padding is less than `align`, so this bound covers the worst case. In a fresh block at
	// 0x1000 the cursor is 0x1010; 100 bytes aligned to 16 then get address 0x1020, a size word at
	// 0x1018 and a new cursor of 0x1084.
	if (size + 8 + align > _left)
		add_block(size + 8 + align);
	char *start = _cursor + 8;
	const uint64_t pad = memory_utilities::align_up(uintptr_t(start), align) - uintptr_t(start);
	char *block = start + pad;
	// Copied bytewise, because a small alignment can leave this word off an 8-byte boundary.
	std::memcpy(block - 8, &size, 8);
	_cursor = block + size;
	_left -= pad + 8 + size;
	_used += pad + 8 + size;
	GV_ASSERT_TEXT(memory_utilities::is_aligned(block, align), __func__,
		"memory_utilities::is_aligned(p, align)", "Assertion failed");
	std::memset(block, memory_utilities::NEW_FILL, size);
	return {block, size};
}

uint64_t ArenaAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	uint64_t size;
	std::memcpy(&size, static_cast<char *>(p) - 8, 8);
	std::memset(p, memory_utilities::FREED_FILL, size);
	CriticalSectionHolder hold(_lock);
	// Padding is not returned: freeing a block at 0x1020 that had 8 bytes of it puts the cursor at
	// 0x1018, not 0x1010.
	if (static_cast<char *>(p) + size == _cursor) {
		_cursor = static_cast<char *>(p) - 8;
		_left += size + 8;
		_used -= size + 8;
	}
	return size;
}

} // namespace gorvane
