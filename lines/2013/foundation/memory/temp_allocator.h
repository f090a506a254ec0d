#pragma once

// Scratch memory for one operation, on that operation's stack.
//
// TempAllocator serves requests from a 256-byte inline buffer while they fit (alignment raised to at
// least 4), and the rest from pages of the pool fixed when it is made (the calling thread's), through
// its embedded TempAllocatorFromPool. Nothing is freed one block at a time; destroying the temporary
// allocator gives back its pool id, and with it every page that only it used.
//
// TempPool invariants (check() walks them):
// - _pages are the pages in use, oldest first; each page's [first id, last id] spans the ids that
//   took memory from it; ids are compared as serial numbers on the 32-bit circle (a follows b when
//   a - b lies in 1 .. 2^30) and handed out 0, 1, ..., 0xFFFFFFFE, 0, ...
// - _ids lists the live ids that took pages, oldest first.
// - The last page goes back as soon as no live id can still use it; up to free page limit (1)
//   released pages stay in the free list for reuse. A pool belongs to one thread and takes no lock.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

class TempPool
{
public:
	typedef uint32_t AllocatorId;
	static constexpr AllocatorId NO_ID = 0xFFFFFFFF;

	struct Page
	{
		char *start = nullptr;
		uint32_t size = 0;
		uint32_t used = 0;
		AllocatorId first_id = NO_ID;
		AllocatorId last_id = NO_ID;
	};

	TempPool(Allocator &backing, uint32_t page_size, uint32_t free_page_limit);
	~TempPool();

	// The next id, advanced past 0xFFFFFFFE back to 0.
	AllocatorId take_id();
	void *allocate(AllocatorId id, uint32_t size, uint32_t alignment);
	void release_id(AllocatorId id);

	Allocator &backing() const { return *_backing; }
	uint32_t page_size() const { return _page_size; }
	const Vector<Page> &pages() const { return _pages; }
	const Vector<Page> &free_pages() const { return _free_pages; }
	const Vector<AllocatorId> &ids() const { return _ids; }
	// Starts the id sequence elsewhere (to exercise the wrap).
	void set_next_id(AllocatorId id) { _next_id = id; }
	bool check() const;

	// a follows b on the serial-number circle.
	static bool follows(AllocatorId a, AllocatorId b) { return AllocatorId(a - b - 1) < 0x40000000u; }

private:
	void take_page(uint32_t size, AllocatorId id);
	bool last_page_releasable() const;

	Allocator *_backing;
	AllocatorId _next_id;
	uint32_t _page_size;
	Vector<Page> _pages;
	Vector<AllocatorId> _ids;
	uint32_t _free_page_limit;
	Vector<Page> _free_pages;
};

class TempAllocatorFromPool : public Allocator
{
public:
	explicit TempAllocatorFromPool(TempPool &pool) : Allocator(nullptr), _pool(&pool), _id(TempPool::NO_ID) {}
	~TempAllocatorFromPool() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *) override {}
	void backing_allocators(Vector<Allocator *> &list) override;
	TempPool::AllocatorId id() const { return _id; }

private:
	TempPool *_pool;
	TempPool::AllocatorId _id;
};

class TempAllocator : public Allocator
{
public:
	static constexpr uint32_t BUFFER_SIZE = 256;

	TempAllocator();
	explicit TempAllocator(TempPool &pool);

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *) override {}
	void backing_allocators(Vector<Allocator *> &list) override { _pool_allocator.backing_allocators(list); }
	const TempAllocatorFromPool &pool_allocator() const { return _pool_allocator; }

private:
	alignas(16) char _buffer[BUFFER_SIZE];
	char *_cursor;
	TempAllocatorFromPool _pool_allocator;
};

} // namespace gorvane
