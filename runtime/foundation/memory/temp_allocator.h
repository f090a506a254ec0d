#pragma once

// Scratch memory for the duration of one operation. A TempAllocator lives on the caller's stack;
// it hands out memory and never frees anything until it is destroyed. Small amounts come from its
// inline buffer, the rest from pages of the calling thread's TempPool.
//
// TempPool invariant: pages in use are kept oldest first and only the last receives new blocks;
// each page knows the oldest and newest allocator id that used it. Since temporary allocators nest
// on stacks, a page is released as soon as no live id falls inside its [low, high] range, and
// pages are released strictly from the back. Ids are 32-bit serial numbers that skip 0xffffffff.

#include "foundation/collection/hash_set.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/thread/thread_id.h"

namespace gorvane {

class TempPool
{
public:
	typedef uint32_t AllocatorId;
	static constexpr AllocatorId INVALID_ID = 0xffffffff;

	struct Page
	{
		void *p = nullptr;
		uint64_t size = 0;
		uint64_t used = 0;
		AllocatorId low = INVALID_ID;
		AllocatorId high = INVALID_ID;
	};

	// Pages come from `backing`, at least chunk_size bytes each; at most max_free_pages released
	// pages wait for reuse. Needs the default allocator (for its vectors).
	TempPool(Allocator &backing, uint64_t chunk_size, uint32_t max_free_pages);
	// Asserts that no page is in use; gives the spare pages back.
	~TempPool();
	TempPool(const TempPool &) = delete;
	TempPool &operator=(const TempPool &) = delete;

	// A fresh id, newest of all.
	AllocatorId new_id();
	// A block for `id` from the last page (or a new one); never null.
	void *allocate(AllocatorId id, uint64_t size, uint32_t align);
	// Forgets the id and gives back every page no live id can still be using.
	void release_id(AllocatorId id);

	// Serial-number order on 32 bits.
	static bool is_newer(AllocatorId a, AllocatorId b) { return uint32_t(a - b - 1) < 0x40000000u; }
	static bool is_older(AllocatorId a, AllocatorId b) { return uint32_t(b - a - 1) < 0x40000000u; }
	static AllocatorId next(AllocatorId id) { return id + 1 == INVALID_ID ? id + 2 : id + 1; }

	const Vector<Page> &pages() const { return _pages; }
	const Vector<Page> &free_pages() const { return _free_pages; }
	uint64_t chunk_size() const { return _chunk_size; }
	Allocator *backing() const { return _backing; }
	// Sets the next id to issue (to exercise the wrap-around).
	void set_next_id(AllocatorId id) { _next_id = id; }

private:
	void add_page(uint64_t size, AllocatorId id);
	bool last_page_releasable() const;
	void release_last_page();

	Allocator *_backing;
	AllocatorId _next_id;
	uint64_t _chunk_size;
	Vector<Page> _pages;
	Vector<AllocatorId> _ids;
	uint32_t _max_free_pages;
	Vector<Page> _free_pages;
};

// The page source of a TempAllocator: one id in a pool, taken at the first allocation and released
// at destruction. Without a pool given, it binds to the pool of the thread that first allocates.
class TempAllocatorFromPool : public Allocator
{
public:
	explicit TempAllocatorFromPool(TempPool *pool = nullptr) : _pool(pool), _id(TempPool::INVALID_ID) {}
	~TempAllocatorFromPool() override;

	// {block, 0}: the block is not filled.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *) override { return 0; }
	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return 0; }
	void backing_allocators(Array<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }

	// The pool, fetched from the calling thread when none is bound yet.
	TempPool *pool();

private:
	TempPool *_pool;
	TempPool::AllocatorId _id;
};

// Single-thread scratch allocator with an inline buffer of N bytes (256, or 1024 for paths).
// Bound to the first thread that uses it; use from another thread is fatal.
template <unsigned N> class TempAllocator : public Allocator
{
public:
	explicit TempAllocator(TempPool *pool = nullptr) : _p(_buffer), _backing(pool), _allocation_thread(0) {}
	~TempAllocator() override
	{
		GV_ASSERT_MESSAGE(_allocation_thread == 0 || _allocation_thread == thread_id(),
			"TempAllocator allocations must be done from a single thread");
	}

	// Alignment below 4 counts as 4. Result size 0.
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		bind_thread("TempAllocator allocation calls must use same thread as previous allocations calls");
		if (align < 4)
			align = 4;
		_p += memory_utilities::padding(_p, align);
		if (uint64_t(_p - _buffer) + size <= N) {
			void *block = _p;
			_p += size;
			return AllocationResult(block, 0);
		}
		return _backing.alloc(size, align);
	}
	uint64_t dealloc(void *) override
	{
		bind_thread("TempAllocator deallocation calls must use same thread as previous allocations calls");
		return 0;
	}
	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return 0; }
	void backing_allocators(Array<Allocator *> &out) override { _backing.backing_allocators(out); }
	bool is_temp_allocator() override { return true; }

private:
	void bind_thread(const char *message)
	{
		uint32_t this_thread = thread_id();
		if (_allocation_thread == 0)
			_allocation_thread = this_thread;
		GV_ASSERT_MESSAGE(_allocation_thread == this_thread, "%s", message);
	}

	alignas(16) uint8_t _buffer[N];
	uint8_t *_p;
	TempAllocatorFromPool _backing;
	uint32_t _allocation_thread;
};

// Forwards to a backing allocator and remembers every block out; destruction gives back what is
// left.
class TempPoolAllocator : public Allocator
{
public:
	explicit TempPoolAllocator(Allocator &backing) : _backing(&backing), _allocations(backing) {}
	~TempPoolAllocator() override;

	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	uint64_t total_allocated() override { return _backing->total_allocated(); }
	void backing_allocators(Array<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }

private:
	Allocator *_backing;
	HashSet<void *> _allocations;
};

} // namespace gorvane
