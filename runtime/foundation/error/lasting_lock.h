#pragma once

// A lock of the failure path that exists from start-up and is never destroyed: the crash report
// keeps its lock while the process exits, and exit-time destructors must not tear down a held lock.

#include "foundation/thread/critical_section.h"

namespace gorvane {

union LastingLock
{
	constexpr LastingLock() : lock() {}
	~LastingLock() {}
	CriticalSection lock;
};

} // namespace gorvane
