/*
 * Serves short-lived memory: a TempAllocator fills its own buffer first, then turns to a TempPool,
 * which cuts blocks from its last page. A user of the pool gets an id at its first request, and a
 * page remembers the range of ids that used it. Releasing an id gives back pages from the end of
 * the list, for as long as the last one's range lies clear of the live ids. TempPool takes no lock
 * of its own.
 */
#include "foundation/memory/temp_allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

TempPool::TempPool(Allocator &backing, uint32_t page_size, uint32_t free_page_limit)
	: _backing(&backing), _next_id(0), _page_size(page_size), _pages(*memory_globals::default_allocator()),
	  _ids(*memory_globals::default_allocator()), _free_page_limit(free_page_limit),
	  _free_pages(*memory_globals::default_allocator())
{
	GV_ASSERT(memory_globals::is_inited());
	// Room up to the limit is taken now, so that release_id() never has to grow this list.
	_free_pages.reserve(free_page_limit);
}

TempPool::~TempPool()
{
	GV_ASSERT(_pages.empty());
	for (const Page &page : _free_pages)
		_backing->deallocate(page.start);
}

TempPool::AllocatorId TempPool::take_id()
{
	const AllocatorId id = _next_id;
	// After 0xFFFFFFFE comes 0, so 0xFFFFFFFF is never given out. Ids join _ids in order, oldest
	// first.
	_next_id = _next_id == 0xFFFFFFFE ? 0 : _next_id + 1;
	_ids.push_back(id);
	return id;
}

void TempPool::take_page(uint32_t size, AllocatorId id)
{
	// The page's record has its place before the page is taken: the list's growth may be refused
	// (page_refusal.h), and a page taken but not recorded would never go back.
	if (_pages.size() == _pages.capacity())
		_pages.reserve(_pages.size() + 1);
	const uint32_t wanted = memory_utilities::max(size, _page_size);
	Page page;
	if (!_free_pages.empty() && wanted <= _free_pages.back().size) {
		page = _free_pages.back();
		_free_pages.pop_back();
	} else {
		page.start = static_cast<char *>(_backing->allocate(wanted, 4));
		page.size = _backing->allocated_size(page.start);
	}
	page.used = 0;
	page.first_id = page.last_id = id;
	_pages.push_back(page);
}

void *TempPool::allocate(AllocatorId id, uint32_t size, uint32_t alignment)
{
	if (_pages.empty())
		take_page(size, id);
	Page *page = &_pages.back();
	// In 64 bits: a size near 2^32 must not wrap into "fits".
	const uint64_t start = memory_utilities::align_up(uint64_t(page->used), uint64_t(alignment));
	if (start + size > page->size) {
		// The rest of the old page stays unused. The pointer is fetched again because take_page()
		// may move the page records.
		take_page(size, id);
		page = &_pages.back();
	} else {
		page->used = uint32_t(start);
	}
	char *p = page->start + page->used;
	page->used += size;
	if (follows(id, page->last_id))
		page->last_id = id;
	if (follows(page->first_id, id))
		page->first_id = id;
	return p;
}

bool TempPool::last_page_releasable() const
{
	if (_pages.empty())
		return false;
	if (_ids.empty())
		return true;
	const Page &page = _pages[_pages.size() - 1];
	// The page's range must lie wholly before the oldest live id or after the newest. With 5 and 8
	// live, ranges 1..4 and 9..9 may go, but 6..7 stays even if both of its users are gone.
	return follows(_ids[0], page.last_id) || follows(page.first_id, _ids[_ids.size() - 1]);
}

void TempPool::release_id(AllocatorId id)
{
	GV_ASSERT(_ids.size() > 0);
	if (!_ids.empty() && _ids.back() == id) {
		_ids.pop_back();
	} else {
		for (uint32_t i = 0; i < _ids.size(); ++i) {
			if (_ids[i] != id)
				continue;
			// Shifting keeps the ids in order of age, which last_page_releasable() relies on at
			// both ends of the list.
			for (uint32_t j = i + 1; j < _ids.size(); ++j)
				_ids[j - 1] = _ids[j];
			_ids.pop_back();
			break;
		}
	}
	// Pages leave from the end only, so one that must stay holds back those before it.
	while (last_page_releasable()) {
		const Page page = _pages.back();
		if (_free_pages.size() < _free_page_limit)
			_free_pages.push_back(page);
		else
			_backing->deallocate(page.start);
		_pages.pop_back();
	}
}

bool TempPool::check() const
{
	for (const Page &page : _pages) {
		if (page.used > page.size || page.size < _page_size || follows(page.first_id, page.last_id))
			return false;
	}
	for (uint32_t i = 1; i < _ids.size(); ++i) {
		if (!follows(_ids[i], _ids[i - 1]))
			return false;
	}
	return _free_pages.size() <= _free_page_limit;
}

TempAllocatorFromPool::~TempAllocatorFromPool()
{
	if (_id != TempPool::NO_ID)
		_pool->release_id(_id);
}

void *TempAllocatorFromPool::allocate(uint32_t size, uint32_t alignment)
{
	// Taken at the first request, so an allocator that never needs the pool has no id to release.
	if (_id == TempPool::NO_ID)
		_id = _pool->take_id();
	return _pool->allocate(_id, size, alignment);
}

void TempAllocatorFromPool::backing_allocators(Vector<Allocator *> &list)
{
	list.push_back(&_pool->backing());
}

TempAllocator::TempAllocator() : TempAllocator(*memory_globals::thread_pool()) {}

TempAllocator::TempAllocator(TempPool &pool) : Allocator(nullptr), _cursor(_buffer), _pool_allocator(pool) {}

void *TempAllocator::allocate(uint32_t size, uint32_t alignment)
{
	const uint32_t align = memory_utilities::max(alignment, 4u);
	// Rounds the address rather than the offset, so the result is aligned wherever the buffer
	// itself lies.
	const uint64_t start =
		memory_utilities::align_up(uintptr_t(_cursor), uintptr_t(align)) - uintptr_t(_buffer);
	if (start + size <= BUFFER_SIZE) {
		char *p = _buffer + start;
		_cursor = p + size;
		return p;
	}
	// The cursor stays put, so a later, smaller request may still fit the buffer.
	return _pool_allocator.allocate(size, align);
}

} // namespace gorvane
