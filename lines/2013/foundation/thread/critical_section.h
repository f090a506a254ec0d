#pragma once

// The one lock of the 2013 foundation: re-entrant for the thread that holds it (the logging and
// assertion paths lock again while they hold it), with two scope holders.
//
// - CriticalSectionHolder (waiting form): locks, or with try_only only tries; release() unlocks
//   once, a second release and a release of a lock that was not taken do nothing.
// - ConditionalLock: locks only when engaged; the thread-safe allocators hold theirs this way, in
//   every section, with one thread too: a section runs user code (a backing allocator, the crash
//   callbacks of an assertion), and a thread started there waits for the section.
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
	ConditionalLock(CriticalSection &cs, bool engaged) : _cs(engaged ? &cs : nullptr)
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
