/*
 * Keeps a doubly linked list threaded through the allocators, so adding and removing take constant
 * time and allocate nothing.
 */
#include "foundation/memory/allocator_registry.h"

#include "foundation/error/assert.h"

namespace gorvane {

void AllocatorRegistry::add(Allocator &a)
{
	CriticalSectionHolder holder(_lock);
	GV_ASSERT(a._prev == 0);
	GV_ASSERT(a._next == 0);
	a._next = _head;
	if (_head)
		_head->_prev = &a;
	_head = &a;
}

void AllocatorRegistry::remove(Allocator &a)
{
	CriticalSectionHolder holder(_lock);
	// Only the head has no _prev, so any other allocator without one is not in the list.
	if (!a._prev && _head != &a)
		return;
	if (a._prev)
		a._prev->_next = a._next;
	else
		_head = a._next;
	if (a._next)
		a._next->_prev = a._prev;
	// Cleared links let the allocator be added again, since add asserts both are null.
	a._next = nullptr;
	a._prev = nullptr;
}

namespace memory_globals {

namespace {
AllocatorRegistry *_allocator_registry = nullptr;
}

AllocatorRegistry *allocator_registry() { return _allocator_registry; }

void set_allocator_registry(AllocatorRegistry *registry) { _allocator_registry = registry; }

} // namespace memory_globals

} // namespace gorvane
