#pragma once

// The lock's steps as functions of C linkage, built into the test program and into a shared object
// the program loads as a host loads a plug-in: each runs its own copy of the lock's code on a lock
// it is handed.

namespace recursive_lock {
class RecursiveLock;
}

struct LockSteps
{
	void (*lock)(recursive_lock::RecursiveLock &lock);
	bool (*try_lock)(recursive_lock::RecursiveLock &lock);
	bool (*unlock)(recursive_lock::RecursiveLock &lock);
	bool (*held_by_caller)(recursive_lock::RecursiveLock &lock);
	// From now on this copy takes glibc's place of a thread's id for unknown, as on a kernel or
	// emulator that does not tell it. Null in a copy built as the first record's.
	void (*forget_thread_id_place)();
};

// This object's copy of the steps.
extern "C" [[gnu::visibility("default")]] const LockSteps *recursive_lock_test_steps();
