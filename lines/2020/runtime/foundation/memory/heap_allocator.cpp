/*
 * Runs a general heap by passing requests to an mspace and feeding that space memory. alloc and
 * locked_allocate both go through allocate_block, which fills and counts the block; the two
 * freeing methods undo the count. To grow or shrink, the space calls morecore, which moves _break
 * through the reserved range. There _committed is the distance from _base to _break, and owns
 * relies on it. A heap over a fixed buffer has neither _break nor _backing.
 */
#include "foundation/memory/heap_allocator.h"

#include <cstring>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"

namespace gorvane {

namespace {
// The same failure value that the system's sbrk and mmap use.
void *const FAILED = reinterpret_cast<void *>(~uintptr_t(0));
}

HeapAllocator::HeapAllocator(const char *name, PageAllocator &backing, ThreadSafety thread_safety,
	uint64_t initial_size, uint64_t largest_size, uint32_t flags)
	: Allocator(name, thread_safety), _backing(&backing),
	  _cs(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_cs : nullptr), _flags(flags)
{
	GV_ASSERT_TEXT(name && *name, __func__, "name && *name", "Assertion failed");
	GV_ASSERT(initial_size <= largest_size);
	_unit = (flags & LARGE_UNITS) ? uint32_t(MSPACE_UNIT) : backing.page_size();
	// Rounded up to whole units: 3 MiB in units of 2 MiB reserves 4 MiB.
	uint64_t size = memory_utilities::align_up(largest_size, _unit);
	void *hint = nullptr;
	// The free range found may be smaller than wanted; the heap then settles for that size.
	if (flags & BELOW_4G) {
		const virtual_memory::Range range = PageAllocator::find_free_address_range(size, _unit);
		hint = reinterpret_cast<void *>(range.start);
		size = range.size < size ? range.size : size;
	}
	// Set before the space is created, because creating it may already call morecore on this heap.
	_base = _break = static_cast<char *>(
		size ? backing.reserve_vmemory(hint, size, _unit, flags & LARGE_UNITS, 0) : nullptr);
	_reserved = _base ? size : 0;
	// An initial size below MSPACE_UNIT gives 0 here, where the plain subtraction would wrap
	// around.
	const uint64_t capacity = initial_size < MSPACE_UNIT ? 0 : initial_size - MSPACE_UNIT;
	_mspace = _base ? create_mspace(capacity, 0, this, initial_size) : nullptr;
	check_created();
}

HeapAllocator::HeapAllocator(const char *name, void *buffer, uint64_t size, ThreadSafety thread_safety)
	: Allocator(name, thread_safety),
	  _cs(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_cs : nullptr)
{
	// _break stays null, which tells the destructor that the buffer is the caller's. Committed
	// equals reserved from the start, so owns covers the whole buffer.
	_base = static_cast<char *>(buffer);
	_reserved = _committed = size;
	_mspace = create_mspace_with_base(buffer, size, 0, this);
	check_created();
}

// Both constructors end here; a failed reservation also arrives as a null _mspace.
void HeapAllocator::check_created()
{
	if (_mspace)
		return;
	out_of_memory();
	GV_FATAL(__func__, "_mspace != nullptr", "failed to create heap");
}

HeapAllocator::~HeapAllocator()
{
	GV_ASSERT_TEXT(_size == 0 || !memory_globals::crash_on_memory_leaks(), __func__,
		"_size == 0 || !memory_globals::crash_on_memory_leaks()",
		"Memory leak in system `%s`. %u bytes leaked.", name(), unsigned(_size));
	// The space has to end before the range it lives in is released.
	if (_mspace)
		destroy_mspace(_mspace);
	if (_break)
		_backing->release_vmemory(_base, _reserved);
}

uint64_t HeapAllocator::allocated_size(void *p) { return mspace_usable_size(p); }

uint64_t HeapAllocator::total_allocated() { return _committed; }

uint64_t HeapAllocator::used_size() { return _size + MSPACE_FIXED_OVERHEAD; }

void HeapAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

// Does nothing on a heap made without thread safety, so a caller can use the locked calls on
// either kind.
void HeapAllocator::lock()
{
	if (_lock)
		_lock->lock();
}

void HeapAllocator::unlock()
{
	if (_lock)
		_lock->unlock();
}

// The caller holds the lock, where the heap has one. Failure is fatal for alloc; for
// locked_allocate it raises an assertion and, if that returns, yields null.
AllocationResult HeapAllocator::allocate_block(uint64_t size, uint32_t align, bool report_out_of_memory)
{
	GV_ASSERT_TEXT(
		(align & (align - 1)) == 0, __func__, "(align & (align - 1)) == 0", "alignment must be a power of 2");
	void *p = mspace_memalign(_mspace, align, size);
	if (!p) {
		if (report_out_of_memory) {
			out_of_memory();
			GV_FATAL(__func__, "p != nullptr", "out of memory");
		} else {
			GV_ASSERT_TEXT(false, __func__, "p != nullptr", "out of memory");
		}
		return {nullptr, 0};
	}
	const uint64_t usable = mspace_usable_size(p);
	// Counts what the space really gave: a request for 100 bytes with a usable size of 104 adds
	// 112. Freeing asks for the usable size again and subtracts the same sum.
	_size += usable + 8;
	if (_size > _peak)
		_peak = _size;
	std::memset(p, memory_utilities::NEW_FILL, usable);
	return {p, usable};
}

AllocationResult HeapAllocator::alloc(uint64_t size, uint32_t align)
{
	CriticalSectionHolder hold(_lock);
	return allocate_block(size, align, true);
}

void *HeapAllocator::locked_allocate(uint64_t size, uint32_t align)
{
	GV_ASSERT(size > 0);
	return allocate_block(size, align, false).p;
}

uint64_t HeapAllocator::locked_deallocate(void *p)
{
	// Read before mspace_free, after which p must not be examined. A usable size of 0 ends the
	// call without filling or counting.
	const uint64_t usable = mspace_usable_size(p);
	if (usable == 0)
		return 0;
	std::memset(p, memory_utilities::FREED_FILL, usable);
	_size -= usable + 8;
	mspace_free(_mspace, p);
	return usable;
}

uint64_t HeapAllocator::dealloc(void *p)
{
	const uint64_t usable = mspace_usable_size(p);
	if (usable == 0)
		return 0;
	// The block is still the caller's own until mspace_free, so a long fill need not hold up other
	// threads.
	std::memset(p, memory_utilities::FREED_FILL, usable);
	CriticalSectionHolder hold(_lock);
	_size -= usable + 8;
	mspace_free(_mspace, p);
	return usable;
}

// Works like sbrk: returns the old break, and an increment of 0 just reports it.
void *HeapAllocator::morecore(intptr_t increment, HeapAllocator *heap)
{
	char *previous = heap->_break;
	if (increment > 0 && heap->_committed + uint64_t(increment) > heap->_reserved) {
		// Reserves the missing part directly behind the range. With 64 KiB reserved, 60 committed
		// and 16 wanted, 12 KiB are missing, which units of 4 KiB leave at 12.
		const uint64_t extra = memory_utilities::align_up(
			uint64_t(increment) - (heap->_reserved - heap->_committed), heap->_unit);
		if (!heap->_backing->reserve_vmemory(
				heap->_base + heap->_reserved, extra, heap->_unit, heap->_flags & LARGE_UNITS, 0))
			return FAILED;
		heap->_reserved += extra;
	}
	// If the commit fails, _break and _committed have not moved; a reservation just added is kept
	// for the next attempt.
	if (increment > 0) {
		// A refused commit is the space's failure road, not a fault on first touch.
		if (!heap->_backing->commit_vmemory(previous, uint64_t(increment), heap->_flags & LARGE_UNITS, 0))
			return FAILED;
		heap->_break += increment;
	} else if (increment < 0) {
		// Lowered first, so that _break marks the start of the memory to decommit.
		heap->_break += increment;
		heap->_backing->decommit_vmemory(heap->_break, uint64_t(-increment));
	}
	// A negative increment wraps as unsigned, and the addition then subtracts it.
	heap->_committed += uint64_t(increment);
	return previous;
}

void *HeapAllocator::mmap(uint64_t size, HeapAllocator *heap)
{
	GV_FAIL(__func__, "Cannot grow heap for `%s`, commited: %u, reserved: %u, mmap requested: %u",
		heap->name(), unsigned(heap->_committed), unsigned(heap->_reserved), unsigned(size));
	return FAILED;
}

int HeapAllocator::munmap(void *, uint64_t size, HeapAllocator *heap)
{
	GV_FAIL(__func__, "munmap is not supported on heap `%s`, commited: %u, reserved: %u, munmap size: %u",
		heap->name(), unsigned(heap->_committed), unsigned(heap->_reserved), unsigned(size));
	return -1;
}

} // namespace gorvane
