#pragma once

// The calling thread's processor time: what an update costs apart from waiting for a core on a
// loaded machine (no revision).

#include <ctime>

// Seconds of processor time the calling thread has taken.
inline double thread_seconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
