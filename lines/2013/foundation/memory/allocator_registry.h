#pragma once

// The list of live named allocators: intrusive through each allocator's _next and _prev, newest at
// the head, changed only under the registry's lock. add() asserts that the allocator is not listed.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class AllocatorRegistry
{
public:
	void add(Allocator &a);
	void remove(Allocator &a);

	// Newest first; read while no allocator is made or destroyed.
	Allocator *head() const { return _head; }
	// Links agree both ways and the head has no predecessor.
	bool check() const;

private:
	Allocator *_head = nullptr;
	CriticalSection _lock;
};

} // namespace gorvane
