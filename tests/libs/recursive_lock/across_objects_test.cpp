// One lock taken and tried through the program's copy of the lock's code and through the copy of a
// shared object loaded as hosts load plug-ins (hidden symbols, its own copy of the library): both
// know a thread as the same holder, also in the child of a fork through a copy loaded only there
// beside the program's.

#include "forked_child.h"
#include "lock_copies.h"
#include "unknown_thread_id_place.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using recursive_lock::RecursiveLock;
using recursive_lock_test::Copy;
using recursive_lock_test::plugin_steps;

namespace {

// Locks the forking thread holds at the fork, each taken once through its copy.
struct HeldAtTheFork
{
	RecursiveLock through_program;
	RecursiveLock through_plugin;
};

// In the child of a fork, on the thread that forked: the locks it held at the fork and two it takes
// now, one through the program's copy and one through the copy of a plug-in loaded only now, each
// met through every copy: the forking thread holds it, takes it again and leaves it again; another
// thread (where the child may start one) neither takes, holds nor leaves it, and takes it once the
// forking thread left it. The faults, one a line.
std::string after_the_fork(HeldAtTheFork &held, const Copy &program, const Copy &early, bool threads)
{
	const std::string late_path = recursive_lock_test::beside_the_program(RECURSIVE_LOCK_TEST_LATE_PLUGIN);
	if (dlopen(late_path.c_str(), RTLD_NOW | RTLD_NOLOAD))
		return "the late plug-in was loaded before the fork: the case is not met\n";
	std::string error;
	const Copy late{"the plug-in loaded after the fork",
		recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_LATE_PLUGIN, error)};
	if (!late.steps)
		return error + "\n";
	const Copy copies[] = {program, early, late};

