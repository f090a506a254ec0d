/*
 * Runs the file queue inside the lifetime of a thread manager, which as a member is built before
 * and destroyed after it.
 */
#include "support/running_file_queue.h"

#include "foundation/io/file_queue.h"
#include "foundation/memory/memory.h"

namespace gorvane_test {

using namespace gorvane;

RunningFileQueue::RunningFileQueue() : _running(true)
{
	file_queue::init(memory_globals::default_allocator(), _threads.manager());
}

RunningFileQueue::~RunningFileQueue() { stop(); }

void RunningFileQueue::stop()
{
	// The destructor calls this too, so a second call must do nothing.
	if (!_running)
		return;
	_running = false;
	file_queue::shutdown(memory_globals::default_allocator());
}

} // namespace gorvane_test
