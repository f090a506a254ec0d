/*
 * Takes a lock for a scope; a failed try starts out as released, so release() leaves that lock
 * alone.
 */
#include "foundation/thread/critical_section.h"

namespace gorvane {

CriticalSectionHolder::CriticalSectionHolder(CriticalSection &cs, bool try_only) : _cs(&cs), _released(false)
{
	if (try_only)
		_released = !_cs->try_lock();
	else
		_cs->lock();
}

void CriticalSectionHolder::release()
{
	if (_released)
		return;
	_released = true;
	_cs->unlock();
}

} // namespace gorvane
