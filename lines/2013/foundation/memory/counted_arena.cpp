#include "foundation/memory/counted_arena.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

// A block's header; its bytes follow.
struct CountedArena::Block
{
	Block *next;
	uint32_t size;
};

namespace {
// The header keeps the bytes after it aligned to 16.
constexpr uint32_t HEADER = 16;
// Requests that take this much get a block of their own.
constexpr uint64_t OWN_BLOCK = 4 * CountedArena::BLOCK_SIZE;
static_assert(sizeof(void *) + sizeof(uint32_t) <= HEADER, "the header fits");
} // namespace

CountedArena::CountedArena(Allocator &backing)
	: Allocator(nullptr), _backing(&backing), _first(nullptr), _last(nullptr), _cursor(nullptr),
	  _end(nullptr), _own_blocks(nullptr), _own_start(nullptr), _taken(0), _peak(0), _limit(NO_LIMIT),
	  _next_block(BLOCK_SIZE)
{}

CountedArena::~CountedArena()
{
	release();
	_backing->deallocate(_first);
}

void CountedArena::take_block(uint32_t size, uint32_t alignment)
{
	using memory_utilities::align_down;
	using memory_utilities::align_up;
	// The bytes that hold the request wherever the block starts, rounded to whole blocks; a block
	// is asked for in 32 bits.
	const uint64_t need = align_up(uint64_t(HEADER) + size + alignment, uint64_t(BLOCK_SIZE));
	const uint64_t room = align_down(_limit > _taken ? _limit - _taken : 0, uint64_t(BLOCK_SIZE));
	const uint64_t most = align_down(uint64_t(UINT32_MAX), uint64_t(BLOCK_SIZE));
	if (need > room || need > most)
		throw AllocationRefused();
	// A large request gets a block of its own, and the current block goes on serving the small ones:
	// its rest is not left behind.
	const bool own = need >= OWN_BLOCK;
	uint64_t bytes = own || need > _next_block ? need : _next_block;
	bytes = bytes < room ? bytes : room;
	bytes = bytes < most ? bytes : most;
	Block *block = static_cast<Block *>(_backing->allocate(uint32_t(bytes), 16));
	GV_ASSERT(block != nullptr);
	block->size = uint32_t(bytes);
	_taken += bytes;
	_peak = _taken > _peak ? _taken : _peak;
	char *start = reinterpret_cast<char *>(block) + HEADER;
	if (own && _last) {
		block->next = _own_blocks;
		_own_blocks = block;
		_own_start = start;
		return;
	}
	block->next = nullptr;
	if (_last)
		_last->next = block;
	else
		_first = block;
	_last = block;
	_cursor = start;
	_end = reinterpret_cast<char *>(block) + bytes;
	if (_next_block < LARGEST_BLOCK)
		_next_block *= 2;
}

void *CountedArena::allocate(uint32_t size, uint32_t alignment)
{
	GV_ASSERT(alignment <= 16);
	char *p = memory_utilities::align_up(_cursor, alignment);
	if (_cursor && p <= _end && uint64_t(_end - p) >= size) {
		_cursor = p + size;
		return p;
	}
	_own_start = nullptr;
	take_block(size, alignment);
	if (_own_start)
		return _own_start;
	p = memory_utilities::align_up(_cursor, alignment);
	_cursor = p + size;
	return p;
}

void CountedArena::release()
{
	// The first block is kept when it has the common size: the next small piece of work takes
	// nothing new.
	Block *kept = _first && _first->size == BLOCK_SIZE ? _first : nullptr;
	for (Block *b = kept ? kept->next : _first; b;) {
		Block *next = b->next;
		_backing->deallocate(b);
		b = next;
	}
	for (Block *b = _own_blocks; b;) {
		Block *next = b->next;
		_backing->deallocate(b);
		b = next;
	}
	_own_blocks = nullptr;
	_first = _last = kept;
	_cursor = kept ? reinterpret_cast<char *>(kept) + HEADER : nullptr;
	_end = kept ? reinterpret_cast<char *>(kept) + BLOCK_SIZE : nullptr;
	_taken = kept ? BLOCK_SIZE : 0;
	_next_block = kept ? 2 * BLOCK_SIZE : BLOCK_SIZE;
	if (kept)
		kept->next = nullptr;
}

void CountedArena::backing_allocators(Vector<Allocator *> &list) { list.push_back(_backing); }

} // namespace gorvane
