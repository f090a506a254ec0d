// A copy of the lock's code whose record has another layout than the program's, loaded as a plug-in:
// it says so once and takes no lock, on any thread, and its lock() ends the process with the message
// instead of waiting forever for a holder it cannot know. The program's copy goes on as before.

#include "captured_error.h"
#include "forked_child.h"
#include "lock_copies.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

// Through `other`, on the calling thread: `free_lock` is not taken, and `held` (which the calling
// thread holds through the program) is neither taken, held nor left. The faults, one a line.
std::string refused_on_this_thread(const LockSteps &other, RecursiveLock &free_lock, RecursiveLock &held)
{
	std::string faults;
	if (other.try_lock(free_lock))
		faults += "a free lock was taken\n";
	// Each step taken, so that a take is left again.
	const bool took = other.try_lock(held);
	const bool holds = other.held_by_caller(held);
	const bool left = other.unlock(held);
	if (took || holds || left)
		faults += "its holder took, held or left a lock\n";
	return faults;
}

// Loads the copy of another layout in this process and meets locks through it on the main thread
// and another. The faults.
std::string through_a_copy_of_another_layout()
{
	std::string error, faults;
	const LockSteps *other = nullptr;
	const std::string said = recursive_lock_test::standard_error_of([&] {
		other = recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_OTHER_LAYOUT_PLUGIN, error);
		if (!other)
			return;
		RecursiveLock free_lock, held;
		for (int round = 0; round < 2; ++round) {
			std::thread([&] {
				held.lock();
				faults += refused_on_this_thread(*other, free_lock, held);
				held.unlock();
			}).join();
			held.lock();
			faults += refused_on_this_thread(*other, free_lock, held);
			if (!held.unlock() || held.held_by_caller())
				faults += "the program's copy did not leave its lock\n";
		}
	});
	if (!other)
		return error + "\n";
	if (recursive_lock_test::count_of(said, "this copy takes no lock") != 1 ||
		said.find("of record layout 1 is loaded beside this copy of layout 999") == std::string::npos)
		faults += "not said once which layouts met:\n" + said;
	return faults;
}

} // namespace

TEST(RecursiveLockLayouts, a_copy_of_another_layout_says_so_once_and_takes_no_lock)
{
	const std::string faults = recursive_lock_test::in_forked_child(through_a_copy_of_another_layout);
	EXPECT_TRUE(faults.empty()) << faults;
}

TEST(RecursiveLockLayouts, lock_through_a_copy_of_another_layout_ends_the_process_instead_of_waiting)
{
	EXPECT_DEATH(
		{
			std::string error;
			const LockSteps *other =
				recursive_lock_test::load_steps(RECURSIVE_LOCK_TEST_OTHER_LAYOUT_PLUGIN, error);
			RecursiveLock lock;
			if (other)
				other->lock(lock);
		},
		"this copy takes no lock.*cannot take a lock beside a copy of another layout");
}
