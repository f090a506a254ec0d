#pragma once

// Scratch allocators for one operation on one thread.
//  - TempAllocator<N> (N = 256, 512, 2048, 4096, 16384) lives on the stack: requests that fit go
//    to its inline buffer (alignment at least 4), the rest to pages of the thread's TempPool
//    through its TempAllocatorFromPool, which takes a pool id at its first request. Nothing is
//    freed one by one; everything goes back when it is destroyed (its id is released).
//  - TempPoolAllocator records every block it takes from its backing allocator and frees those
//    still live when destroyed.
//  - All three count as temporary allocators (a container over one cannot be moved into one over
//    another allocator) and are not thread-safe.

#include <cstdint>

#include "foundation/collection/hash_set.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/temp_pool.h"

namespace gorvane {

class TempAllocatorFromPool : public Allocator
{
public:
	explicit TempAllocatorFromPool(TempPool *pool) : Allocator(nullptr, ThreadSafety::NOT_SAFE), _pool(pool)
	{}
	~TempAllocatorFromPool() override;

	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *) override { return 0; }

	TempPool *_pool;
	TempPool::AllocatorId _id = TempPool::NO_ID;
};

// The calling thread's pool (memory_globals::thread_pool).
TempPool *current_thread_pool();

class TempAllocatorBase : public Allocator
{
public:
	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator *> &out) override { _from_pool.backing_allocators(out); }
	bool is_temp_allocator() override { return true; }
	uint64_t dealloc(void *) override { return 0; }
	// Whether a pool id was taken (the inline buffer overflowed).
	bool took_id() const { return _from_pool._id != TempPool::NO_ID; }

protected:
	explicit TempAllocatorBase(TempPool *pool) : Allocator(nullptr, ThreadSafety::NOT_SAFE), _from_pool(pool)
	{}
	AllocationResult alloc_inline(
		char *buffer, uint32_t capacity, char *&cursor, uint64_t size, uint32_t align);

	TempAllocatorFromPool _from_pool;
};

template <uint32_t N> class TempAllocator : public TempAllocatorBase
{
public:
	explicit TempAllocator(TempPool *pool = nullptr) : TempAllocatorBase(pool), _cursor(_buffer) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		return alloc_inline(_buffer, N, _cursor, size, align);
	}

private:
	alignas(16) char _buffer[N];
	char *_cursor;
};

class TempPoolAllocator : public Allocator
{
public:
	explicit TempPoolAllocator(Allocator &backing);
	~TempPoolAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	Allocator *_backing;
	HashSet<void *> _live;
};

} // namespace gorvane
