/*
 * Carves scratch blocks from the newest page and reclaims memory by whole pages when ids are
 * released. take_id must come before allocate, and release_id ends the id's use; the list of live
 * ids, kept in issue order, decides which pages can be dropped. Page memory comes from the backing
 * allocator, while the bookkeeping vectors use the default allocator.
 */
#include "foundation/memory/temp_pool.h"

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

TempPool::TempPool(Allocator &backing, uint64_t page_size, uint32_t kept_page_limit)
	: _backing(&backing), _page_size(page_size), _pages(memory_globals::default_allocator()),
	  _ids(memory_globals::default_allocator()), _kept_page_limit(kept_page_limit),
	  _kept_pages(memory_globals::default_allocator())
{
	GV_ASSERT(memory_globals::is_inited());
	_kept_pages.reserve(kept_page_limit);
}

TempPool::~TempPool()
{
	// Releasing the last live id drops every page, so a page left here means an id is still held.
	GV_ASSERT(_pages.empty());
	for (Page &page : _kept_pages)
		_backing->deallocate(page.data);
}

TempPool::AllocatorId TempPool::take_id()
{
	const AllocatorId id = _next_id;
	// Wraps from 0xfffffffe to 0, passing over NO_ID.
	_next_id = id == 0xfffffffeu ? 0 : id + 1;
	_ids.push_back(id);
	return id;
}

void TempPool::add_page(uint64_t size, AllocatorId id)
{
	const uint64_t wanted = size > _page_size ? size : _page_size;
	// Only the most recently kept page is considered; if it is too small, a new one is allocated
	// and the kept pages stay.
	if (!_kept_pages.empty() && wanted <= _kept_pages.back().size) {
		Page page = _kept_pages.back();
		_kept_pages.pop_back();
		_pages.push_back({page.data, page.size, 0, id, id});
		return;
	}
	const AllocationResult result = _backing->allocate_with_result(wanted, 4);
	// A backing allocator may report size 0, in which case the requested size is used.
	_pages.push_back({static_cast<char *>(result.p), result.size ? result.size : wanted, 0, id, id});
}

namespace {

uint64_t aligned_offset(const TempPool::Page &page, uint32_t align)
{
	const uintptr_t start = uintptr_t(page.data);
	return memory_utilities::align_up(start + page.used, align) - start;
}

} // namespace

void *TempPool::allocate(AllocatorId id, uint64_t size, uint32_t align)
{
	// Pages come 4-aligned from the backing allocator, so the address is rounded, not the offset,
	// and a new page has room for the padding.
	if (_pages.empty())
		add_page(size + align - 1, id);
	Page *page = &_pages.back();
	uint64_t at = aligned_offset(*page, align);
	// Checking the offset first keeps the subtraction from wrapping. Space left in the old page is
	// passed over while a newer page exists.
	if (at > page->size || size > page->size - at) {
		add_page(size + align - 1, id);
		page = &_pages.back();
		at = aligned_offset(*page, align);
	}
	char *block = page->data + at;
	page->used = at + size;
	// is_later works across the wrap: 0 is later than 0xfffffffe, since 0 - 0xfffffffe - 1 is 1.
	// An id is not later than itself.
	if (is_later(id, page->latest))
		page->latest = id;
	if (is_later(page->earliest, id))
		page->earliest = id;
	return block;
}

bool TempPool::page_may_hold_live_memory(const Page &page) const
{
	// Compares ranges, not single ids: with 2 and 5 live, a page used by 3 and 4 is still held.
	return !_ids.empty() && !is_later(_ids[0], page.latest) && !is_later(page.earliest, _ids.back());
}

void TempPool::release_id(AllocatorId id)
{
	GV_ASSERT_TEXT(_ids.size() > 0, __func__, "_ids.size() > 0", "Assertion failed");
	if (_ids.back() == id) {
		_ids.pop_back();
	} else {
		for (uint32_t i = 0; i < _ids.size(); ++i) {
			if (_ids[i] == id) {
				// Shifts the rest down to preserve issue order, because page_may_hold_live_memory
				// reads the first and last entries as the oldest and newest.
				for (uint32_t j = i + 1; j < _ids.size(); ++j)
					_ids[j - 1] = _ids[j];
				_ids.pop_back();
				break;
			}
		}
	}
	// Stops at the first page that must stay, even if older pages below it could go.
	while (!_pages.empty() && !page_may_hold_live_memory(_pages.back())) {
		const Page page = _pages.back();
		if (_kept_pages.size() >= _kept_page_limit)
			_backing->deallocate(page.data);
		else
			_kept_pages.push_back({page.data, page.size, 0, NO_ID, NO_ID});
		_pages.pop_back();
	}
}

uint64_t TempPool::total_size() const
{
	uint64_t total = 0;
	for (const Page &page : _pages)
		total += page.size;
	for (const Page &page : _kept_pages)
		total += page.size;
	return total;
}

uint64_t TempPool::used_size() const
{
	uint64_t used = 0;
	// Includes alignment padding and blocks of released ids whose page is still in use.
	for (const Page &page : _pages)
		used += page.used;
	return used;
}

} // namespace gorvane
