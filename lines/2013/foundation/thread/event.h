#pragma once

// Events: a flag with waiters, manual reset (stays set until reset) or automatic (a successful wait
// clears it). An Event can forward its signal to one other Event at a time, so that one thread can
// wait for either of two events (wait_for_either).
//
// Lock order: Event::set holds the event's lock while it sets the forward event; wait_for_either
// takes the two events' locks one after the other, never both.

#include "foundation/thread/critical_section.h"

#include <cstdint>
#include <pthread.h>

namespace gorvane {

class RawEvent
{
public:
	RawEvent(bool manual_reset, bool initially_set);
	~RawEvent();
	RawEvent(const RawEvent &) = delete;
	RawEvent &operator=(const RawEvent &) = delete;

	void set();
	void reset();
	void wait();
	// True when the event was set within the time.
	bool wait(uint32_t milliseconds);
	bool is_set() { return wait(0); }

private:
	pthread_mutex_t _mutex;
	pthread_cond_t _condition;
	bool _manual_reset;
	bool _set;
};

class Event
{
public:
	Event(bool manual_reset, bool initially_set, const char *name);
	~Event();

	void set();
	void reset() { _event.reset(); }
	void wait() { _event.wait(); }
	bool wait(uint32_t milliseconds) { return _event.wait(milliseconds); }
	bool is_set() { return _event.is_set(); }
	// Null clears it; an event forwards to one event at a time.
	void set_forward(Event *e);
	const char *name() const { return _name; }

private:
	RawEvent _event;
	Event *_forward_event;
	CriticalSection _lock;
	const char *_name;
};

// Returns once a or b is set.
void wait_for_either(Event &a, Event &b);

} // namespace gorvane