	RecursiveLock after_through_program, after_through_late;
	std::string faults;
	if (!program.steps->try_lock(after_through_program) || !late.steps->try_lock(after_through_late))
		faults += "a free lock was not taken in the child\n";
	const struct
	{
		const char *name;
		RecursiveLock &lock;
		const Copy &taker;
	} locks[] = {
		{"held from before the fork through the program", held.through_program, program},
		{"held from before the fork through the early plug-in", held.through_plugin, early},
		{"taken after it through the program", after_through_program, program},
		{"taken after it through the late plug-in", after_through_late, late},
	};
	for (const auto &l : locks) {
		for (const Copy &c : copies) {
			const std::string where = std::string(l.name) + ", through " + c.name + ": ";
			if (!c.steps->held_by_caller(l.lock))
				faults += where + "not held by the forking thread\n";
			if (!c.steps->try_lock(l.lock))
				faults += where + "not taken again by the forking thread\n";
			else if (!c.steps->unlock(l.lock))
				faults += where + "not left again by the forking thread\n";
			if (!threads)
				continue;
			bool took = false, holds = false, left = false;
			std::thread([&] {
				took = c.steps->try_lock(l.lock);
				holds = c.steps->held_by_caller(l.lock);
				left = c.steps->unlock(l.lock);
			}).join();
			if (took || holds || left)
				faults += where + "another thread took, held or left it\n";
		}
		if (!l.taker.steps->unlock(l.lock))
			faults += std::string(l.name) + ": its taker could not leave it\n";
		for (const Copy &c : copies) {
			if (c.steps->held_by_caller(l.lock))
				faults += std::string(l.name) + ", through " + c.name + ": still held after its leave\n";
			bool free_for_another = !threads;
			if (threads)
				std::thread([&] {
					free_for_another = c.steps->try_lock(l.lock) && c.steps->unlock(l.lock);
				}).join();
			if (!free_for_another)
				faults += std::string(l.name) + ", through " + c.name + ": not free after its leave\n";
		}
	}
	return faults;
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

namespace {

// The forking thread takes a lock through the program's copy and one through the early plug-in's,
// forks (from the main thread or another), and checks the child's view (after_the_fork). The faults.
std::string fork_holding_locks(bool from_main_thread)
{
	const Copy program{"the program", recursive_lock_test_steps()};
	const Copy early{"the plug-in loaded before the fork", plugin_steps()};
	if (!early.steps)
		return "no early plug-in\n";
#ifdef RECURSIVE_LOCK_TSAN
	// The thread sanitizer ends a child that starts a thread after a fork made with several.
	const bool threads = from_main_thread;
#else
	const bool threads = true;
#endif
	HeldAtTheFork held;
	std::string faults;
	const auto fork_holding = [&] {
		if (!program.steps->try_lock(held.through_program) || !early.steps->try_lock(held.through_plugin))
			faults = "a free lock was not taken before the fork\n";
		faults += recursive_lock_test::in_forked_child(
			[&] { return after_the_fork(held, program, early, threads); });
		if (!program.steps->unlock(held.through_program) || !early.steps->unlock(held.through_plugin))
			faults += "the parent's locks were not left after the fork\n";
	};
	if (from_main_thread)
		fork_holding();
	else
		std::thread(fork_holding).join();
	return faults;
}

} // namespace

// A host forks, and its child loads a plug-in: the plug-in's copy knows the forking thread as the
// holder of the locks it held at the fork and of those it takes in the child, as the copies loaded
// before the fork do. The thread that forks is the main thread or another; the thread's id is read
// where glibc keeps it, or (where that place is not known) asked of the kernel.
TEST(RecursiveLockAcrossObjects,
	a_plugin_loaded_in_the_child_of_a_fork_knows_the_forking_thread_as_their_holder)
{
	ASSERT_NE(plugin_steps(), nullptr);
	for (bool from_main_thread : {true, false}) {
		const char *forker = from_main_thread ? "forked by the main thread" : "forked by another thread";
		const std::string faults = fork_holding_locks(from_main_thread);
		EXPECT_TRUE(faults.empty()) << forker << ":\n" << faults;
		const std::string unknown_place = recursive_lock_test::where_the_thread_id_place_is_unknown(
			[&] { return fork_holding_locks(from_main_thread); });
		EXPECT_TRUE(unknown_place.empty()) << forker << ", the place of a thread's id unknown:\n"
										   << unknown_place;
	}
}

namespace {

// In a child of a fork, on the forking thread, holding `before` (taken through the program before
// the fork): loads the late plug-in, takes a lock through it, unloads it, forks again and, in the
// grandchild, loads it again. Its new copy knows both locks as the forking thread's. The faults.
std::string loaded_unloaded_and_loaded_after_a_second_fork(RecursiveLock &before)
{
	std::string error;
	const LockSteps *late = recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_LATE_PLUGIN, error);
	if (!late)
		return error + "\n";
	RecursiveLock in_the_child;
	if (!late->try_lock(in_the_child))
		return "a free lock was not taken in the child\n";
	if (!recursive_lock_test::unload_steps(RECURSIVE_LOCK_TEST_LATE_PLUGIN))
		return "the late plug-in stayed loaded: the case is not met\n";
	std::string faults = recursive_lock_test::in_forked_child([&] {
		std::string error;
		const LockSteps *again = recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_LATE_PLUGIN, error);
		if (!again)
			return error + "\n";
		std::string faults;
		const struct
		{
			const char *name;
			RecursiveLock &lock;
		} locks[] = {{"held from before the first fork", before}, {"taken in the child", in_the_child}};
		for (const auto &l : locks) {
			if (!again->held_by_caller(l.lock) || !again->try_lock(l.lock) || !again->unlock(l.lock))
				faults += std::string(l.name) + ": not the forking thread's through the copy loaded again\n";
			bool took = false;
			std::thread([&] { took = again->try_lock(l.lock); }).join();
			if (took)
				faults += std::string(l.name) + ": taken by another thread\n";
		}
		return faults;
	});
	// Left through the program's copy, the plug-in's being gone.
	if (!in_the_child.unlock())
		faults += "taken in the child: not left through the program\n";
	return faults;
}

} // namespace

// A plug-in loaded in the child of a fork, unloaded there, and loaded again in the child of a
// second fork: it learns the forking thread from the program's copy, which stays.
TEST(RecursiveLockAcrossObjects,
	a_plugin_loaded_again_after_a_second_fork_knows_the_forking_thread_as_their_holder)
{
	RecursiveLock before;
	ASSERT_TRUE(before.try_lock());
	const std::string faults = recursive_lock_test::in_forked_child(
		[&] { return loaded_unloaded_and_loaded_after_a_second_fork(before); });
	EXPECT_TRUE(faults.empty()) << faults;
	EXPECT_TRUE(before.unlock());
}
