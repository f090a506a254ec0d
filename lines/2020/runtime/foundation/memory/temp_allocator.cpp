/*
 * Hands out scratch memory from an inline buffer first and from a TempPool after that, and
 * separately tracks blocks of an ordinary backing allocator for bulk release. The pool and its id
 * are both bound lazily, so an allocator that never outgrows its buffer leaves the pool untouched.
 */
#include "foundation/memory/temp_allocator.h"

#include "foundation/collection/bucket_iterator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

TempPool *current_thread_pool() { return &memory_globals::thread_pool(); }

TempAllocatorFromPool::~TempAllocatorFromPool()
{
	// An id exists only after a request reached the pool, so _pool is set whenever this is true.
	if (_id != TempPool::NO_ID)
		_pool->release_id(_id);
}

void TempAllocatorFromPool::backing_allocators(Vector<Allocator *> &out)
{
	if (!_pool)
		_pool = current_thread_pool();
	out.push_back(_pool->_backing);
}

AllocationResult TempAllocatorFromPool::alloc(uint64_t size, uint32_t align)
{
	if (!_pool)
		_pool = current_thread_pool();
	if (_id == TempPool::NO_ID)
		_id = _pool->take_id();
	return {_pool->allocate(_id, size, align), 0};
}

AllocationResult TempAllocatorBase::alloc_inline(
	char *buffer, uint32_t capacity, char *&cursor, uint64_t size, uint32_t align)
{
	if (align < 4)
		align = 4;
	// The address is rounded, not the offset: the buffer itself is only 16-aligned. The cursor
	// moves past the padding even when the request then goes to the pool.
	const uintptr_t start = uintptr_t(buffer);
	const uintptr_t at = memory_utilities::align_up(uintptr_t(cursor), align);
	cursor = reinterpret_cast<char *>(at);
	const uint64_t offset = at - start;
	// Testing offset first keeps capacity - offset from wrapping. With capacity 256 and offset
	// 200, a request for 100 bytes goes to the pool, yet a later one for 40 still fits here.
	if (offset <= capacity && size <= capacity - offset) {
		char *p = cursor;
		cursor += size;
		return {p, 0};
	}
	return _from_pool.allocate_with_result(size, align);
}

TempPoolAllocator::TempPoolAllocator(Allocator &backing)
	: Allocator(nullptr, ThreadSafety::NOT_SAFE), _backing(&backing), _live(backing)
{}

TempPoolAllocator::~TempPoolAllocator()
{
	typedef HashSet<void *> Live;
	// Frees the blocks without erasing them, so the set is not changed while it is being walked.
	for (auto i = BucketIterator<Live>::begin(_live); i != BucketIterator<Live>::end(_live); ++i)
		_backing->deallocate(i->key);
}

uint64_t TempPoolAllocator::allocated_size(void *p) { return _backing->allocated_size(p); }

// The backing allocator's whole total, which includes blocks others took from it.
uint64_t TempPoolAllocator::total_allocated() { return _backing->total_allocated(); }

void TempPoolAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

AllocationResult TempPoolAllocator::alloc(uint64_t size, uint32_t align)
{
	const AllocationResult result = _backing->allocate_with_result(size, align);
	_live.insert(result.p);
	return result;
}

uint64_t TempPoolAllocator::dealloc(void *p)
{
	// A block left in the set would be freed a second time by the destructor.
	_live.erase(p);
	return _backing->deallocate(p);
}

} // namespace gorvane
