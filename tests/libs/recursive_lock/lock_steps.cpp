#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

const LockSteps *recursive_lock_test_steps()
{
	static const LockSteps steps{
		[](recursive_lock::RecursiveLock &lock) { lock.lock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.try_lock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.unlock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.held_by_caller(); },
	};
	return &steps;
}
