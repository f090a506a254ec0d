/*
 * Puts checks around each allocator's own alloc() and dealloc(). Unless the allocator is SAFE, an
 * atomic count shows whether a call overlaps another, and each result is tested for alignment.
 * Construction and destruction also link a named allocator into the registry and take it out. The
 * other virtuals are defaults for allocators that have nothing better to report.
 */
#include "foundation/memory/allocator.h"

#include "foundation/error/assert.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

namespace {

const char *name_or_empty(const char *name) { return name ? name : ""; }

// Counts a thread inside the allocator for a scope; leaving by an exception (the throwing error
// mode) counts it out too.
struct Entry
{
	// fetch_add returns the count before this entry, so 0 means nobody else is inside. A second
	// entry gets 1, and the message prints 2.
	explicit Entry(std::atomic<int8_t> &entries) : _entries(entries), previous(entries.fetch_add(1)) {}
	~Entry() { _entries.fetch_sub(1); }
	std::atomic<int8_t> &_entries;
	const int previous;
};

constexpr const char *NO_LOCK = "This allocator doesn't have lock/unlock implemented.";

} // namespace

Allocator::Allocator(const char *name, ThreadSafety thread_safety) : _thread_safe(thread_safety), _name(name)
{
	if (_name && memory_globals::registry())
		memory_globals::registry()->add(*this);
}

Allocator::~Allocator()
{
	if (_name && memory_globals::registry())
		memory_globals::registry()->remove(*this);
}

AllocationResult Allocator::allocate_with_result(uint64_t size, uint32_t align)
{
	AllocationResult result;
	if (_thread_safe == ThreadSafety::SAFE) {
		// The count serves only the check below, which a SAFE allocator never fails: not counting
		// spares two locked operations a call.
		result = alloc(size, align);
	} else {
		// Has to be a named object: it lives until the end of the block, so the count covers
		// alloc() as well. An alloc() that calls back into its own allocate() on the same thread
		// also trips the check.
		const Entry entry(_entries);
		const int count = entry.previous;
		GV_ASSERT_TEXT(_thread_safe == ThreadSafety::SAFE || count == 0,
			"gorvane::Allocator::allocate_with_result", "_thread_safe == ThreadSafety::SAFE || count == 0",
			"Allocator '%s' is not thread safe, and there is currently more than one thread accessing it. "
			"count: %i",
			name_or_empty(_name), count + 1);
		result = alloc(size, align);
	}
	GV_ASSERT_TEXT(memory_utilities::is_aligned(result.p, align), "gorvane::Allocator::allocate_with_result",
		"memory_utilities::is_aligned(result.p, align)",
		"Allocator '%s' returns a result that does not match the alignment '%u'", name_or_empty(_name),
		align);
	return result;
}

void *Allocator::allocate(uint64_t size, uint32_t align)
{
	// The qualified name bypasses virtual dispatch, so an allocator that overrides
	// allocate_with_result() must override this too if both are to behave alike.
	return Allocator::allocate_with_result(size, align).p;
}

uint64_t Allocator::deallocate(void *p)
{
	if (_thread_safe == ThreadSafety::SAFE)
		return dealloc(p);
	// Uses the same counter as allocation, so freeing during another thread's allocation is caught
	// too.
	const Entry entry(_entries);
	const int count = entry.previous;
	GV_ASSERT_TEXT(_thread_safe == ThreadSafety::SAFE || count == 0, "gorvane::Allocator::deallocate",
		"_thread_safe == ThreadSafety::SAFE || count == 0",
		"Allocator '%s' is not thread safe, and there is currently more than one thread it. count: %i",
		name_or_empty(_name), count + 1);
	return dealloc(p);
}

uint64_t Allocator::total_allocated() { return 0; }

// Calls the virtual, so overriding total_allocated() alone changes both answers.
uint64_t Allocator::used_size() { return total_allocated(); }

void Allocator::backing_allocators(Vector<Allocator *> &) {}

bool Allocator::is_temp_allocator() { return false; }

void Allocator::lock() { GV_FAIL("gorvane::Allocator::lock", "%s", NO_LOCK); }

void *Allocator::locked_allocate(uint64_t, uint32_t)
{
	GV_FAIL("gorvane::Allocator::locked_allocate", "%s", NO_LOCK);
	return nullptr;
}

uint64_t Allocator::locked_deallocate(void *)
{
	GV_FAIL("gorvane::Allocator::locked_deallocate", "%s", NO_LOCK);
	return 0;
}

void Allocator::unlock() { GV_FAIL("gorvane::Allocator::unlock", "%s", NO_LOCK); }

} // namespace gorvane
