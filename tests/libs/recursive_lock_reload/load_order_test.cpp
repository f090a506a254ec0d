// A host without a copy of the lock's code loads a plug-in whose copy is as the lock was when its
// process record came (before records named their layout) and one of this form, in either order:
// the two copies share every lock, on every thread, and in the child of a fork the forking thread
// holds its locks through both.

#include "forked_child.h"
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

struct Copy
{
	const char *name;
	const char *path;
	const LockSteps *steps = nullptr;
};

// On the calling thread, holding `lock` through `holders`: the lock is its own through `others`,
// and no other thread's through either copy; once left, free for another. The faults.
std::string met_through(const Copy &holders, const Copy &others)
{
	const std::string where =
		std::string("held through ") + holders.name + ", met through " + others.name + ": ";
	RecursiveLock lock;
	if (!holders.steps->try_lock(lock))
		return where + "a free lock was not taken\n";
	std::string faults;
	if (!others.steps->held_by_caller(lock) || !others.steps->try_lock(lock) || !others.steps->unlock(lock))
		faults += where + "not the holder's\n";
	bool another_took = false, free_for_another = false;
	std::thread([&] {
		for (const Copy *copy : {&holders, &others})
			another_took = another_took || copy->steps->try_lock(lock) || copy->steps->held_by_caller(lock) ||
				copy->steps->unlock(lock);
	}).join();
	if (another_took)
		faults += where + "another thread took, held or left it\n";
	if (!holders.steps->unlock(lock) || others.steps->held_by_caller(lock))
		faults += where + "not left\n";
	std::thread([&] {
		free_for_another = others.steps->try_lock(lock) && others.steps->unlock(lock);
	}).join();
	if (!free_for_another)
		faults += where + "not free for another thread after its leave\n";
	return faults;
}

// The forking thread holds a lock through each copy; in the child both are its own through both
// copies. The faults.
std::string across_a_fork(const Copy &a, const Copy &b)
{
	RecursiveLock through_a, through_b;
	if (!a.steps->try_lock(through_a) || !b.steps->try_lock(through_b))
		return "a free lock was not taken before the fork\n";
	std::string faults = recursive_lock_test::in_forked_child([&] {
		std::string in_child;
		for (RecursiveLock *lock : {&through_a, &through_b})
			for (const Copy *copy : {&a, &b})
				if (!copy->steps->held_by_caller(*lock) || !copy->steps->try_lock(*lock) ||
					!copy->steps->unlock(*lock))
					in_child += std::string("in the child of a fork, through ") + copy->name +
						": not the forking thread's\n";
		return in_child;
	});
	if (!a.steps->unlock(through_a) || !b.steps->unlock(through_b))
		faults += "the locks were not left after the fork\n";
	return faults;
}

// Loads `first`, then `second`, and meets locks through both. The faults.
std::string loaded_in_order(Copy first, Copy second)
{
	for (Copy *copy : {&first, &second}) {
		void *plugin = dlopen(copy->path, RTLD_NOW | RTLD_LOCAL);
		void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
		if (!entry)
			return std::string("cannot load ") + copy->path + ": " + dlerror() + "\n";
		copy->steps = reinterpret_cast<const LockSteps *(*)()>(entry)();
	}
	return met_through(first, second) + met_through(second, first) + across_a_fork(first, second);
}

} // namespace

TEST(HostWithoutALockCopy, copies_of_the_first_record_and_of_this_form_share_locks_in_either_load_order)
{
	const Copy first_record{"the first record's copy", RECURSIVE_LOCK_TEST_FIRST_RECORD_PLUGIN};
	const Copy this_form{"this form's copy", RECURSIVE_LOCK_TEST_PLUGIN};
	const struct
	{
		const char *name;
		Copy first, second;
	} orders[] = {
		{"the first record's copy loaded first", first_record, this_form},
		{"this form's copy loaded first", this_form, first_record},
	};
	for (const auto &order : orders) {
		const std::string faults =
			recursive_lock_test::in_forked_child([&] { return loaded_in_order(order.first, order.second); });
		EXPECT_TRUE(faults.empty()) << order.name << ":\n" << faults;
	}
}
