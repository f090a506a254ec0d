/*
 * Serves requests by moving a cursor through a chain of blocks, which new_block() extends when
 * there is none yet or too little room. _cursor and _remaining change together, so their sum marks
 * the end of the current block. clear() walks the chain from _first_block and leaves the arena
 * ready for reuse.
 */
#include "foundation/memory/arena_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"

#include <cstring>

namespace gorvane {
namespace {

// A block's first word links to the next block.
constexpr uint32_t LINK = sizeof(char *);

char *&link_of(char *block) { return *reinterpret_cast<char **>(block); }

} // namespace

ArenaAllocator::ArenaAllocator(const char *name, Allocator &backing, uint32_t block_size, bool thread_safe)
	: Allocator(name), _backing(&backing), _block_size(block_size), _first_block(nullptr),
	  _last_block(nullptr), _cursor(nullptr), _remaining(0), _total(0), _thread_safe(thread_safe)
{}

ArenaAllocator::~ArenaAllocator() { clear(); }

void ArenaAllocator::new_block(uint32_t n)
{
	const uint32_t bytes = memory_utilities::max(n + LINK, _block_size);
	char *b = static_cast<char *>(_backing->allocate(bytes, 4));
	// A backing that keeps no sizes answers 0; the block is still at least what was asked for, and
	// counting it as empty would take blocks forever.
	const uint32_t real = memory_utilities::max(_backing->allocated_size(b), bytes);
	_total += real;
	link_of(b) = nullptr;
	if (_last_block)
		link_of(_last_block) = b;
	else
		_first_block = b;
	_last_block = b;
	_cursor = b + LINK;
	_remaining = int64_t(real) - LINK;
}

void *ArenaAllocator::allocate(uint32_t size, uint32_t align)
{
	ConditionalLock hold(_lock, _thread_safe);
	if (!_cursor)
		new_block(size + 2 * align);
	for (;;) {
		char *p0 = _cursor + 4;
		char *aligned = memory_utilities::align_up(p0, align);
		// With the cursor at 0x1008 and align 16, p0 is 0x100C and aligned 0x1010: 8 bytes go, and
		// the size word fits at 0x100C.
		_remaining -= 4 + (aligned - p0);
		_cursor = aligned;
		if (int64_t(size) <= _remaining)
			break;
		// The old block's tail stays unused until clear(). For alignments from 4 up, 2 * align
		// covers the size word and the padding, so the next pass succeeds.
		new_block(size + 2 * align);
	}
	std::memcpy(_cursor - 4, &size, 4);
	char *p = _cursor;
	_cursor += size;
	_remaining -= size;
	GV_ASSERT(memory_utilities::is_aligned(p, align));
	return p;
}

uint32_t ArenaAllocator::allocated_size(void *p)
{
	ConditionalLock hold(_lock, _thread_safe);
	uint32_t size;
	std::memcpy(&size, static_cast<char *>(p) - 4, 4);
	return size;
}

void ArenaAllocator::backing_allocators(Vector<Allocator *> &list) { list.push_back(_backing); }

void ArenaAllocator::clear()
{
	ConditionalLock hold(_lock, _thread_safe);
	for (char *b = _first_block; b;) {
		// The link lives inside the block, so it is read before the block goes back.
		char *next = link_of(b);
		_backing->deallocate(b);
		b = next;
	}
	_first_block = _last_block = _cursor = nullptr;
	_remaining = 0;
	_total = 0;
}

} // namespace gorvane
