/*
 * Forwards requests to the backing allocator while keeping a count of live blocks and bytes, which
 * the destructor checks for leaks. Only alloc and dealloc change the counters; the locked_ calls
 * go straight to the backing allocator uncounted.
 */
#include "foundation/memory/trace_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/error/logging.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/profiler.h"

namespace gorvane {

// The base is told SAFE whatever the caller asked for; the requested mode only decides whether
// _lock is set.
TraceAllocator::TraceAllocator(const char *name, Allocator &backing, ThreadSafety thread_safety)
	: Allocator(name, ThreadSafety::SAFE), _backing(&backing), _requested_safety(thread_safety),
	  _section(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_section : nullptr)
{}

TraceAllocator::~TraceAllocator()
{
	const uint64_t allocations = _allocations.load();
	const uint64_t bytes = _bytes.load();
	if (allocations != 0 || bytes != 0) {
		const char *name = _name ? _name : "";
		logging::error("TraceAllocator",
			error::format("Memory leak in system `%s`. %u allocations totaling %u bytes leaked.", name,
				unsigned(allocations), unsigned(bytes)));
		if (memory_globals::crash_on_memory_leaks())
			GV_FAIL("gorvane::TraceAllocator::~TraceAllocator", "Memory leaks in %s", name);
	}
}

AllocationResult TraceAllocator::alloc(uint64_t size, uint32_t align)
{
	// Not counted, which matches dealloc: it ignores null, so a count made here would never be
	// taken back.
	if (size == 0)
		return {nullptr, 0};
	CriticalSectionHolder hold(_lock, "TraceAllocator::alloc");
	const AllocationResult r = _backing->allocate_with_result(size, align);
	++_allocations;
	// Adds what the backing allocator reports, not what was requested. Over a SlotAllocator a
	// 100-byte request adds 112, and dealloc subtracts the same 112, so the total returns to zero.
	_bytes += r.size;
	return r;
}

uint64_t TraceAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	CriticalSectionHolder hold(_lock, "TraceAllocator::dealloc");
	--_allocations;
	const uint64_t size = _backing->deallocate(p);
	_bytes -= size;
	return size;
}

uint64_t TraceAllocator::allocated_size(void *p)
{
	CriticalSectionHolder hold(_lock, "TraceAllocator::allocated_size");
	return _backing->allocated_size(p);
}

void TraceAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
