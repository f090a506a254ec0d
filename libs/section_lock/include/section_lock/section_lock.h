#pragma once

// The lock an allocator's sections take: its own, or, while the allocator is a part of another
// one, that owner's, so that the owner's section and its part's are one section under one lock,
// which every direct caller of the part takes too. A generic allocator makes its slot and heap
// allocators its parts for its lifetime; its trace routes are its parts from their construction.
//  - An allocator becomes a part, and stops being one, only while no other thread uses it: a thread
//    that waits on the lock the part had before would enter beside one that took the new lock.
//  - An allocator is a part of one owner at a time: share() refuses a second owner and changes
//    nothing; unshare() leaves only the owner named, so a refused owner cannot take the part back
//    from the first.
//  - The owner's lock outlives the sharing. Lock is the line's lock type; only its address is used.

namespace section_lock {

template <class Lock> class SectionLock
{
public:
	// The allocator's own lock.
	SectionLock() = default;
	// A part from the start: `owner` from now on.
	explicit SectionLock(Lock &owner) : _in_use(&owner) {}
	SectionLock(const SectionLock &) = delete;
	SectionLock &operator=(const SectionLock &) = delete;

	// The lock the sections take now.
	Lock &in_use() const { return *_in_use; }
	bool is_part() const { return _in_use != &_own; }

	// Makes the allocator a part of the one whose lock is `owner`; false, changing nothing, when it
	// is a part of another already.
	bool share(Lock &owner)
	{
		if (is_part() && _in_use != &owner)
			return false;
		_in_use = &owner;
		return true;
	}
	// Back to the allocator's own lock, when `owner`'s is the one in use.
	void unshare(Lock &owner)
	{
		if (_in_use == &owner)
			_in_use = &_own;
	}

private:
	Lock _own;
	Lock *_in_use = &_own;
};

} // namespace section_lock
