// A host with no copy of the lock's code loads a plug-in whose copy has a record of another layout,
// then one of this layout: the later copy says so once and takes no lock.

#include "captured_error.h"
#include "forked_child.h"
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

const LockSteps *load_steps(const char *path)
{
	void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
	return entry ? reinterpret_cast<const LockSteps *(*)()>(entry)() : nullptr;
}

// The faults.
std::string beside_a_copy_of_another_layout()
{
	const LockSteps *other = load_steps(RECURSIVE_LOCK_TEST_OTHER_LAYOUT_PLUGIN);
	if (!other)
		return std::string("cannot load the plug-in of another layout: ") + dlerror() + "\n";
	recursive_lock::RecursiveLock lock;
	std::string faults;
	if (!other->try_lock(lock) || !other->unlock(lock))
		faults += "the first copy, alone of its layout, did not take and leave a lock\n";
	const LockSteps *later = nullptr;
	const std::string said = recursive_lock_test::standard_error_of([&] {
		later = load_steps(RECURSIVE_LOCK_TEST_PLUGIN);
		if (later && (later->try_lock(lock) || later->try_lock(lock)))
			faults += "the later copy took a free lock\n";
	});
	if (!later)
		return faults + "cannot load the plug-in: " + dlerror() + "\n";
	if (recursive_lock_test::count_of(said, "this copy takes no lock") != 1 ||
		said.find("of record layout 999 is loaded beside this copy of layout 1") == std::string::npos)
		faults += "not said once which layouts met:\n" + said;
	return faults;
}

} // namespace

TEST(HostWithoutALockCopy, a_plugin_loaded_beside_one_of_another_layout_says_so_once_and_takes_no_lock)
{
	const std::string faults = recursive_lock_test::in_forked_child(beside_a_copy_of_another_layout);
	EXPECT_TRUE(faults.empty()) << faults;
}
