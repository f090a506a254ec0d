#include "recursive_lock/recursive_lock.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace recursive_lock {

namespace {

// A futex call that failed for a reason other than the word having changed or a signal: the word is
// not where the lock lives, so no thread could go on safely.
[[noreturn]] void futex_failed(const char *operation, int error)
{
	std::fprintf(stderr, "recursive lock: futex %s failed: %s\n", operation, std::strerror(error));
	std::abort();
}

// The futex word is the atomic itself.
static_assert(
	sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void cpu_pause() { __builtin_ia32_pause(); }

// In the child of a fork, on the forking thread, before any code of the child runs: the child is a
// new process, and the forking thread goes on in the one it had (a fork from a child of a fork keeps
// the first). Setting the same values twice changes nothing.
void learn_the_child()
{
	const ThreadId forking = current_thread();
	detail::ProcessRecord &record = detail::process;
	ProcessId before = forking == record.forker.load(std::memory_order_relaxed)
		? record.forker_process.load(std::memory_order_relaxed)
		: record.known.load(std::memory_order_relaxed) & ~detail::FORKED;
	// Forked between this handler's setting and the first learning: the parent's.
	if (before == 0)
		before = ProcessId(getppid());
	record.forker_process.store(before, std::memory_order_relaxed);
	record.forker.store(forking, std::memory_order_relaxed);
	record.known.store(ProcessId(getpid()) | detail::FORKED, std::memory_order_relaxed);
}

// At load, so that a fork made before this object's first take still gives it the forking thread.
[[gnu::constructor]] void learn_at_load() { (void)detail::learn_process(); }

// Sleeps while `word` holds `value`; a change, a wake or a signal ends the sleep.
void futex_wait(std::atomic<uint32_t> &word, uint32_t value)
{
	if (syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0) != 0 && errno != EAGAIN &&
		errno != EINTR)
		futex_failed("wait", errno);
}

} // namespace

ProcessId detail::process_of(ThreadId me)
{
	const ProcessId known = process.known.load(std::memory_order_relaxed);
	if (known == 0)
		return learn_process();
	if (me == process.forker.load(std::memory_order_relaxed))
		return process.forker_process.load(std::memory_order_relaxed);
	return known & ~FORKED;
}

ProcessId detail::learn_process()
{
	// The handler is set before the process is known (a second thread learning meanwhile waits for
	// it), so no fork can copy a known process into a child that does not learn its own.
	static const bool handler_set = [] {
		const int error = pthread_atfork(nullptr, nullptr, learn_the_child);
		if (error != 0) {
			std::fprintf(stderr, "recursive lock: cannot set the fork handler: %s\n", std::strerror(error));
			std::abort();
		}
		return true;
	}();
	(void)handler_set;
	const ProcessId known = ProcessId(getpid());
	process.known.store(known, std::memory_order_relaxed);
	return known;
}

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
		_owner_process.store(me.process, std::memory_order_relaxed);
		_owner.store(me.thread, std::memory_order_relaxed);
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
		futex_failed("wake", errno);
}

} // namespace recursive_lock
