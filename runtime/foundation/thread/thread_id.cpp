/*
 * Asks the system for the calling thread's id and processor, keeping the id in a thread-local
 * where 0 means not yet read.
 */
#include "foundation/thread/thread_id.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gorvane {

uint32_t thread_id()
{
	static thread_local uint32_t id = 0;
	if (id == 0)
		id = uint32_t(syscall(SYS_gettid));
	return id;
}

uint32_t current_processor()
{
	int cpu = sched_getcpu();
	return cpu < 0 ? 0 : uint32_t(cpu);
}

} // namespace gorvane
