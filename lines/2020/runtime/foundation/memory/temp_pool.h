#pragma once

// TempPool: a thread's pages of scratch memory for its temporary allocators.
//  - Temporary allocators take ids 0, 1, ... 0xfffffffe, then 0 again (0xffffffff is never
//    issued); a is later than b when (a - b - 1) mod 2^32 is below 0x40000000.
//  - Pages are used oldest first; each remembers the earliest and latest id that took memory
//    from it. Releasing an id drops pages from the newest end as long as no live id overlaps
//    their id range, so an outer allocator's memory is never released under an inner one.
//  - Dropped pages are kept for reuse up to the kept-page limit, else freed.
// The pool belongs to one thread and locks nothing.

#include <cstdint>

#include "foundation/collection/vector.h"

namespace gorvane {

class Allocator;

class TempPool
{
public:
	typedef uint32_t AllocatorId;
	static constexpr AllocatorId NO_ID = 0xffffffffu;

	struct Page
	{
		char *data;
		uint64_t size;
		uint64_t used;
		AllocatorId earliest;
		AllocatorId latest;
	};

	TempPool(Allocator &backing, uint64_t page_size, uint32_t kept_page_limit);
	~TempPool();
	TempPool(const TempPool &) = delete;
	TempPool &operator=(const TempPool &) = delete;

	// Takes the next id and lists it as live.
	AllocatorId take_id();
	void *allocate(AllocatorId id, uint64_t size, uint32_t align);
	void release_id(AllocatorId id);
	uint64_t total_size() const;
	uint64_t used_size() const;

	static bool is_later(AllocatorId a, AllocatorId b) { return uint32_t(a - b - 1) < 0x40000000u; }

	Allocator *_backing;
	AllocatorId _next_id = 0;
	uint64_t _page_size;
	Vector<Page> _pages;
	Vector<AllocatorId> _ids;
	uint32_t _kept_page_limit;
	Vector<Page> _kept_pages;

private:
	void add_page(uint64_t size, AllocatorId id);
	bool page_may_hold_live_memory(const Page &page) const;
};

} // namespace gorvane
