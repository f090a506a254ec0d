/*
 * Serves requests from a stack of spare 2 MiB units and turns to the page allocator when none is
 * left or the request is larger. _block_sizes lists just the larger live blocks, so dealloc takes
 * an address missing there for a single unit. The lock guards both containers, and alloc and
 * dealloc let go of it before they call the page allocator.
 */
#include "foundation/memory/large_page_allocator.h"

#include "foundation/collection/bucket_iterator.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

namespace gorvane {

LargePageAllocator::LargePageAllocator(PageAllocator &page_allocator, Allocator &containers)
	: Allocator("large_page_allocator", ThreadSafety::SAFE), _pages(containers), _block_sizes(containers),
	  _page_allocator(&page_allocator)
{}

LargePageAllocator::~LargePageAllocator()
{
	// The counter is not lowered when a unit is freed, so it equals the number of spares once all
	// single units are back.
	GV_ASSERT_TEXT(_pages_allocated.load(std::memory_order_relaxed) == _pages.size(), __func__,
		"_pages_allocated.load(std::memory_order_relaxed) == _pages.size()", "Assertion failed");
	for (void *page : _pages)
		_page_allocator->release_vmemory(page, LARGE_PAGE_SIZE);
	typedef HashMap<void *, uint64_t> Sizes;
	for (auto i = BucketIterator<Sizes>::begin(_block_sizes); i != BucketIterator<Sizes>::end(_block_sizes);
		 ++i)
		_page_allocator->release_vmemory(i->key, i->value);
}

uint64_t LargePageAllocator::allocated_size(void *) { return LARGE_PAGE_SIZE; }

uint64_t LargePageAllocator::total_allocated() { return uint64_t(_pages_allocated.load()) * LARGE_PAGE_SIZE; }

void LargePageAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_page_allocator); }

AllocationResult LargePageAllocator::alloc(uint64_t size, uint32_t align)
{
	GV_ASSERT_TEXT(align <= LARGE_PAGE_SIZE, __func__, "align <= large_page_size", "Assertion failed");
	if (size <= LARGE_PAGE_SIZE) {
		CriticalSectionHolder hold(_lock);
		if (!_pages.empty()) {
			void *page = _pages.back();
			_pages.pop_back();
			return {page, LARGE_PAGE_SIZE};
		}
	}
	// Rounds up to whole units: 3 MiB becomes 4 MiB.
	const uint64_t rounded = (size + LARGE_PAGE_SIZE - 1) / LARGE_PAGE_SIZE * LARGE_PAGE_SIZE;
	void *block = _page_allocator->allocate_vmemory(nullptr, rounded, align, PageAllocator::LARGE, 0);
	if (rounded == LARGE_PAGE_SIZE)
		_pages_allocated.fetch_add(1);
	if (rounded > LARGE_PAGE_SIZE) {
		CriticalSectionHolder hold(_lock);
		_block_sizes[block] = rounded;
	}
	return {block, rounded};
}

uint64_t LargePageAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	uint64_t size = LARGE_PAGE_SIZE;
	{
		CriticalSectionHolder hold(_lock);
		const uint32_t slot = _block_sizes.find(p);
		if (slot != hash_table::NOT_FOUND) {
			// Read before the erase, which removes the entry that `slot` refers to.
			size = _block_sizes.node(slot).value;
			// Erased before the release: once released, the address may be given to another
			// thread, whose new entry must not be the one removed.
			_block_sizes.erase(p);
		}
		if (size == LARGE_PAGE_SIZE) {
			_pages.push_back(p);
			return size;
		}
	}
	_page_allocator->release_vmemory(p, size);
	return size;
}

} // namespace gorvane
