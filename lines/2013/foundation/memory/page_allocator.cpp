/*
 * Maps whole regions of memory straight from the system and keeps their sizes in one process-wide
 * table, keyed by start address. reserve() enters a region, release() takes it out, and
 * region_size() looks it up. PageAllocator's static helpers go directly to that layer, while its
 * member functions add a running total and an optional lock. Both share the table, so either side
 * can look up a block that the other made.
 */
#include "foundation/memory/page_allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_refusal.h"

#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace gorvane {
namespace virtual_memory {
namespace {

constexpr uint32_t GRANULARITY = 0x10000;

// The region sizes that the operating system would report for each block (mmap keeps none).
struct RegionTable
{
	std::mutex lock;
	std::unordered_map<uintptr_t, uint32_t> sizes;
};

// The first call makes the table; the language guards that initialisation, so several threads may
// arrive at once.
RegionTable &regions()
{
	// Never destroyed: blocks may be given back by static destructors at exit.
	static RegionTable *table = new RegionTable;
	return *table;
}

} // namespace

void *reserve(uint32_t size)
{
	// Over-map by the granularity, then cut the mapping down to an aligned region.
	const size_t mapped = size_t(size) + GRANULARITY;
	void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (raw == MAP_FAILED)
		return nullptr;
	const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
	// With size 0x10000 and start 0x7000, the mapping runs to 0x27000 and aligned is 0x10000:
	// 0x9000 bytes are cut from the front and 0x7000 from the end.
	const uintptr_t aligned = memory_utilities::align_up<uintptr_t>(start, GRANULARITY);
	if (aligned > start)
		munmap(raw, aligned - start);
	const uintptr_t end = start + mapped;
	if (end > aligned + size)
		munmap(reinterpret_cast<void *>(aligned + size), end - (aligned + size));
	RegionTable &table = regions();
	std::lock_guard<std::mutex> hold(table.lock);
	table.sizes[aligned] = size;
	return reinterpret_cast<void *>(aligned);
}

bool release(void *p)
{
	RegionTable &table = regions();
	uint32_t size;
	{
		std::lock_guard<std::mutex> hold(table.lock);
		auto found = table.sizes.find(reinterpret_cast<uintptr_t>(p));
		if (found == table.sizes.end())
			return false;
		size = found->second;
		// The record goes before the memory does. Once unmapped, the address may be given to
		// another thread's reserve(), and a later erase would remove that thread's new record.
		table.sizes.erase(found);
	}
	return munmap(p, size) == 0;
}

uint32_t region_size(void *p)
{
	RegionTable &table = regions();
	std::lock_guard<std::mutex> hold(table.lock);
	auto found = table.sizes.find(reinterpret_cast<uintptr_t>(p));
	return found == table.sizes.end() ? 0 : found->second;
}

} // namespace virtual_memory

uint32_t PageAllocator::page_size()
{
	const long system_page = sysconf(_SC_PAGESIZE);
	return memory_utilities::max<uint32_t>(uint32_t(system_page), virtual_memory::GRANULARITY);
}

void *PageAllocator::allocate_pages(uint32_t size, uint32_t alignment)
{
	// Rounded to pages first, so small alignments pass: with 64 KiB pages 16 becomes 65536, while
	// 131072 stays as it is and is reported.
	const uint32_t align = memory_utilities::align_up(alignment, page_size());
	GV_ASSERT_MESSAGE(align <= page_size(), "bad align for page allocator");
	return virtual_alloc(size);
}

void *PageAllocator::virtual_alloc(uint32_t size)
{
	return virtual_memory::reserve(memory_utilities::align_up(size ? size : 1u, page_size()));
}

void PageAllocator::free_pages(void *p)
{
	const bool res = virtual_memory::release(p);
	GV_ASSERT_MESSAGE(res, "VirtualFree");
}

uint32_t PageAllocator::region_size(void *p) { return virtual_memory::region_size(p); }

void *PageAllocator::allocate_debug_pages(uint32_t size)
{
	void *p = virtual_alloc(size);
	GV_ASSERT_MESSAGE(p, "Page allocator failed allocating %u debug_bytes", size);
	return p;
}

PageAllocator::PageAllocator(const char *name, bool thread_safe)
	: Allocator(name), _page_size(page_size()), _total(0), _thread_safe(thread_safe)
{}

PageAllocator::~PageAllocator()
{
	if (_total != 0)
		GV_ASSERT(total_allocated() == 0);
}

void *PageAllocator::allocate(uint32_t size, uint32_t alignment)
{
	uint32_t usable;
	return allocate_sized(size, alignment, usable);
}

void *PageAllocator::allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable)
{
	ConditionalLock hold(_lock, _thread_safe);
	// Zero bytes still take a page, and with 64 KiB pages 70000 bytes become 131072.
	const uint32_t rounded = memory_utilities::align_up(size ? size : 1u, _page_size);
	const uint32_t align = memory_utilities::align_up(alignment, _page_size);
	GV_ASSERT_MESSAGE(align <= page_size(), "bad align for page allocator");
	void *p = virtual_memory::reserve(rounded);
	// Thrown before _total changes, so a refused request leaves the count right.
	if (!p && PageRefusal::on_this_thread())
		throw AllocationRefused();
	GV_ASSERT_MESSAGE(p, "Page allocator failed allocating %u bytes, total %u", size, _total);
	usable = p ? virtual_memory::region_size(p) : 0;
	_total += usable;
	return p;
}

void PageAllocator::deallocate(void *p) { deallocate_sized(p); }

uint32_t PageAllocator::deallocate_sized(void *p)
{
	if (!p)
		return 0;
	ConditionalLock hold(_lock, _thread_safe);
	// Read while the record still exists, since release() erases it. An unknown p gives 0 here,
	// leaves _total alone and is reported below.
	const uint32_t size = virtual_memory::region_size(p);
	_total -= size;
	const bool res = virtual_memory::release(p);
	GV_ASSERT_MESSAGE(res, "VirtualFree");
	return size;
}

uint32_t PageAllocator::allocated_size(void *p)
{
	ConditionalLock hold(_lock, _thread_safe);
	return virtual_memory::region_size(p);
}

} // namespace gorvane
