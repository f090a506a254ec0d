#pragma once

// Whether a lock is held, seen from outside: a thread of its own tries the lock and lets go at once.

#include "foundation/thread/critical_section.h"

namespace gorvane_test {

// True when another thread can take cs right now (it is released again before this returns).
bool other_thread_can_lock(gorvane::CriticalSection &cs);

} // namespace gorvane_test
