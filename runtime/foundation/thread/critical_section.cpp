/*
 * Acquires by waiting or by one try; a failed try starts out released, so destruction unlocks
 * nothing.
 */
#include "foundation/thread/critical_section.h"

namespace gorvane {

CriticalSectionHolder::CriticalSectionHolder(CriticalSection &cs, bool try_only) : _cs(&cs), _released(false)
{
	if (!try_only) {
		cs.lock();
		return;
	}
	_released = !cs.try_lock();
}

void CriticalSectionHolder::unlock()
{
	if (_released)
		return;
	_released = true;
	_cs->unlock();
}

} // namespace gorvane
