#pragma once

// The process-wide list of named allocators, newest first, linked through the allocators' own
// _next/_prev fields; it holds no memory. Changed only under its lock.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class AllocatorRegistry
{
public:
	// Links a at the head; a must not be linked.
	void add(Allocator &a);
	// Unlinks a and clears its links; an allocator that is not linked leaves the list unchanged.
	void remove(Allocator &a);
	// The most recently added allocator, null when empty.
	Allocator *head() const { return _head; }

private:
	Allocator *_head = nullptr;
	CriticalSection _lock;
};

namespace memory_globals {

// The registry named allocators enrol in, or null when none exists.
AllocatorRegistry *allocator_registry();
// Installs (or, with null, withdraws) the registry; the memory globals' init and shutdown call it.
void set_allocator_registry(AllocatorRegistry *registry);

} // namespace memory_globals

} // namespace gorvane
