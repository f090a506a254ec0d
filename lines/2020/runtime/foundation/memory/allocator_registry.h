#pragma once

// AllocatorRegistry: every live named allocator, as a list through the allocators' own links,
// newest first. Readers walk it from head() along _next while they hold lock().

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class AllocatorRegistry
{
public:
	// Asserts that `a` is in no list (both links null).
	void add(Allocator &a);
	void remove(Allocator &a);
	Allocator *head() const { return _head; }
	CriticalSection &lock() { return _lock; }

	// Walks the list and its back links; null when sound, else the broken rule.
	const char *check();

private:
	Allocator *_head = nullptr;
	CriticalSection _lock;
};

} // namespace gorvane
