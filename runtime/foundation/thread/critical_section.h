#pragma once

// The foundation's lock. A CriticalSection is recursive: the owning thread may lock it again and
// must unlock it as often before another thread gets it. It is constant-initialised, so locks with
// static storage are usable before and during static construction. Taking a free lock costs one
// atomic operation (none while the process has one thread); a thread that finds it held spins up to 4000 times, then sleeps.

#include "recursive_lock/recursive_lock.h"

namespace gorvane {

class CriticalSection
{
public:
	constexpr CriticalSection() = default;
	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

	// Waits as long as needed.
	void lock() { _lock.lock(); }
	// Leaves once; the lock is free when every lock() has been matched.
	void unlock() { _lock.unlock(); }
	// Tries once; true when the lock was taken.
	bool try_lock() { return _lock.try_lock(); }

private:
	recursive_lock::RecursiveLock _lock;
};

// Scope guard: holds `cs` from construction to destruction or to the first unlock().
class CriticalSectionHolder
{
public:
	// try_only: take the lock only if it is free now; check held() afterwards.
	explicit CriticalSectionHolder(CriticalSection &cs, bool try_only = false);
	~CriticalSectionHolder() { unlock(); }
	CriticalSectionHolder(const CriticalSectionHolder &) = delete;
	CriticalSectionHolder &operator=(const CriticalSectionHolder &) = delete;

	// Releases the lock if held; further calls do nothing.
	void unlock();
	bool held() const { return !_released; }

private:
	CriticalSection *_cs;
	bool _released;
};

} // namespace gorvane
