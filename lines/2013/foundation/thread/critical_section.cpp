#include "foundation/thread/critical_section.h"

namespace gorvane {

// Windows critical sections spin 4000 times before they sleep; a recursive mutex keeps their
// re-entrance, which is what the callers rely on. The spin has no counterpart here.
CriticalSection::CriticalSection()
{
	pthread_mutexattr_t attributes;
	pthread_mutexattr_init(&attributes);
	pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&_mutex, &attributes);
	pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&_mutex); }

void CriticalSection::lock() { pthread_mutex_lock(&_mutex); }

void CriticalSection::unlock() { pthread_mutex_unlock(&_mutex); }

bool CriticalSection::try_lock() { return pthread_mutex_trylock(&_mutex) == 0; }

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
