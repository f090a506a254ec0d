#pragma once

// A recursive lock for one process: the thread that holds it may take it again and must leave it
// as often before another thread gets it.
//  - Taking a free lock is one compare-and-swap, taking it again an owner check and a count; the
//    last leave is one decrement, and a system call only when a thread sleeps on the lock.
//  - While the process has one thread, they are a plain read and write and a plain write, without
//    the bus lock, as glibc's mutex does (see process_has_one_thread).
//  - A thread that finds it held by another tries again between pauses, up to a given number of
//    times, then sleeps in the kernel (a futex) until a leaving holder wakes it.
//  - The holder is known by a number no other thread of the program ever gets (current_thread),
//    so no thread started later, in the child of a fork either, passes for a holder that is gone.
//  - Leaving a lock the calling thread does not hold does nothing (and answers false).
//  - Constant-initialised: a lock with static storage works before and during static construction.
//  - Built with the thread sanitizer, every step is reported to it as the steps of a mutex.
//
// Each program or shared object that links this library numbers its threads on its own, and its
// locks run only its own code (RECURSIVE_LOCK_LOCAL): a lock is shared by the threads of a process,
// not by the code of two shared objects.

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define RECURSIVE_LOCK_KNOWS_ONE_THREAD 1
#endif

#if defined(__SANITIZE_THREAD__)
#define RECURSIVE_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RECURSIVE_LOCK_TSAN 1
#endif
#endif

#ifdef RECURSIVE_LOCK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// Every function that reads a thread's number is local to the program or shared object that holds
// it (as the numbers are), whatever visibility it is built with: a shared object's lock never runs
// another's code.
#define RECURSIVE_LOCK_LOCAL [[gnu::visibility("hidden")]]

namespace recursive_lock {

// Tries of a thread that finds the lock held, between pauses, before it sleeps: the spin count the
// foundation's locks have always had. A pause takes 10 to 140 cycles, so a waiter spins for some 10
// to 200 microseconds.
constexpr uint32_t SPIN_COUNT = 4000;

// A thread as the lock knows it: numbered from 1 in the order threads first take a lock. The
// 32-bit build gives a number twice only after 2^32 threads.
using ThreadId = uintptr_t;
// The holder of a free lock.
constexpr ThreadId NO_THREAD = 0;
// A thread that has not taken a lock yet.
constexpr ThreadId UNNAMED = ~ThreadId(0);

namespace detail {
// The calling thread's number.
RECURSIVE_LOCK_LOCAL inline thread_local ThreadId t_thread = UNNAMED;
// Gives the calling thread the next number.
RECURSIVE_LOCK_LOCAL ThreadId name_thread();
} // namespace detail

// The calling thread's number: one read of a thread-local word (in a shared object, after a call
// that finds the object's thread-local block).
RECURSIVE_LOCK_LOCAL inline ThreadId current_thread()
{
	const ThreadId id = detail::t_thread;
	return __builtin_expect(id != UNNAMED, 1) ? id : detail::name_thread();
}

// Whether the process has one thread: glibc clears its flag before it starts a second thread,
// and starting a thread orders everything its starter did before. glibc's mutex and allocator
// skip their bus locks on the same flag; a thread started by other means than pthread_create
// (a raw clone) would break them as it breaks this lock. Under the thread sanitizer always false, so
// that it checks the form several threads run.
inline bool process_has_one_thread()
{
#if defined(RECURSIVE_LOCK_KNOWS_ONE_THREAD) && !defined(RECURSIVE_LOCK_TSAN)
	return __atomic_load_n(&__libc_single_threaded, __ATOMIC_RELAXED) != 0;
#else
	return false;
#endif
}

class RecursiveLock
{
public:
	constexpr RecursiveLock() = default;
	~RecursiveLock();
	RecursiveLock(const RecursiveLock &) = delete;
	RecursiveLock &operator=(const RecursiveLock &) = delete;

	// Waits as long as needed: spin_lock(spins), then sleep_lock().
	RECURSIVE_LOCK_LOCAL void lock(uint32_t spins = SPIN_COUNT);
	// Tries once; true when the calling thread holds the lock.
	RECURSIVE_LOCK_LOCAL bool try_lock();
	// Leaves once; the lock is free when every taking has been matched. False when the calling
	// thread did not hold it.
	RECURSIVE_LOCK_LOCAL bool unlock();

	// The steps of lock(), for a caller that counts or times the waits: tries, then tries again up
	// to `spins` times between pauses; true when taken.
	RECURSIVE_LOCK_LOCAL bool spin_lock(uint32_t spins);
	// Takes the lock, sleeping in the kernel while another thread holds it.
	RECURSIVE_LOCK_LOCAL void sleep_lock();

