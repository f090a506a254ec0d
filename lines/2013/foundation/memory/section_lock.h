#pragma once

// The lock an allocator's sections take: its own, or, while the allocator is a part of another
// one, that owner's. The generic allocator's traces are its parts from construction, its slot and
// heap allocators while it exists: the owner's section and its part's are then one section under
// one lock, which every direct caller of the part takes too.
//  - An allocator becomes a part, and stops being one, only while no other thread uses it: a thread
//    that waits on the lock the part had before would enter beside one that took the new lock.
//  - An allocator is a part of one owner at a time ("Allocator is already a part of another
//    allocator", and it stays the first owner's); the owner's lock outlives the sharing.

#include "foundation/error/assert.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class SectionLock
{
public:
	// The allocator's own lock.
	SectionLock() = default;
	// A part from the start: `owner` from now on.
	explicit SectionLock(CriticalSection &owner) : _in_use(&owner) {}
	SectionLock(const SectionLock &) = delete;
	SectionLock &operator=(const SectionLock &) = delete;

	// The lock the sections take now.
	CriticalSection &in_use() const { return *_in_use; }

	// Makes the allocator a part of the one whose lock is `owner`.
	void share(CriticalSection &owner)
	{
		GV_ASSERT_MESSAGE(_in_use == &_own, "Allocator is already a part of another allocator");
		if (_in_use == &_own)
			_in_use = &owner;
	}
	// Back to the allocator's own lock.
	void unshare() { _in_use = &_own; }

private:
	CriticalSection _own;
	CriticalSection *_in_use = &_own;
};

} // namespace gorvane
