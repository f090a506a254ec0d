#include "foundation/memory/arena_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

ArenaAllocator::ArenaAllocator(
	const char *name, Allocator &backing, uint64_t block_size, uint32_t thread_safe)
	: Allocator(name), _backing(&backing), _block_size(block_size), _first(nullptr), _last(nullptr),
	  _p(nullptr), _left(0), _block_bytes(0), _thread_safe(thread_safe)
{}

ArenaAllocator::~ArenaAllocator() { free(); }

void ArenaAllocator::advance(uint64_t n)
{
	// Integer arithmetic: a fresh arena's cursor is null until its first block.
	_p = (uint8_t *)(uintptr_t(_p) + n);
	_left -= int64_t(n);
}

void ArenaAllocator::new_block(uint64_t min_size)
{
	uint64_t size = _block_size > min_size + 8 ? _block_size : min_size + 8;
	AllocationResult r = _backing->alloc(size, 4);
	_block_bytes += r.size;
	*(void **)r.p = nullptr;
	if (!_first)
		_first = r.p;
	if (_last)
		*(void **)_last = r.p;
	_last = r.p;
	_p = (uint8_t *)r.p;
	_left = int64_t(r.size);
	advance(8);
}

AllocationResult ArenaAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock);
	if (align == 0)
		align = 1;
	// Alignments below 4 still leave room for the size word and the gap.
	uint64_t gap_room = 2 * uint64_t(align < 4 ? 4 : align);
	advance(8);
	advance(memory_utilities::padding(_p, align));
	// Compared in 64 bits: a request of 2 GiB or more must not look negative and skip the new block.
	if (int64_t(size) > _left || int64_t(size) < 0) {
		new_block(size + gap_room);
		advance(8);
		advance(memory_utilities::padding(_p, align));
	}
	*(uint64_t *)(_p - 8) = size;
	void *p = _p;
	advance(size);
	GV_ASSERT(memory_utilities::is_aligned(p, align));
	return AllocationResult(p, size);
}

uint64_t ArenaAllocator::dealloc(void *p) { return p ? allocated_size(p) : 0; }

uint64_t ArenaAllocator::allocated_size(void *p)
{
	AllocatorLock hold(_thread_safe, _lock);
	return *((uint64_t *)p - 1);
}

void ArenaAllocator::free()
{
	AllocatorLock hold(_thread_safe, _lock);
	for (void *block = _first; block;) {
		void *next = *(void **)block;
		_backing->dealloc(block);
		block = next;
	}
	_first = _last = nullptr;
	_p = nullptr;
	_left = 0;
	_block_bytes = 0;
}

void ArenaAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
