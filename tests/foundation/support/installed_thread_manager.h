#pragma once

// For the scope's lifetime: the "thread" allocator, a ThreadManager made on the calling thread
// (which thereby is the main thread) and installed as the process-wide manager. Needs the memory
// globals; the thread allocator's leak check runs when the scope ends.

#include "foundation/thread/thread_manager.h"

namespace gorvane_test {

class InstalledThreadManager
{
public:
	explicit InstalledThreadManager(const char *main_thread_name = "main");
	~InstalledThreadManager();
	InstalledThreadManager(const InstalledThreadManager &) = delete;
	InstalledThreadManager &operator=(const InstalledThreadManager &) = delete;

	gorvane::ThreadManager &manager() { return *_manager; }

private:
	gorvane::ThreadManager *_manager;
};

} // namespace gorvane_test
