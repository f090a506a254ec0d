#include "foundation/network/message_arena.h"

#include <algorithm>

#include "foundation/collection/vector.h"

namespace gorvane {

namespace {

constexpr uint64_t HEADER = sizeof(MessageArena::Block);

uintptr_t align_up(uintptr_t p, uint32_t align) { return (p + align - 1) & ~uintptr_t(align - 1); }

} // namespace

MessageArena::MessageArena(Allocator &backing)
	: Allocator(nullptr, ThreadSafety::NOT_SAFE), _backing(&backing)
{}

MessageArena::~MessageArena() { free_after(nullptr); }

void MessageArena::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

// Gives back every block after `last` (all of them for null).
void MessageArena::free_after(Block *last)
{
	Block *b = last ? last->next : _first;
	while (b) {
		Block *next = b->next;
		_held -= b->size;
		_backing->deallocate(b);
		b = next;
	}
	if (last)
		last->next = nullptr;
	else
		_first = nullptr;
}

void MessageArena::release(uint64_t kept)
{
	// The first blocks up to the kept size stay, emptied.
	Block *last = nullptr;
	uint64_t held = 0;
	for (Block *b = _first; b && held + b->size <= kept; b = b->next) {
		held += b->size;
		last = b;
	}
	free_after(last);
	_current = _first;
	_cursor = _first ? reinterpret_cast<char *>(_first) + HEADER : nullptr;
	_end = _first ? reinterpret_cast<char *>(_first) + _first->size : nullptr;
	_taken = 0;
}

// Moves on to the next kept block that fits n, else takes a new one: as large as what the arena
// holds, within what the budget leaves.
void MessageArena::add_block(uint64_t n)
{
	while (_current && _current->next) {
		_current = _current->next;
		_cursor = reinterpret_cast<char *>(_current) + HEADER;
		_end = reinterpret_cast<char *>(_current) + _current->size;
		if (uint64_t(_end - _cursor) >= n)
			return;
	}
	uint64_t size = std::min(std::max(MIN_BLOCK, _held), MAX_BLOCK);
	if (_budget != UNLIMITED)
		size = std::min(size, _budget - _taken + HEADER);
	size = std::max(size, n + HEADER);
	Block *block = static_cast<Block *>(_backing->allocate(size, 16));
	block->next = nullptr;
	block->size = size;
	_held += size;
	if (_current)
		_current->next = block;
	else
		_first = block;
	_current = block;
	_cursor = reinterpret_cast<char *>(block) + HEADER;
	_end = reinterpret_cast<char *>(block) + size;
}

AllocationResult MessageArena::alloc(uint64_t size, uint32_t align)
{
	if (size == 0)
		size = 1;
	// What the request takes at most, with its alignment, counted before it is served.
	const uint64_t most = size + align - 1;
	if (_budget != UNLIMITED && (most > _budget || _taken > _budget - most))
		throw Spent();
	if (!_cursor || uint64_t(_end - _cursor) < most)
		add_block(most);
	char *p = reinterpret_cast<char *>(align_up(uintptr_t(_cursor), align));
	_taken += uint64_t(p + size - _cursor);
	_cursor = p + size;
	return {p, size};
}

} // namespace gorvane
