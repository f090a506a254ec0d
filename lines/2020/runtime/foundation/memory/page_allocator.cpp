/*
 * Hands out whole pages through reserve, commit, decommit and release steps, and counts the bytes
 * in _total. Allocation reserves and commits in one go, while a caller may also take the steps
 * apart to grow inside a reserved range. Reserving changes no count; commits add to it, decommits
 * and releases subtract, and the destructor demands that it ends at zero.
 */
#include "foundation/memory/page_allocator.h"

#include <cerrno>
#include <cstring>

#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

PageAllocator::PageAllocator(const char *name)
	: Allocator(name, ThreadSafety::SAFE), _page_size(uint32_t(virtual_memory::page_size())),
	  _alignment_limit(uint32_t(virtual_memory::GRANULARITY))
{}

PageAllocator::~PageAllocator()
{
	// Whatever allocates from these pages must be destroyed first, or its pages are reported as a
	// leak.
	GV_ASSERT_TEXT(total_allocated() == 0 || !memory_globals::crash_on_memory_leaks(), __func__,
		"total_allocated() == 0 || !memory_globals::crash_on_memory_leaks()",
		"Memory leak in system `%s`. %u bytes leaked.", name(), unsigned(total_allocated()));
}

uint64_t PageAllocator::allocated_size(void *p) { return virtual_memory::committed_size(p); }

uint64_t PageAllocator::total_allocated() { return _total.load(std::memory_order_relaxed); }

AllocationResult PageAllocator::alloc(uint64_t size, uint32_t align)
{
	const AllocationResult result = alloc_unfilled(size, align);
	std::memset(result.p, memory_utilities::NEW_FILL, result.size);
	return result;
}

AllocationResult PageAllocator::alloc_unfilled(uint64_t size, uint32_t align)
{
	// A request of 0 still takes one page; with 64 KiB pages, 70000 bytes become 131072.
	const uint64_t rounded = memory_utilities::align_up(size ? size : 1, _page_size);
	return {allocate_vmemory(nullptr, rounded, align, 0, 0), rounded};
}

uint64_t PageAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	// Asked for before the release, while p still names a live reservation.
	const uint64_t size = allocated_size(p);
	_total.fetch_sub(size);
	const bool res = virtual_memory::release(p);
	GV_ASSERT_TEXT(res, "gorvane::page_allocator::release_vmemory", "res", "Assertion failed");
	return size;
}

void PageAllocator::check_alignment(uint32_t align, uint32_t flags) const
{
	const uint64_t limit = (flags & LARGE) ? LARGE_UNIT : _alignment_limit;
	GV_ASSERT_TEXT(align <= limit, "gorvane::PageAllocator::allocate_vmemory", "align <= alignment_limit",
		"Assertion failed");
}

void *PageAllocator::allocate_vmemory(void *address, uint64_t size, uint32_t align, uint32_t flags, uint32_t)
{
	check_alignment(align, flags);
	const uint64_t rounded = memory_utilities::align_up(size, unit(flags));
	void *ptr = virtual_memory::reserve(address, rounded, align);
	if (ptr && virtual_memory::commit(ptr, rounded)) {
		_total.fetch_add(rounded);
		return ptr;
	}
	// Saved at once, because releasing the range may overwrite errno before the message is built.
	const int code = errno;
	if (ptr)
		virtual_memory::release(ptr);
	out_of_memory();
	// One buffer per thread, so threads failing together do not mix their texts.
	static thread_local char text[256];
	virtual_memory::error_text(code, text, sizeof text);
	GV_FATAL("gorvane::PageAllocator::allocate_vmemory", "ptr",
		"Page allocator '%s' failed allocating %u bytes, total %u, last error: `%s`, error code: %d", name(),
		unsigned(rounded), unsigned(total_allocated()), text, code);
	return nullptr;
}

void *PageAllocator::reserve_vmemory(void *address, uint64_t size, uint32_t align, uint32_t flags, uint32_t)
{
	check_alignment(align, flags);
	return virtual_memory::reserve(address, memory_utilities::align_up(size, unit(flags)), align);
}

bool PageAllocator::commit_vmemory(void *address, uint64_t size, uint32_t flags, uint32_t)
{
	const uint64_t rounded = memory_utilities::align_up(size, unit(flags));
	// Counted only after the commit succeeds, so a refusal leaves the total untouched.
	if (!virtual_memory::commit(address, rounded))
		return false;
	_total.fetch_add(rounded);
	return true;
}

void PageAllocator::decommit_vmemory(void *address, uint64_t size)
{
	// There is no flags argument: a range committed in LARGE units has to be passed with its full
	// 2 MiB multiple, or the total would not balance.
	const uint64_t rounded = memory_utilities::align_up(size, _page_size);
	_total.fetch_sub(rounded);
	const bool res = virtual_memory::decommit(address, rounded);
	GV_ASSERT_TEXT(res, "gorvane::page_allocator::decommit_vmemory", "res", "Assertion failed");
}

void PageAllocator::release_vmemory(void *address, uint64_t)
{
	// Subtracts the size looked up for the address and ignores the size argument; the lookup must
	// come before the release.
	_total.fetch_sub(allocated_size(address));
	const bool res = virtual_memory::release(address);
	GV_ASSERT_TEXT(res, "gorvane::page_allocator::release_vmemory", "res", "Assertion failed");
}

virtual_memory::Range PageAllocator::find_free_address_range(uint64_t size, uint64_t align)
{
	return virtual_memory::find_free_range_below_4g(size, align);
}

} // namespace gorvane
