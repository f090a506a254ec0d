#pragma once

// The pause interface of the process-wide deadlock detector. Blocking steps of the crash path (the
// report, the fatal box, the out-of-memory report) pause the detector so that waiting for the
// user is not taken for a stall. The library never creates a detector: without one, pause and
// unpause only take and release the detector lock.

#include <atomic>
#include <cstdint>

namespace gorvane {

struct DeadlockDetector
{
	// Restarted at 0 by every unpause.
	uint32_t _ticks_since_unpause = 0;
	// Pauses in force; never negative.
	std::atomic<int32_t> holders{0};
};

namespace deadlock_detector {

// True while a detector exists.
bool exists();
void pause();
void unpause();
// Installs the process's detector (null removes it); the caller keeps ownership.
void install(DeadlockDetector *detector);

// Pauses for a scope when a detector exists at construction; unpauses on leaving, also by an
// exception.
class PauseScope
{
public:
	PauseScope() : _paused(exists())
	{
		if (_paused)
			pause();
	}
	~PauseScope()
	{
		if (_paused)
			unpause();
	}
	PauseScope(const PauseScope &) = delete;
	PauseScope &operator=(const PauseScope &) = delete;

private:
	bool _paused;
};

} // namespace deadlock_detector
} // namespace gorvane
