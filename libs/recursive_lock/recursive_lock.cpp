#include "thread_number.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace recursive_lock {

namespace {

using detail::failed;

// The futex word is the atomic itself.
static_assert(
	sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void cpu_pause() { __builtin_ia32_pause(); }

// Sleeps while `word` holds `value`; a change, a wake or a signal ends the sleep.
void futex_wait(std::atomic<uint32_t> &word, uint32_t value)
{
	if (syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0) != 0 && errno != EAGAIN &&
		errno != EINTR)
		failed("futex wait failed", errno);
}

} // namespace

bool RecursiveLock::spin_lock(uint32_t spins)
{
	if (try_lock())
		return true;
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock);
	const Holder me = current_holder();
	bool taken = false;
	for (uint32_t i = 0; i < spins && !taken; ++i) {
		cpu_pause();
		// Read before the compare-and-swap so spinners do not take the line from the holder.
		if (_state.load(std::memory_order_relaxed) != FREE)
			continue;
		// Another thread took it first: the lock goes from hand to hand, and every further spinner
		// only moves its line between the cores, so the loser sleeps until a leave wakes it.
		if (!take_if_free(me))
			break;
		taken = true;
	}
	RECURSIVE_LOCK_ANNOTATE(
		post_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
	return taken;
}

void RecursiveLock::sleep_lock()
{
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS);
	if (held_by_caller()) {
		++_depth;
	} else {
		uint32_t expected = FREE;
		if (!_state.compare_exchange_strong(
				expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
			// Marked as slept on before sleeping, so the holder's leave wakes a sleeper. A thread
			// that takes it this way keeps the mark: another may still sleep on it.
			while (_state.exchange(HELD_WITH_SLEEPERS, std::memory_order_acquire) != FREE)
				futex_wait(_state, HELD_WITH_SLEEPERS);
		}
		const Holder me = current_holder();
		_owner_number.store(me.number, std::memory_order_relaxed);
		_owner.store(me.pointer, std::memory_order_relaxed);
		_depth = 1;
	}
	RECURSIVE_LOCK_ANNOTATE(post_lock, this, TSAN_FLAGS, 0);
}

void RecursiveLock::lock_contended(uint32_t spins)
{
	if (!spin_lock(spins))
		sleep_lock();
}

void RecursiveLock::leave_to_sleepers()
{
	_state.store(FREE, std::memory_order_release);
	// The lock is free before the wake, so its next holder may already have destroyed it and its
	// memory gone back to the system: a wake that finds no memory there wakes nobody, as it should.
	if (syscall(SYS_futex, &_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) < 0 && errno != EFAULT)
		failed("futex wake failed", errno);
}

} // namespace recursive_lock
