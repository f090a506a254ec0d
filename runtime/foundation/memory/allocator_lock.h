#pragma once

// Scope guard of the thread-safe allocators: holds the allocator's lock when its thread-safe flag
// is exactly 1 and does nothing for any other value. It is taken with one thread too (where taking
// it is a plain read and write): a section runs user code (a backing allocator, the crash callbacks
// of an assertion), and a thread started there waits for the section.

#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace gorvane {

class AllocatorLock
{
public:
	AllocatorLock(uint32_t thread_safe, CriticalSection &cs) : _cs(thread_safe == 1 ? &cs : nullptr)
	{
		if (_cs)
			_cs->lock();
	}
	~AllocatorLock()
	{
		if (_cs)
			_cs->unlock();
	}
	AllocatorLock(const AllocatorLock &) = delete;
	AllocatorLock &operator=(const AllocatorLock &) = delete;

private:
	// The lock taken, or null.
	CriticalSection *_cs;
};

} // namespace gorvane
