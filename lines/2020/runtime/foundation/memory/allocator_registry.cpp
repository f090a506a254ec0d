/*
 * Keeps allocators in a doubly linked list threaded through their own _prev and _next, so listing
 * one needs no allocation. Each operation holds _lock from start to end.
 */
#include "foundation/memory/allocator_registry.h"

#include "foundation/error/assert.h"

namespace gorvane {

void AllocatorRegistry::add(Allocator &a)
{
	CriticalSectionHolder hold(_lock);
	GV_ASSERT_TEXT(a._prev == nullptr, __func__, "a._prev == 0", "Assertion failed");
	GV_ASSERT_TEXT(a._next == nullptr, __func__, "a._next == 0", "Assertion failed");
	a._next = _head;
	if (_head)
		_head->_prev = &a;
	_head = &a;
}

void AllocatorRegistry::remove(Allocator &a)
{
	CriticalSectionHolder hold(_lock);
	// No predecessor means `a` is the head, so the head moves on.
	if (a._prev)
		a._prev->_next = a._next;
	else
		_head = a._next;
	if (a._next)
		a._next->_prev = a._prev;
	// add() asserts that both links are null.
	a._next = a._prev = nullptr;
}

const char *AllocatorRegistry::check()
{
	CriticalSectionHolder hold(_lock);
	if (_head && _head->_prev)
		return "the head has a previous allocator";
	for (Allocator *a = _head; a; a = a->_next)
		if (a->_next && a->_next->_prev != a)
			return "a next allocator does not link back";
	return nullptr;
}

} // namespace gorvane
