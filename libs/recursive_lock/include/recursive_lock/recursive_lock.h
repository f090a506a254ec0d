#pragma once

// A recursive lock for one process: the thread that holds it may take it again and must leave it
// as often before another thread gets it.
//  - Taking a free lock is one compare-and-swap, taking it again an owner check and a count; the
//    last leave is one atomic decrement, and a system call only when a thread sleeps on the lock.
//  - A thread that finds it held by another tries again between pauses, up to a given number of
//    times, then sleeps in the kernel (a futex) until a leaving holder wakes it.
//  - Leaving a lock the calling thread does not hold does nothing (and answers false).
//  - Constant-initialised: a lock with static storage works before and during static construction.
//  - Built with the thread sanitizer, every step is reported to it as the steps of a mutex.

#include <atomic>
#include <cstdint>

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

namespace recursive_lock {

// Tries of a thread that finds the lock held, between pauses, before it sleeps: the spin count the
// foundation's locks have always had. A pause takes 10 to 140 cycles, so a waiter spins for some 10
// to 200 microseconds.
constexpr uint32_t SPIN_COUNT = 4000;

// The calling thread: the address of its thread control block, which is nonzero and unique among
// live threads, read with one instruction (no call, no TLS lookup) in 32 and 64 bits.
inline uintptr_t current_thread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

class RecursiveLock
{
public:
	constexpr RecursiveLock() = default;
	~RecursiveLock();
	RecursiveLock(const RecursiveLock &) = delete;
	RecursiveLock &operator=(const RecursiveLock &) = delete;

	// Waits as long as needed: spin_lock(spins), then sleep_lock().
	void lock(uint32_t spins = SPIN_COUNT);
	// Tries once; true when the calling thread holds the lock.
	bool try_lock();
	// Leaves once; the lock is free when every taking has been matched. False when the calling
	// thread did not hold it.
	bool unlock();

	// The steps of lock(), for a caller that counts or times the waits: tries, then tries again up
	// to `spins` times between pauses; true when taken.
	bool spin_lock(uint32_t spins);
	// Takes the lock, sleeping in the kernel while another thread holds it.
	void sleep_lock();

	// Whether the calling thread holds the lock.
	bool held_by_caller() const { return _owner.load(std::memory_order_relaxed) == current_thread(); }

private:
	// The futex word.
	enum : uint32_t
	{
		FREE,
		HELD,
		// Held, and a thread may sleep on it: the leaving holder wakes one.
		HELD_WITH_SLEEPERS,
	};

	bool take_if_free();
	// lock() past its first try.
	void lock_contended(uint32_t spins);
	// The last leave of a lock that threads may sleep on: frees it and wakes one.
	void leave_to_sleepers();

	std::atomic<uint32_t> _state{FREE};
	// The holder's nesting, touched only by the holder.
	uint32_t _depth = 0;
	// current_thread() of the holder, 0 when free; written only by the holder, so a thread that
	// reads its own id here holds the lock.
	std::atomic<uintptr_t> _owner{0};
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

inline bool RecursiveLock::take_if_free()
{
	uint32_t expected = FREE;
	if (!_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed))
		return false;
	_owner.store(current_thread(), std::memory_order_relaxed);
	_depth = 1;
	return true;
}

inline bool RecursiveLock::try_lock()
{
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock);
	bool taken = take_if_free();
	if (!taken && held_by_caller()) {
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
		_owner.store(0, std::memory_order_relaxed);
		// HELD becomes FREE in one step; with sleepers the word stays taken until the store, so no
		// thread takes the lock from under a leaving holder that has still to wake one.
		if (_state.fetch_sub(1, std::memory_order_release) != HELD)
			leave_to_sleepers();
	}
	RECURSIVE_LOCK_ANNOTATE(post_unlock, this, 0);
	return true;
}

} // namespace recursive_lock
