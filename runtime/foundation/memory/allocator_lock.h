#pragma once

// Scope guard of the thread-safe allocators: holds the allocator's lock when its thread-safe flag
// is exactly 1 and does nothing for any other value.

#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace gorvane {

class AllocatorLock
{
public:
	AllocatorLock(uint32_t thread_safe, CriticalSection &cs) : _thread_safe(thread_safe), _cs(&cs)
	{
		if (_thread_safe == 1)
			_cs->lock();
	}
	~AllocatorLock()
	{
		if (_thread_safe == 1)
			_cs->unlock();
	}
	AllocatorLock(const AllocatorLock &) = delete;
	AllocatorLock &operator=(const AllocatorLock &) = delete;

private:
	uint32_t _thread_safe;
	CriticalSection *_cs;
};

} // namespace gorvane
