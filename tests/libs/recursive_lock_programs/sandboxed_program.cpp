// A program the sandbox tests run under a limit or filter their child set before starting it:
// loads the lock's test plug-in again and again, taking and leaving a lock through each load, and
// exits with 0 when every step went well. Built with a copy of the lock's code of its own (which
// takes a lock first) and without one, as the host stand-ins.
//   recursive_lock_sandboxed_program PLUGIN LOADS

#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

enum Exit : int
{
	WELL,
	USAGE,
	OWN_COPY_FAILED,
	NOT_LOADED,
	LOCK_STEP_FAILED,
};

// Takes `lock` twice through `steps` and leaves it as often; true when each step went as it should.
bool take_and_leave(const LockSteps &steps, recursive_lock::RecursiveLock &lock)
{
	return steps.try_lock(lock) && steps.try_lock(lock) && steps.held_by_caller(lock) && steps.unlock(lock) &&
		steps.unlock(lock) && !steps.unlock(lock);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		return USAGE;
	const long loads = std::strtol(argv[2], nullptr, 10);
#ifdef SANDBOXED_WITH_A_COPY
	static recursive_lock::RecursiveLock own;
	if (!take_and_leave(*recursive_lock_test_steps(), own))
		return OWN_COPY_FAILED;
#endif
	recursive_lock::RecursiveLock lock;
	for (long i = 0; i < loads; ++i) {
		void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
		void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
		if (!entry) {
			std::fprintf(stderr, "load %ld: %s\n", i + 1, dlerror());
			return NOT_LOADED;
		}
		if (!take_and_leave(*reinterpret_cast<const LockSteps *(*)()>(entry)(), lock))
			return LOCK_STEP_FAILED;
		dlclose(plugin);
	}
	return WELL;
}
