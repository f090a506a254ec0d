#pragma once

// Scope guard of the thread-safe allocators: holds the allocator's lock when its thread-safe flag
// is exactly 1 and does nothing for any other value. While the process has one thread and the lock
// is free, it is not taken: an allocator's section starts no thread, so none can enter meanwhile
// (glibc's allocator skips its lock the same way).

#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace gorvane {

class AllocatorLock
{
public:
	AllocatorLock(uint32_t thread_safe, CriticalSection &cs)
		: _cs(thread_safe == 1 && !cs.free_and_alone() ? &cs : nullptr)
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
