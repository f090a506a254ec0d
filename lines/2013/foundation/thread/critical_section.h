#pragma once

// The one lock of the 2013 foundation: re-entrant for the thread that holds it (the logging and
// assertion paths lock again while they hold it), with two scope holders.
//
// - CriticalSectionHolder (waiting form): locks, or with try_only only tries; release() unlocks
//   once, a second release and a release of a lock that was not taken do nothing.
// - ConditionalLock: locks only when engaged; the thread-safe allocators hold theirs this way. While
//   the process has one thread and the lock is free, it is not taken: an allocator's section starts
//   no thread, so none can enter meanwhile (glibc's allocator skips its lock the same way).
//
// Taking a free lock costs one atomic operation (none while the process has one thread); a thread
// that finds it held spins up to 4000 times (the spin count of every lock of the line), then sleeps.

#include "recursive_lock/recursive_lock.h"

namespace gorvane {

class CriticalSection
{
public:
	constexpr CriticalSection() = default;
	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

	void lock() { _lock.lock(); }
	void unlock() { _lock.unlock(); }
	// True when the lock was taken.
	bool try_lock() { return _lock.try_lock(); }
	// The process has one thread and the lock is free: a section that starts no thread may skip it.
	bool free_and_alone() const { return _lock.free_and_alone(); }

private:
	recursive_lock::RecursiveLock _lock;
};

class CriticalSectionHolder
{
public:
	CriticalSectionHolder(CriticalSection &cs, bool try_only = false);
	~CriticalSectionHolder() { release(); }
	CriticalSectionHolder(const CriticalSectionHolder &) = delete;
	CriticalSectionHolder &operator=(const CriticalSectionHolder &) = delete;

	bool holds() const { return !_released; }
	void release();

private:
	CriticalSection *_cs;
	bool _released;
};

class ConditionalLock
{
public:
	ConditionalLock(CriticalSection &cs, bool engaged) : _cs(engaged && !cs.free_and_alone() ? &cs : nullptr)
	{
		if (_cs)
			_cs->lock();
	}
	~ConditionalLock()
	{
		if (_cs)
			_cs->unlock();
	}
	ConditionalLock(const ConditionalLock &) = delete;
	ConditionalLock &operator=(const ConditionalLock &) = delete;

private:
	// The lock taken, or null.
	CriticalSection *_cs;
};

} // namespace gorvane
