/*
 * Builds waitable flags from a mutex and a condition variable, and lets one thread wait for two of
 * them. RawEvent guards its flag with the mutex; Event adds a second lock that covers both the
 * signal and its forwarding.
 */
#include "foundation/thread/event.h"

#include "foundation/error/assert.h"

#include <ctime>

namespace gorvane {

RawEvent::RawEvent(bool manual_reset, bool initially_set) : _manual_reset(manual_reset), _set(initially_set)
{
	pthread_mutex_init(&_mutex, nullptr);
	pthread_condattr_t attributes;
	pthread_condattr_init(&attributes);
	// Must be the clock that the timed wait reads its deadline from.
	pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
	pthread_cond_init(&_condition, &attributes);
	pthread_condattr_destroy(&attributes);
}

RawEvent::~RawEvent()
{
	pthread_cond_destroy(&_condition);
	pthread_mutex_destroy(&_mutex);
}

void RawEvent::set()
{
	pthread_mutex_lock(&_mutex);
	_set = true;
	// Wakes every waiter; with automatic reset the first to get the mutex clears the flag and the
	// others wait on.
	pthread_cond_broadcast(&_condition);
	pthread_mutex_unlock(&_mutex);
}

void RawEvent::reset()
{
	pthread_mutex_lock(&_mutex);
	_set = false;
	pthread_mutex_unlock(&_mutex);
}

void RawEvent::wait()
{
	pthread_mutex_lock(&_mutex);
	while (!_set)
		pthread_cond_wait(&_condition, &_mutex);
	if (!_manual_reset)
		_set = false;
	pthread_mutex_unlock(&_mutex);
}

bool RawEvent::wait(uint32_t milliseconds)
{
	// An absolute deadline, so early wake-ups do not lengthen the wait. 1500 ms from 700000000 ns
	// gives 1200000000 ns, carried to 2 s and 200000000 ns.
	timespec deadline;
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += milliseconds / 1000;
	deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L) {
		++deadline.tv_sec;
		deadline.tv_nsec -= 1000000000L;
	}
	pthread_mutex_lock(&_mutex);
	while (!_set) {
		if (pthread_cond_timedwait(&_condition, &_mutex, &deadline) != 0)
			break;
	}
	const bool signalled = _set;
	if (signalled && !_manual_reset)
		_set = false;
	pthread_mutex_unlock(&_mutex);
	return signalled;
}

Event::Event(bool manual_reset, bool initially_set, const char *name)
	: _event(manual_reset, initially_set), _forward_event(nullptr), _name(name)
{}

Event::~Event() { CriticalSectionHolder hold(_lock); }

void Event::set()
{
	CriticalSectionHolder hold(_lock);
	_event.set();
	if (_forward_event)
		_forward_event->set();
}

void Event::set_forward(Event *e)
{
	CriticalSectionHolder hold(_lock);
	GV_ASSERT(!(e != nullptr && _forward_event != nullptr));
	_forward_event = e;
}

void wait_for_either(Event &a, Event &b)
{
	Event either(true, false, "wait_for_either");
	a.set_forward(&either);
	b.set_forward(&either);
	// A set between the forwarding and this test reaches `either` through the forward.
	if (!a.is_set() && !b.is_set())
		either.wait();
	// set() holds the event's lock while forwarding, so once both forwards are cleared no set can
	// still reach the local `either`.
	a.set_forward(nullptr);
	b.set_forward(nullptr);
}

} // namespace gorvane