	// Whether the process has one thread and the lock is free. A section that starts no thread (an
	// allocator's) may then run without taking the lock, as glibc's allocator skips its own: no other
	// thread exists to enter it meanwhile. A lock held, by the caller or by a thread gone in the
	// child of a fork, is taken as usual. Always false under the thread sanitizer.
	bool free_and_alone() const
	{
		return process_has_one_thread() && _state.load(std::memory_order_relaxed) == FREE;
	}

	// Whether the calling thread holds the lock.
	RECURSIVE_LOCK_LOCAL bool held_by_caller() const
	{
		return _owner.load(std::memory_order_relaxed) == detail::t_thread;
	}

private:
	// The futex word.
	enum : uint32_t
	{
		FREE,
		HELD,
		// Held, and a thread may sleep on it: the leaving holder wakes one.
		HELD_WITH_SLEEPERS,
	};

	RECURSIVE_LOCK_LOCAL bool take_if_free(ThreadId me);
	// The last leave's step on the futex word: true when no thread may sleep on the lock.
	RECURSIVE_LOCK_LOCAL bool leave_word();
	// lock() past its first try.
	RECURSIVE_LOCK_LOCAL void lock_contended(uint32_t spins);
	// The last leave of a lock that threads may sleep on: frees it and wakes one.
	void leave_to_sleepers();

	std::atomic<uint32_t> _state{FREE};
	// The holder's nesting, touched only by the holder.
	uint32_t _depth = 0;
	// current_thread() of the holder, NO_THREAD when free; written only by the holder, so a thread
	// that reads its own number here holds the lock.
	std::atomic<ThreadId> _owner{NO_THREAD};
};

// Every recursive step annotated for the thread sanitizer: a reentrant mutex whose atomics it
// need not look into.
#ifdef RECURSIVE_LOCK_TSAN
constexpr unsigned TSAN_FLAGS = __tsan_mutex_write_reentrant;
#define RECURSIVE_LOCK_ANNOTATE(step, ...) __tsan_mutex_##step(__VA_ARGS__)
#else
#define RECURSIVE_LOCK_ANNOTATE(step, ...) (void)0
#endif

inline RecursiveLock::~RecursiveLock() { RECURSIVE_LOCK_ANNOTATE(destroy, this, 0); }

inline bool RecursiveLock::take_if_free(ThreadId me)
{
	uint32_t expected = FREE;
	if (process_has_one_thread()) {
		// No other thread exists to take the lock between the read and the write (a thread started
		// by a signal handler, which POSIX does not allow, could, as it could glibc's mutex).
		if (_state.load(std::memory_order_relaxed) != FREE)
			return false;
		_state.store(HELD, std::memory_order_relaxed);
		std::atomic_signal_fence(std::memory_order_acq_rel);
	} else if (!_state.compare_exchange_strong(
				   expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
		return false;
	}
	_owner.store(me, std::memory_order_relaxed);
	_depth = 1;
	return true;
}

inline bool RecursiveLock::leave_word()
{
	if (process_has_one_thread()) {
		// With one thread in the process, none can be asleep on the lock.
		std::atomic_signal_fence(std::memory_order_acq_rel);
		_state.store(FREE, std::memory_order_relaxed);
		return true;
	}
	// HELD becomes FREE in one step; with sleepers the word stays taken until leave_to_sleepers
	// stores FREE, so no thread takes the lock from under a leaving holder that has still to wake one.
	return _state.fetch_sub(1, std::memory_order_release) == HELD;
}

inline bool RecursiveLock::try_lock()
{
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock);
	const ThreadId me = current_thread();
	bool taken = take_if_free(me);
	if (!taken && _owner.load(std::memory_order_relaxed) == me) {
		++_depth;
		taken = true;
	}
	RECURSIVE_LOCK_ANNOTATE(
		post_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
	return taken;
}

inline void RecursiveLock::lock(uint32_t spins)
{
	if (!try_lock())
		lock_contended(spins);
}

inline bool RecursiveLock::unlock()
{
	if (!held_by_caller())
		return false;
	RECURSIVE_LOCK_ANNOTATE(pre_unlock, this, 0);
	if (--_depth == 0) {
		_owner.store(NO_THREAD, std::memory_order_relaxed);
		if (!leave_word())
			leave_to_sleepers();
	}
	RECURSIVE_LOCK_ANNOTATE(post_unlock, this, 0);
	return true;
}

} // namespace recursive_lock
