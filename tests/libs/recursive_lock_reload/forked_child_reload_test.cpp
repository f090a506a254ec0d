// The child of a fork unloads a plug-in that is the process's only copy of the lock's code (the lock
// lives in the host) and loads it again while its thread holds the lock: the new copy knows that
// thread as the holder, of a lock taken before the fork and of one taken in the child, and another
// thread as none.

#include "forked_child.h"
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

// The steps of the plug-in loaded at `handle`.
const LockSteps *steps_of(void *handle)
{
	void *entry = handle ? dlsym(handle, "recursive_lock_test_steps") : nullptr;
	return entry ? reinterpret_cast<const LockSteps *(*)()>(entry)() : nullptr;
}

// In the child, on the forking thread, holding `before` through `plugin` (at `handle`): takes a
// lock, unloads the plug-in, loads it again and meets both locks through the new copy. The faults.
std::string unloaded_and_loaded_again(
	void *handle, const LockSteps &plugin, RecursiveLock &before, bool threads)
{
	RecursiveLock in_the_child;
	if (!plugin.try_lock(in_the_child))
		return "a free lock was not taken in the child\n";
	dlclose(handle);
	if (dlopen(RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD))
		return "the plug-in stayed loaded: the case is not met\n";
	void *again_handle = dlopen(RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
	const LockSteps *again = steps_of(again_handle);
	if (!again)
		return "the plug-in did not load again\n";
	std::string faults;
	const struct
	{
		const char *name;
		RecursiveLock &lock;
	} locks[] = {{"taken before the fork", before}, {"taken in the child", in_the_child}};
	for (const auto &l : locks) {
		if (!again->held_by_caller(l.lock) || !again->try_lock(l.lock) || !again->unlock(l.lock))
			faults += std::string(l.name) + ": not the forking thread's through the copy loaded again\n";
		bool took = false;
		if (threads)
			std::thread([&] { took = again->try_lock(l.lock) || again->held_by_caller(l.lock); }).join();
		if (took)
			faults += std::string(l.name) + ": taken or held by another thread\n";
		if (!again->unlock(l.lock) || again->held_by_caller(l.lock))
			faults += std::string(l.name) + ": not left through the copy loaded again\n";
	}
	return faults;
}

} // namespace

TEST(HostWithoutALockCopy,
	a_plugin_that_is_the_only_copy_unloaded_and_loaded_again_in_a_forked_child_knows_the_forking_thread)
{
	for (bool from_main_thread : {true, false}) {
#ifdef RECURSIVE_LOCK_TSAN
		// The thread sanitizer ends a child that starts a thread after a fork made with several.
		const bool threads = from_main_thread;
#else
		const bool threads = true;
#endif
		std::string faults;
		const auto fork_holding = [&] {
			void *handle = dlopen(RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
			const LockSteps *plugin = steps_of(handle);
			if (!plugin) {
				faults = std::string("cannot load the plug-in: ") + dlerror() + "\n";
				return;
			}
			RecursiveLock before;
			if (!plugin->try_lock(before))
				faults = "a free lock was not taken before the fork\n";
			faults += recursive_lock_test::in_forked_child(
				[&] { return unloaded_and_loaded_again(handle, *plugin, before, threads); });
			if (!plugin->unlock(before))
				faults += "the parent's lock was not left after the fork\n";
			dlclose(handle);
		};
		if (from_main_thread)
			fork_holding();
		else
			std::thread(fork_holding).join();
		EXPECT_TRUE(faults.empty()) << (from_main_thread ? "forked by the main thread:\n"
														 : "forked by another thread:\n")
									<< faults;
	}
}
