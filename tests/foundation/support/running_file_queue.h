#pragma once

// For the scope's lifetime: an installed thread manager and a running file queue made in the
// default allocator. Needs the memory globals; the queue's "FileQueue" leak check runs at stop().

#include "support/installed_thread_manager.h"

namespace gorvane_test {

class RunningFileQueue
{
public:
	RunningFileQueue();
	// Stops the queue if stop() has not.
	~RunningFileQueue();
	RunningFileQueue(const RunningFileQueue &) = delete;
	RunningFileQueue &operator=(const RunningFileQueue &) = delete;

	// Shuts the queue down now; the thread manager stays until the scope ends.
	void stop();

private:
	InstalledThreadManager _threads;
	bool _running;
};

} // namespace gorvane_test
