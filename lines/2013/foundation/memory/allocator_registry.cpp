/*
 * Allocators enlist and delist themselves: the base constructor calls add() and the destructor
 * remove(), each relinking only the neighbours, so neither walks the list.
 */
#include "foundation/memory/allocator_registry.h"

#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"

namespace gorvane {

Allocator::Allocator(const char *name) : _next(nullptr), _prev(nullptr), _name(name)
{
	if (_name && memory_globals::allocator_registry())
		memory_globals::allocator_registry()->add(*this);
}

Allocator::~Allocator()
{
	if (_name && memory_globals::allocator_registry())
		memory_globals::allocator_registry()->remove(*this);
}

void AllocatorRegistry::add(Allocator &a)
{
	CriticalSectionHolder hold(_lock);
	GV_ASSERT(a._prev == 0);
	GV_ASSERT(a._next == 0);
	a._next = _head;
	if (_head)
		_head->_prev = &a;
	_head = &a;
}

void AllocatorRegistry::remove(Allocator &a)
{
	CriticalSectionHolder hold(_lock);
	// Without a predecessor, the allocator is either the head or not listed; testing for the head
	// lets one made before the registry, its links still null, pass through without disturbing the
	// list.
	if (a._prev)
		a._prev->_next = a._next;
	else if (_head == &a)
		_head = a._next;
	if (a._next)
		a._next->_prev = a._prev;
	a._next = nullptr;
	a._prev = nullptr;
}

bool AllocatorRegistry::check() const
{
	if (_head && _head->_prev)
		return false;
	for (const Allocator *a = _head; a; a = a->_next) {
		if (a->_next && a->_next->_prev != a)
			return false;
	}
	return true;
}

} // namespace gorvane
