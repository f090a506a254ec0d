/*
 * Exposes the lock's methods as a table of plain function pointers, so whoever holds the table
 * runs the code of the object that built it.
 */
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

namespace {

#ifdef LOCK_STEPS_OF_THE_FIRST_RECORD
constexpr void (*forget_thread_id_place)() = nullptr;
#else
void forget_thread_id_place()
{
	namespace detail = recursive_lock::detail;
	const uint32_t state = detail::numbering.load();
	// Subtracting the remainder keeps the whole multiples of FORK_UNIT and replaces only the part
	// below it with NO_OFFSET.
	detail::numbering.store(state - state % detail::FORK_UNIT + detail::NO_OFFSET);
}
#endif

} // namespace

const LockSteps *recursive_lock_test_steps()
{
	static const LockSteps steps{
		[](recursive_lock::RecursiveLock &lock) { lock.lock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.try_lock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.unlock(); },
		[](recursive_lock::RecursiveLock &lock) { return lock.held_by_caller(); },
		forget_thread_id_place,
	};
	return &steps;
}
