// One lock taken and tried through the program's copy of the lock's code and through the copy of a
// shared object loaded as hosts load plug-ins (hidden symbols, its own copy of the library): both
// know a thread as the same holder.

#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

// The shared object beside the test program; null (and a failure) when it cannot be loaded.
const LockSteps *plugin_steps()
{
	char self[4096];
	const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
	path = path.substr(0, path.rfind('/') + 1) + RECURSIVE_LOCK_TEST_PLUGIN;
	void *plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
	if (!entry) {
		ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
		return nullptr;
	}
	return reinterpret_cast<const LockSteps *(*)()>(entry)();
}

} // namespace

TEST(RecursiveLockAcrossObjects, the_plugin_runs_its_own_copy_of_the_lock)
{
	const LockSteps *plugin = plugin_steps();
	ASSERT_NE(plugin, nullptr);
	EXPECT_NE(plugin->try_lock, recursive_lock_test_steps()->try_lock);
}

TEST(RecursiveLockAcrossObjects, a_lock_held_through_one_copy_is_the_same_holders_through_the_other)
{
	const LockSteps *plugin = plugin_steps();
	ASSERT_NE(plugin, nullptr);
	const LockSteps *program = recursive_lock_test_steps();
	const struct
	{
		const char *name;
		const LockSteps *holders, *others;
	} cases[] = {
		{"held through the program, met through the plug-in", program, plugin},
		{"held through the plug-in, met through the program", plugin, program},
	};
	for (const auto &c : cases) {
		RecursiveLock lock;
		std::atomic<int> stage{0};
		bool again = false, held = false, left_again = false;
		std::thread holder([&] {
			c.holders->try_lock(lock);
			stage = 1;
			while (stage != 2)
				std::this_thread::yield();
			// The holder, through the other copy: held, taken again, left once.
			held = c.others->held_by_caller(lock);
			again = c.others->try_lock(lock);
			left_again = again && c.others->unlock(lock);
			stage = 3;
			while (stage != 4)
				std::this_thread::yield();
			c.holders->unlock(lock);
		});
		while (stage != 1)
			std::this_thread::yield();
		// Another thread, through the other copy: neither takes, holds nor leaves it.
		EXPECT_FALSE(c.others->try_lock(lock)) << c.name;
		EXPECT_FALSE(c.others->held_by_caller(lock)) << c.name;
		EXPECT_FALSE(c.others->unlock(lock)) << c.name;
		stage = 2;
		while (stage != 3)
			std::this_thread::yield();
		EXPECT_FALSE(c.others->try_lock(lock)) << c.name << ": after the holder's second take and leave";
		stage = 4;
		holder.join();
		EXPECT_TRUE(held) << c.name;
		EXPECT_TRUE(again) << c.name;
		EXPECT_TRUE(left_again) << c.name;
		// Left as often as taken: free for either copy.
		EXPECT_TRUE(c.others->try_lock(lock)) << c.name;
		EXPECT_TRUE(c.holders->unlock(lock)) << c.name;
		EXPECT_FALSE(c.others->unlock(lock)) << c.name;
	}
}
