#include "foundation/thread/critical_section.h"

namespace gorvane {

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&_mutex); }

void CriticalSection::lock() { pthread_mutex_lock(&_mutex); }

void CriticalSection::unlock() { pthread_mutex_unlock(&_mutex); }

bool CriticalSection::try_lock() { return pthread_mutex_trylock(&_mutex) == 0; }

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
