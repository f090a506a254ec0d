// A copy the loader has mapped but not yet relocated is met by a copy that learns the process's
// record at that moment (another thread loads it, or a fork caught its load): it knows no record,
// and its handle is no address of the process. The learner passes it over and learns as before.

#include "forked_child.h"
#include "lock_copies.h"

#include "recursive_lock/recursive_lock.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

// Loads the look-alikes, then the late plug-in, whose copy learns the record walking past them: a
// lock taken through the program is the calling thread's through the plug-in and no other
// thread's. The faults.
std::string learnt_beside_unrelocated_copies()
{
	std::stringstream names(RECURSIVE_LOCK_TEST_UNRELOCATED_PLUGINS);
	for (std::string name; std::getline(names, name, ',');) {
		const std::string path = recursive_lock_test::beside_the_program(name.c_str());
		if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
			return "cannot load " + path + ": " + dlerror() + "\n";
	}
	std::string error;
	const LockSteps *late = recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_LATE_PLUGIN, error);
	if (!late)
		return error + "\n";
	RecursiveLock lock;
	lock.lock();
	std::string faults;
	if (!late->held_by_caller(lock) || !late->try_lock(lock) || !late->unlock(lock))
		faults += "the holder is not known through the plug-in\n";
	bool took = false;
	std::thread([&] { took = late->try_lock(lock); }).join();
	if (took)
		faults += "another thread took the held lock through the plug-in\n";
	lock.unlock();
	return faults;
}

} // namespace

TEST(RecursiveLockUnrelocatedCopy, a_copy_not_yet_relocated_is_passed_over_by_one_that_learns)
{
	const std::string faults = recursive_lock_test::in_forked_child(learnt_beside_unrelocated_copies);
	EXPECT_TRUE(faults.empty()) << faults;
}
