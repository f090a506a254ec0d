/*
 * Serves short-lived memory in two ways. TempPool bump-allocates from a stack of pages shared by
 * several ids; each page records the oldest and newest id that used it, and release_id() drops
 * pages from the end while their range lies outside that of the live ids. TempAllocatorFromPool
 * takes its id at the first allocation and returns it on destruction. TempPoolAllocator instead
 * records each block it gets from its backing allocator and frees the remaining ones when
 * destroyed.
 */
#include "foundation/memory/temp_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/memory/memory.h"

namespace gorvane {

namespace {

// Tested through is_inited: binding the reference to a missing allocator is itself undefined.
Allocator &checked_default_allocator()
{
	if (!memory_globals::is_inited())
		error::report_assert(__LINE__, __FILE__, "&memory_globals::default_allocator()", "Assertion failed");
	return memory_globals::default_allocator();
}

} // namespace

TempPool::TempPool(Allocator &backing, uint64_t chunk_size, uint32_t max_free_pages)
	: _backing(&backing), _next_id(0), _chunk_size(chunk_size), _pages(checked_default_allocator()),
	  _ids(memory_globals::default_allocator()), _max_free_pages(max_free_pages),
	  _free_pages(memory_globals::default_allocator())
{
	// release_last_page() keeps at most this many spares, so the array does not grow after this.
	_free_pages.reserve(_max_free_pages);
}

TempPool::~TempPool()
{
	GV_ASSERT(_pages.empty());
	for (uint32_t i = 0; i < _free_pages.size(); ++i)
		_backing->deallocate(_free_pages[i].p);
}

TempPool::AllocatorId TempPool::new_id()
{
	AllocatorId id = _next_id;
	_next_id = next(_next_id);
	// Appending here and closing gaps in order in release_id() keep _ids oldest first;
	// last_page_releasable() reads only its two ends.
	_ids.push_back(id);
	return id;
}

void TempPool::add_page(uint64_t size, AllocatorId id)
{
	if (size < _chunk_size)
		size = _chunk_size;
	Page page;
	uint32_t spares = _free_pages.size();
	// Only the last spare is tried; if it is too small it stays on the list and a new page is
	// allocated.
	if (spares != 0 && size <= _free_pages[spares - 1].size) {
		page.p = _free_pages[spares - 1].p;
		page.size = _free_pages[spares - 1].size;
		_free_pages.pop_back();
	} else {
		AllocationResult r = _backing->alloc(size, 4);
		page.p = r.p;
		page.size = r.size;
	}
	page.used = 0;
	page.low = page.high = id;
	_pages.push_back(page);
}

void *TempPool::allocate(AllocatorId id, uint64_t size, uint32_t align)
{
	if (_pages.empty())
		add_page(size, id);
	Page *page = &_pages[_pages.size() - 1];
	page->used = memory_utilities::round_up(page->used, align ? align : 1);
	if (page->used + size > page->size) {
		// Only the last page is ever bumped, so the old tail is given up: with 4096 bytes, 4000
		// used and 200 asked for, 96 bytes stay unused.
		add_page(size, id);
		page = &_pages[_pages.size() - 1];
	}
	void *block = (char *)page->p + page->used;
	page->used += size;
	if (is_newer(id, page->high))
		page->high = id;
	if (is_older(id, page->low))
		page->low = id;
	return block;
}

bool TempPool::last_page_releasable() const
{
	if (_pages.empty())
		return false;
	if (_ids.empty())
		return true;
	const Page &last = _pages[_pages.size() - 1];
	// With ids 5, 7 and 8 live, a page used by 2 to 4 can go, and so can one used by 9 alone. A
	// page used by 6 alone stays, although 6 is gone, because only the ends of the live range are
	// compared.
	return is_newer(_ids[0], last.high) || is_newer(last.low, _ids[_ids.size() - 1]);
}

void TempPool::release_last_page()
{
	Page page = _pages[_pages.size() - 1];
	if (_free_pages.size() >= _max_free_pages)
		_backing->dealloc(page.p);
	else
		_free_pages.push_back(page);
	_pages.pop_back();
}

void TempPool::release_id(AllocatorId id)
{
	GV_ASSERT(_ids.size() > 0);
	uint32_t n = _ids.size();
	if (n != 0 && _ids[n - 1] == id) {
		_ids.pop_back();
	} else {
		for (uint32_t i = 0; i < n; ++i) {
			if (_ids[i] != id)
				continue;
			// Shifted down rather than swapped with the last, which would break the oldest-first
			// order.
			for (uint32_t j = i + 1; j < n; ++j)
				_ids[j - 1] = _ids[j];
			_ids.pop_back();
			break;
		}
	}
	// A page below one still in use has to wait, so a single release may drop several pages or
	// none.
	while (last_page_releasable())
		release_last_page();
}

TempAllocatorFromPool::~TempAllocatorFromPool()
{
	if (_id != TempPool::INVALID_ID)
		pool()->release_id(_id);
}

TempPool *TempAllocatorFromPool::pool()
{
	// Looked up once and kept, so that the id goes back to the pool that issued it.
	if (!_pool)
		_pool = memory_globals::thread_pool();
	return _pool;
}

AllocationResult TempAllocatorFromPool::alloc(uint64_t size, uint32_t align)
{
	if (_id == TempPool::INVALID_ID)
		_id = pool()->new_id();
	return AllocationResult(pool()->allocate(_id, size, align), 0);
}

void TempAllocatorFromPool::backing_allocators(Array<Allocator *> &out)
{
	if (_pool)
		out.push_back(_pool->backing());
}

TempPoolAllocator::~TempPoolAllocator()
{
	for (void *p : _allocations)
		_backing->dealloc(p);
}

AllocationResult TempPoolAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocationResult r = _backing->alloc(size, align);
	if (r.p)
		_allocations.insert(r.p);
	return r;
}

uint64_t TempPoolAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	// Forgotten here so that the destructor does not free it a second time.
	_allocations.erase(p);
	return _backing->dealloc(p);
}

void TempPoolAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
