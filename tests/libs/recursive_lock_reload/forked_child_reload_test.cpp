// The child of a fork loads a second plug-in beside the host's only copy of the lock's code (the
// lock lives in the host), unloads the first and loads it again, while its thread holds the locks:
// each copy loaded in the child learns the forking thread from a copy there, so every one knows
// that thread as the holder, of a lock taken before the fork and of one taken in the child, and
// another thread as none.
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

// The plug-in at `path`, loaded locally; null with the reason in `error` where it cannot be.
const LockSteps *load(const char *path, void *&handle, std::string &error)
{
	handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	const LockSteps *steps = steps_of(handle);
	if (!steps)
		error = std::string("cannot load ") + path + ": " + dlerror() + "\n";
	return steps;
}

// Through `copy`, on the forking thread: the locks are its own, and no other thread's. The faults.
std::string forking_threads(const LockSteps &copy, RecursiveLock &before, RecursiveLock &in_the_child,
	const char *through, bool threads)
{
	std::string faults;
	const struct
	{
		const char *name;
		RecursiveLock &lock;
	} locks[] = {{"taken before the fork", before}, {"taken in the child", in_the_child}};
	for (const auto &l : locks) {
		const std::string where = std::string(l.name) + ", through " + through + ": ";
		if (!copy.held_by_caller(l.lock) || !copy.try_lock(l.lock) || !copy.unlock(l.lock))
			faults += where + "not the forking thread's\n";
		bool took = false;
		if (threads)
			std::thread([&] { took = copy.try_lock(l.lock) || copy.held_by_caller(l.lock); }).join();
		if (took)
			faults += where + "taken or held by another thread\n";
	}
	return faults;
}

// In the child, on the forking thread, holding `before` through `first` (at `handle`): takes a lock,
// loads the second plug-in, unloads the first, loads it again, and meets both locks through each
// copy loaded in the child. The faults.
std::string second_copy_loaded_and_first_loaded_again(
	void *handle, const LockSteps &first, RecursiveLock &before, bool threads)
{
	RecursiveLock in_the_child;
	if (!first.try_lock(in_the_child))
		return "a free lock was not taken in the child\n";
	std::string error;
	void *second_handle = nullptr;
	const LockSteps *second = load(RECURSIVE_LOCK_TEST_LATE_PLUGIN, second_handle, error);
	if (!second)
		return error;
	dlclose(handle);
	if (dlopen(RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD))
		return "the first plug-in stayed loaded: the case is not met\n";
	std::string faults = forking_threads(*second, before, in_the_child, "the second copy", threads);
	void *again_handle = nullptr;
	const LockSteps *again = load(RECURSIVE_LOCK_TEST_PLUGIN, again_handle, error);
	if (!again)
		return faults + error;
	faults += forking_threads(*again, before, in_the_child, "the first loaded again", threads);
	for (RecursiveLock *lock : {&before, &in_the_child})
		if (!again->unlock(*lock) || second->held_by_caller(*lock))
			faults += "a lock was not left through the copy loaded again\n";
	return faults;
}

} // namespace

TEST(HostWithoutALockCopy, plugins_loaded_in_a_forked_child_while_a_copy_stays_know_the_forking_thread)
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
				[&] { return second_copy_loaded_and_first_loaded_again(handle, *plugin, before, threads); });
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
