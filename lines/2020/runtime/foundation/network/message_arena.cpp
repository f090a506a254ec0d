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

MessageArena::~MessageArena() { release(0); }

void MessageArena::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

void MessageArena::release(uint64_t kept)
{
	// Every block is spare now; the spare ones beyond the kept size go back.
	while (_first) {
		Block *b = _first;
		_first = b->next;
		b->next = _spare;
		_spare = b;
	}
	_current = nullptr;
	_cursor = _end = nullptr;
	_taken = 0;
	uint64_t held = 0;
	for (Block **at = &_spare; *at;) {
		Block *b = *at;
		if (held + b->size <= kept) {
			held += b->size;
			at = &b->next;
			continue;
		}
		*at = b->next;
		_held -= b->size;
		_backing->deallocate(b);
	}
}

// The first spare block that fits n, else a new one as large as what the arena holds (up to
// MAX_BLOCK) within what the budget leaves.
void MessageArena::add_block(uint64_t n)
{
	Block *block = nullptr;
	for (Block **at = &_spare; *at; at = &(*at)->next) {
		if ((*at)->size - HEADER >= n) {
			block = *at;
			*at = block->next;
			break;
		}
	}
	if (!block) {
		uint64_t size = std::min(std::max(MIN_BLOCK, _held), MAX_BLOCK);
		if (_budget != UNLIMITED)
			size = std::min(size, (_budget > _taken ? _budget - _taken : 0) + HEADER);
		size = std::max(size, n + HEADER);
		block = static_cast<Block *>(_backing->allocate(size, 16));
		block->size = size;
		_held += size;
	}
	block->next = nullptr;
	if (_current)
		_current->next = block;
	else
		_first = block;
	_current = block;
	_cursor = reinterpret_cast<char *>(block) + HEADER;
	_end = reinterpret_cast<char *>(block) + block->size;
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
